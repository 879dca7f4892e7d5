// The Pendulite extension for GNOME Shell 43 and 44, whose extensions are scripts with an init().
'use strict';

const {Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

