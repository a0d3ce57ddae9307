#!/usr/bin/python3
"""A desktop of one colour (#3a6ea5): a window of the desktop type over the whole screen, below
every other, as a file manager's desktop is. The bare root window is black, as an overlay that
is not transparent would be; this one tells them apart. Runs until it is ended."""
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

screen = Gdk.Screen.get_default()
css = Gtk.CssProvider()
css.load_from_data(b"window { background: #3a6ea5; }")
Gtk.StyleContext.add_provider_for_screen(screen, css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
win = Gtk.Window(title="desktop")
win.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
win.set_decorated(False)
win.move(0, 0)
root = screen.get_root_window()
win.set_default_size(root.get_width(), root.get_height())
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
