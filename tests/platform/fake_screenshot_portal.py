#!/usr/bin/python3
"""A stand-in for the desktop's Screenshot portal, for tests.

Owns org.freedesktop.portal.Desktop on the session bus and answers each
Screenshot call with the next of --answers (the last one repeats):
  0      success, with the address of --picture
  1      cancelled by the user
  2      turned down for another reason
  quit   registers the request, then leaves the bus without answering
The Response signal goes out before the call's own reply, as a quick desktop
may send it. Prints "ready" once it owns the name, then one line per call:
"screenshot interactive=yes" or "=no".
"""
import argparse

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", default="0")
    parser.add_argument("--picture", default="")
    args = parser.parse_args()
    answers = args.answers.split(",")
    loop = GLib.MainLoop()
    calls = [0]

    def on_call(bus, sender, path, interface, method, parameters, invocation):
        _parent, options = parameters.unpack()
        answer = answers[min(calls[0], len(answers) - 1)]
        calls[0] += 1
        print("screenshot interactive=" + ("yes" if options.get("interactive") else "no"), flush=True)
        token = options.get("handle_token", "t%d" % calls[0])
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender.lstrip(":").replace(".", "_"), token)
        if answer == "quit":
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            bus.flush_sync(None)
            loop.quit()
            return
        results = {}
        if answer == "0":
            results["uri"] = GLib.Variant("s", Gio.File.new_for_path(args.picture).get_uri())
        bus.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (int(answer), results)))
        invocation.return_value(GLib.Variant("(o)", (handle,)))

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
