#!/usr/bin/python3
# Finds the menu entry as a desktop's menu does (GIO, by its id, over the XDG data folders) and
# its icon by name in the icon theme (GTK), at the sizes menus, docks and software centres ask
# for; fails when either is missing. Needs an X display (xvfb-run). With a file name, also
# draws the entry as a menu row (icon, name, comment) into that PNG file.
#   menu-entry.py APP-ID [PICTURE.png]
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402

app_id = sys.argv[1]
try:
    info = Gio.DesktopAppInfo.new(app_id + ".desktop")
except TypeError:  # the constructor returns NULL for an entry it does not find
    info = None
if info is None:
    sys.exit("menu-entry: no menu entry %s.desktop (or its program is not on PATH)" % app_id)
icon = info.get_icon()
if icon is None:
    sys.exit("menu-entry: %s.desktop names no icon" % app_id)
theme = Gtk.IconTheme.get_default()
for size in (16, 24, 32, 48, 64, 128, 256):
    found = theme.lookup_by_gicon(icon, size, 0)
    if found is None or found.get_filename() is None:
        sys.exit("menu-entry: the icon %s is not found at %d pixels" % (icon.to_string(), size))
    print("%s: %s at %d px: %s" % (info.get_display_name(), icon.to_string(), size, found.get_filename()))

if len(sys.argv) > 2:
    row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12)
    row.set_border_width(12)
    row.pack_start(Gtk.Image.new_from_gicon(icon, Gtk.IconSize.DIALOG), False, False, 0)
    text = Gtk.Label()
    text.set_markup("<b>%s</b>\n%s" % (info.get_display_name(), info.get_description()))
    text.set_xalign(0)
    row.pack_start(text, False, False, 0)
    window = Gtk.OffscreenWindow()
    window.add(row)
    window.show_all()
    while Gtk.events_pending():
        Gtk.main_iteration()
    window.get_pixbuf().savev(sys.argv[2], "png", [], [])
