#!/usr/bin/env python3
# gtk_field OUTPUT: a GTK 3 window titled "gtk_field" with one focused entry,
# the GTK counterpart of field_window. Whenever the entry's text changes it is
# written to the file OUTPUT.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def save(text):
    with open(sys.argv[1], "w", encoding="utf-8") as output:
        output.write(text)


window = Gtk.Window(title="gtk_field")
window.set_default_size(420, 80)
entry = Gtk.Entry()
entry.connect("changed", lambda e: save(e.get_text()))
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
