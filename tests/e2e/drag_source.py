#!/usr/bin/python3
"""A window to drag URIs from, as a file manager offers files: a real XDND
source on the test's display. Prints "ready" once shown, "ended" after each
drag. Arguments: the URIs."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uris = sys.argv[1:]
window = Gtk.Window(title="drag source")
window.set_role("drag-source")
window.set_default_size(160, 160)
window.move(20, 20)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris(uris))
area.connect("drag-end", lambda *args: print("ended", flush=True))
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *args: print("ready", flush=True))
window.show_all()
Gtk.main()
