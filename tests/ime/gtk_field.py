#!/usr/bin/env python3
# gtk_field OUTPUT: a GTK 3 window titled "gtk_field" with one focused entry,
# the GTK counterpart of field_window. Whenever the entry's text changes it is
# written to the file OUTPUT, whole (a reader never sees it half written), and
# its preedit (what the input method shows in it, not yet typed) to
# OUTPUT.preedit likewise.
# gtk_field --no-field: a window titled "no_field" with no text field at all,
# where focus can go and no input method is asked for.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def save(text, suffix=""):
    path = sys.argv[1] + suffix
    with open(path + ".new", "w", encoding="utf-8") as output:
        output.write(text)
    os.replace(path + ".new", path)


field = sys.argv[1] != "--no-field"
window = Gtk.Window(title="gtk_field" if field else "no_field")
window.set_default_size(420, 80)
if field:
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: save(e.get_text()))
    entry.connect("preedit-changed", lambda e, preedit: save(preedit, ".preedit"))
    window.add(entry)
else:
    window.add(Gtk.Label(label="no field here"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
if field:
    entry.grab_focus()
Gtk.main()
