#!/usr/bin/python3
"""A stand-in for the desktop's file manager on the session bus, for tests.

Owns org.freedesktop.FileManager1 and serves ShowItems. Prints "ready" once
it owns the name, then one line per call: "show URI ...".
"""
from gi.repository import Gio, GLib

INTERFACE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
""").interfaces[0]


def main():
    loop = GLib.MainLoop()

    def on_call(_bus, _sender, _path, _interface, _method, parameters, invocation):
        uris, _startup = parameters.unpack()
        print("show " + " ".join(uris), flush=True)
        invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/FileManager1", INTERFACE, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
