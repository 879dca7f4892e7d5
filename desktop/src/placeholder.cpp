// Desktop.
