// areaframe's GNOME Shell extension, in the imports form of GNOME Shell 43 and 44.
'use strict';

const {Clutter, Cogl, Gio, GLib, Meta, St} = imports.gi;
const Main = imports.ui.main;

