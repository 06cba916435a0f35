#!/usr/bin/python3
"""A stand-in for the desktop's portals, for tests.

Owns org.freedesktop.portal.Desktop on the session bus and serves:

Screenshot: each call is answered with the next of --answers (the last one
repeats): 0 success with the address of --picture (a path, or an address
with a scheme given as it is), 1 cancelled by the user, 2 turned down for
another reason, twice a success followed by a second answer (cancelled) to
the same request, never registers the request and stays without answering,
quit registers the request and leaves the bus without answering. An answer
CODE@MS comes MS milliseconds after the call, as from a user who took that
long over the dialog, even when the request was closed meanwhile (a late
desktop). With --picked, a success of an interactive request hands over that
file instead, as the part of the screen the user picked in the desktop's
dialog. A request not answered at once can be closed (Request.Close); the
method Answers(list) of tovel.test.Portal starts over with another list.

GlobalShortcuts: every call succeeds. What a binding holds is kept under
the session's name for as long as the stand-in runs, as a desktop keeps a
program's shortcuts: ListShortcuts names what a session of that name was
bound before, and BindShortcuts binds its shortcuts and names all it holds.
Two desktops that differ: with --names-nothing every answer names no
shortcut at all (a desktop that says it bound and bound nothing), and with
--binds-at-creation CreateSession binds the shortcuts of its "shortcuts"
option and names them in its answer. With --press, the first shortcut of
each BindShortcuts is pressed and released at once (Activated, then
Deactivated); the method Press(id) of tovel.test.Portal does the same for
any id, in the last session created.

Every Response goes out before the call's own reply, as a quick desktop may
send it. Prints "ready" once it owns the name, then one line per call:
"screenshot interactive=yes|no", "screenshot closed", or "bind ID=TRIGGER ..."
for each BindShortcuts.
"""
import argparse

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="tovel.test.Portal">
    <method name="Press">
      <arg type="s" name="id" direction="in"/>
    </method>
    <method name="Answers">
      <arg type="s" name="answers" direction="in"/>
    </method>
  </interface>
</node>
"""
REQUEST = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>
""").interfaces[0]
OBJECT = "/org/freedesktop/portal/desktop"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", default="0")
    parser.add_argument("--picture", default="")
    parser.add_argument("--picked", default="")
    parser.add_argument("--press", action="store_true")
    parser.add_argument("--names-nothing", action="store_true")
    parser.add_argument("--binds-at-creation", action="store_true")
    args = parser.parse_args()
    answers = args.answers.split(",")
    loop = GLib.MainLoop()
    shots = [0]
    last = {}  # the last session created: its path and owner
    sessions = {}  # session path: its name
    held = {}  # a session's name: {shortcut id: description}

    def request_path(sender, options, fallback):
        name = sender.lstrip(":").replace(".", "_")
        return "%s/request/%s/%s" % (OBJECT, name, options.get("handle_token", fallback))

    def respond(bus, sender, handle, code, results):
        bus.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (code, results)))

    def press(bus, id_):
        for signal in ("Activated", "Deactivated"):
            bus.emit_signal(last["owner"], OBJECT, "org.freedesktop.portal.GlobalShortcuts", signal,
                            GLib.Variant("(osta{sv})", (last["session"], id_, 0, {})))

    def hold(session, shortcuts):
        kept = held.setdefault(sessions[session], {})
        for sid, info in shortcuts:
            kept[sid] = info.get("description", "")

    def named(session):
        if args.names_nothing:
            return GLib.Variant("a(sa{sv})", [])
        kept = held.get(sessions.get(session), {})
        return GLib.Variant("a(sa{sv})", [(sid, {"description": GLib.Variant("s", text),
                                                 "trigger_description": GLib.Variant("s", "")})
                                          for sid, text in kept.items()])

    def closable(bus, handle):
        registered = []

        def on_close(_bus, _sender, _path, _interface, _method, _parameters, invocation):
            print("screenshot closed", flush=True)
            bus.unregister_object(registered[0])
            invocation.return_value(None)

        registered.append(bus.register_object(handle, REQUEST, on_close, None, None))

    def screenshot(bus, sender, parameters, invocation):
        _parent, options = parameters.unpack()
        answer = answers[min(shots[0], len(answers) - 1)]
        shots[0] += 1
        print("screenshot interactive=" + ("yes" if options.get("interactive") else "no"), flush=True)
        handle = request_path(sender, options, "t%d" % shots[0])
        named = args.picked if args.picked and options.get("interactive") else args.picture
        picture = named if "://" in named else Gio.File.new_for_path(named).get_uri()
        if answer in ("quit", "never") or "@" in answer:
            if answer != "quit":
                closable(bus, handle)
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            bus.flush_sync(None)
            if answer == "quit":
                loop.quit()
            if "@" in answer:
                code, delay = (int(part) for part in answer.split("@"))
                results = {"uri": GLib.Variant("s", picture)} if code == 0 else {}
                GLib.timeout_add(delay, lambda: respond(bus, sender, handle, code, results) and False)
            return
        if answer == "twice":
            respond(bus, sender, handle, 0, {"uri": GLib.Variant("s", picture)})
            respond(bus, sender, handle, 1, {})
        else:
            results = {"uri": GLib.Variant("s", picture)} if answer == "0" else {}
            respond(bus, sender, handle, int(answer), results)
        invocation.return_value(GLib.Variant("(o)", (handle,)))

    def create_session(bus, sender, parameters, invocation):
        (options,) = parameters.unpack()
        name = sender.lstrip(":").replace(".", "_")
        token = options.get("session_handle_token", "s")
        session = "%s/session/%s/%s" % (OBJECT, name, token)
        sessions[session] = token
        last.update(session=session, owner=sender)
        results = {"session_handle": GLib.Variant("s", session)}
        if args.binds_at_creation:
            hold(session, options.get("shortcuts", []))
            results["shortcuts"] = named(session)
        handle = request_path(sender, options, "session")
        respond(bus, sender, handle, 0, results)
        invocation.return_value(GLib.Variant("(o)", (handle,)))

    def list_shortcuts(bus, sender, parameters, invocation):
        session, options = parameters.unpack()
        handle = request_path(sender, options, "list")
        respond(bus, sender, handle, 0, {"shortcuts": named(session)})
        invocation.return_value(GLib.Variant("(o)", (handle,)))

    def bind_shortcuts(bus, sender, parameters, invocation):
        session, shortcuts, _parent, options = parameters.unpack()
        print("bind " + " ".join("%s=%s" % (sid, info.get("preferred_trigger", "")) for sid, info in shortcuts),
              flush=True)
        if not args.binds_at_creation:
            hold(session, shortcuts)
        handle = request_path(sender, options, "bind")
        respond(bus, sender, handle, 0, {"shortcuts": named(session) if not args.binds_at_creation else
                                         GLib.Variant("a(sa{sv})", [])})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if args.press and shortcuts:
            press(bus, shortcuts[0][0])

    def on_call(bus, sender, path, interface, method, parameters, invocation):
        if method == "Screenshot":
            screenshot(bus, sender, parameters, invocation)
        elif method == "CreateSession":
            create_session(bus, sender, parameters, invocation)
        elif method == "BindShortcuts":
            bind_shortcuts(bus, sender, parameters, invocation)
        elif method == "ListShortcuts":
            list_shortcuts(bus, sender, parameters, invocation)
        elif method == "Press":
            if last:
                press(bus, parameters.unpack()[0])
            invocation.return_value(None)
        elif method == "Answers":
            answers[:] = parameters.unpack()[0].split(",")
            shots[0] = 0
            invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    for interface in node.interfaces:
        bus.register_object(OBJECT, interface, on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
