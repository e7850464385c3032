#!/usr/bin/python3
"""A program on the session bus that is neither the app nor a native side.

foreign_bus_peer.py hold NAME [--push-to-talk]
    Owns NAME, prints "held" (or "not held") and keeps it until stdin closes,
    answering true to every method of the native side's interface on /ime;
    with --push-to-talk it sends pushToTalk(true) there every 100 ms.
foreign_bus_peer.py call [--own NAME] METHOD [ARGUMENTS]
    Calls METHOD of the native side's interface, owning NAME first when
    given; ARGUMENTS is the call's arguments as GVariant text ("('x',)").
    Prints the answer's first value ("true", "false") or the error's name.
"""
import sys
import threading

from gi.repository import Gio, GLib

SERVICE = "com.pelkora.pelkorakey.ime"
PATH = "/ime"
DO_NOT_QUEUE = 4
PRIMARY_OWNER = 1
INTERFACE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="%s">
  <method name="commitText"><arg type="a{sv}" direction="in"/><arg type="b" direction="out"/></method>
  <method name="openImeSettings"><arg type="b" direction="out"/></method>
  <method name="setPushToTalkKey"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="showStatus"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>""" % SERVICE).interfaces[0]


def own(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, DO_NOT_QUEUE)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0] == PRIMARY_OWNER


def hold(bus, name, push_to_talk):
    bus.register_object(PATH, INTERFACE,
                        lambda *call: call[-1].return_value(GLib.Variant("(b)", (True,))), None, None)
    if not own(bus, name):
        print("not held", flush=True)
        return 1
    print("held", flush=True)
    loop = GLib.MainLoop()
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(loop.quit)), daemon=True).start()
    if push_to_talk:
        def send():
            bus.emit_signal(None, PATH, SERVICE, "pushToTalk", GLib.Variant("(b)", (True,)))
            return True
        GLib.timeout_add(100, send)
    loop.run()
    return 0


def call(bus, arguments):
    if arguments[0] == "--own":
        if not own(bus, arguments[1]):
            print("not held", flush=True)
            return 1
        arguments = arguments[2:]
    method = arguments[0]
    parameters = GLib.Variant.parse(None, arguments[1], None, None) if len(arguments) > 1 else None
    try:
        reply = bus.call_sync(SERVICE, PATH, SERVICE, method, parameters, None, Gio.DBusCallFlags.NONE,
                              5000, None)
        print("true" if reply.unpack()[0] else "false", flush=True)
    except GLib.Error as error:
        print(Gio.DBusError.get_remote_error(error), flush=True)
    return 0


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if sys.argv[1] == "hold":
        return hold(bus, sys.argv[2], "--push-to-talk" in sys.argv[3:])
    return call(bus, sys.argv[2:])


sys.exit(main())
