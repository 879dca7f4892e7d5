#!/usr/bin/env python3
"""Reads the Windows agent's span database from Linux without touching it.

SQLite under wine locks files through wine's own server, which Linux SQLite cannot see, so the file
and its write-ahead log are copied aside first and only the copy is opened: it shows every commit
that had reached the files.

  read_spans.py DATABASE check              integrity check and the number of spans
  read_spans.py DATABASE starts FILE        writes the start of every span to FILE, one per line
  read_spans.py DATABASE contains FILE      exit 0 when every start listed in FILE is still there
  read_spans.py DATABASE titles             every distinct app | title
"""
import os
import shutil
import sqlite3
import sys
import tempfile


def open_copy(database, folder):
    copy = os.path.join(folder, "activity.sqlite")
    shutil.copyfile(database, copy)
    if os.path.exists(database + "-wal"):
        shutil.copyfile(database + "-wal", copy + "-wal")
    return sqlite3.connect(copy)


def main():
    database, action = sys.argv[1], sys.argv[2]
    if not os.path.exists(database):
        print(f"{database} does not exist")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        connection = open_copy(database, folder)
        if action == "check":
            result = connection.execute("PRAGMA integrity_check").fetchone()[0]
            count = connection.execute("SELECT count(*) FROM spans").fetchone()[0]
            print(f"integrity {result}, {count} spans")
            return 0 if result == "ok" else 1
        if action == "starts":
            starts = [row[0] for row in connection.execute("SELECT start FROM spans ORDER BY start")]
            with open(sys.argv[3], "w", encoding="utf-8") as out:
                out.write("".join(start + "\n" for start in starts))
            print(len(starts))
            return 0
        if action == "contains":
            with open(sys.argv[3], encoding="utf-8") as wanted_file:
                wanted = {line.strip() for line in wanted_file if line.strip()}
            present = {row[0] for row in connection.execute("SELECT start FROM spans")}
            missing = sorted(wanted - present)
            print(f"{len(wanted) - len(missing)} of {len(wanted)} present" + (f"; missing {missing[:5]}" if missing else ""))
            return 0 if not missing else 1
        if action == "titles":
            for app, title in connection.execute("SELECT DISTINCT app, title FROM spans ORDER BY app, title"):
                print(f"{app} | {title}")
            return 0
    print(f"unknown action {action}")
    return 2


if __name__ == "__main__":
    sys.exit(main())
