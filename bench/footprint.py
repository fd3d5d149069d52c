#!/usr/bin/env python3
"""The parts of bench/footprint that bash does badly: watching the X server for a program's first
window, stamping the local services' request log with the time, a notification area on the
session bus, reading a process's CPU, context switches and memory from /proc, and the closing table.

  footprint.py watch-map [--log FILE] [--timeout S] -- PROGRAM ARGS...
      Starts PROGRAM and prints "started <epoch> <pid>", then "mapped <epoch> <window>" when the
      first top-level window of PROGRAM (or a process below it) is mapped on $DISPLAY, and waits
      for PROGRAM to end. PROGRAM's output goes to FILE.
  footprint.py stamp -- PROGRAM ARGS...
      Runs PROGRAM, printing each line of its output after the time it arrived ("<epoch> <line>").
  footprint.py tray-host
      A notification area (org.kde.StatusNotifierWatcher) on $DBUS_SESSION_BUS_ADDRESS, as a
      desktop offers it; prints "ready" once it holds the name. Needs Debian's python3-gi.
  footprint.py measure SECONDS PID [PID...]
      For each PID over SECONDS: "<pid> <CPU % of a core> <context switches a second> <threads>
      <context switches>", every thread counted, those that ended during the SECONDS too.
  footprint.py memory PID
      "<RSS KiB> <PSS KiB>" of PID, from /proc/PID/smaps_rollup.
  footprint.py link URL
      The login link the web-login page at URL hands back.
  footprint.py report RAW
      The table of one run's raw figures.

Times are the wall clock (epoch seconds), so that lines of different processes compare.
"""
import ctypes
import ctypes.util
import html
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import time
import urllib.request
from collections import defaultdict


def fail(message):
    print("footprint.py: " + message, file=sys.stderr)
    sys.exit(1)


# --- the first window ------------------------------------------------------------------------

XCB_MAP_NOTIFY = 19
XCB_CW_EVENT_MASK = 2048
XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY = 1 << 19
XCB_ATOM_CARDINAL = 6


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class MapNotify(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("event", ctypes.c_uint32), ("window", ctypes.c_uint32), ("override_redirect", ctypes.c_uint8)]


class AtomReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("atom", ctypes.c_uint32)]


class XServer:
    """The few calls of libxcb the watcher needs, through ctypes: no X headers or bindings to
    install, and libxcb is on every machine that runs Qt's X11 platform."""

    def __init__(self):
        self.xcb = ctypes.CDLL(ctypes.util.find_library("xcb") or "libxcb.so.1")
        self.libc = ctypes.CDLL(None)
        x = self.xcb
        x.xcb_connect.restype = ctypes.c_void_p
        x.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        x.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
        x.xcb_get_setup.restype = ctypes.c_void_p
        x.xcb_get_setup.argtypes = [ctypes.c_void_p]
        x.xcb_setup_roots_iterator.restype = ScreenIterator
        x.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        x.xcb_change_window_attributes_checked.restype = Cookie
        x.xcb_change_window_attributes_checked.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                           ctypes.POINTER(ctypes.c_uint32)]
        x.xcb_request_check.restype = ctypes.c_void_p
        x.xcb_request_check.argtypes = [ctypes.c_void_p, Cookie]
        x.xcb_flush.argtypes = [ctypes.c_void_p]
        x.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
        x.xcb_poll_for_event.restype = ctypes.c_void_p
        x.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
        x.xcb_intern_atom.restype = Cookie
        x.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
        x.xcb_intern_atom_reply.restype = ctypes.POINTER(AtomReply)
        x.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
        x.xcb_get_property.restype = Cookie
        x.xcb_get_property.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                       ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
        x.xcb_get_property_reply.restype = ctypes.c_void_p
        x.xcb_get_property_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
        x.xcb_get_property_value.restype = ctypes.POINTER(ctypes.c_uint32)
        x.xcb_get_property_value.argtypes = [ctypes.c_void_p]
        x.xcb_get_property_value_length.argtypes = [ctypes.c_void_p]
        x.xcb_disconnect.argtypes = [ctypes.c_void_p]
        self.libc.free.argtypes = [ctypes.c_void_p]

        self.conn = x.xcb_connect(None, None)
        if not self.conn or x.xcb_connection_has_error(self.conn):
            fail("cannot reach the X server on DISPLAY=%s" % os.environ.get("DISPLAY", ""))
        self.root = x.xcb_setup_roots_iterator(x.xcb_get_setup(self.conn)).data[0]
        name = b"_NET_WM_PID"
        reply = x.xcb_intern_atom_reply(self.conn, x.xcb_intern_atom(self.conn, 0, len(name), name), None)
        self.pid_atom = reply.contents.atom
        self.libc.free(reply)

    def watch_maps(self):
        """Every window mapped on the root from now on is reported (children of the root only:
        top-level windows, as there is no window manager to reparent them)."""
        mask = (ctypes.c_uint32 * 1)(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)
        error = self.xcb.xcb_request_check(
            self.conn, self.xcb.xcb_change_window_attributes_checked(self.conn, self.root, XCB_CW_EVENT_MASK, mask))
        if error:
            self.libc.free(error)
            fail("the X server refused to report the root window's mapped windows")
        self.xcb.xcb_flush(self.conn)

    def next_map(self, timeout):
        """(window, override-redirect) of the next window mapped, or None after timeout seconds."""
        fd = self.xcb.xcb_get_file_descriptor(self.conn)
        end = time.monotonic() + timeout
        while True:
            event = self.xcb.xcb_poll_for_event(self.conn)
            if event:
                notify = ctypes.cast(event, ctypes.POINTER(MapNotify)).contents
                found = (notify.window, bool(notify.override_redirect)) \
                    if notify.response_type & 0x7F == XCB_MAP_NOTIFY else None
                self.libc.free(event)
                if found:
                    return found
                continue
            if self.xcb.xcb_connection_has_error(self.conn):
                fail("lost the X server")
            left = end - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], min(left, 0.05))

    def pid_of(self, window):
        cookie = self.xcb.xcb_get_property(self.conn, 0, window, self.pid_atom, XCB_ATOM_CARDINAL, 0, 1)
        reply = self.xcb.xcb_get_property_reply(self.conn, cookie, None)
        if not reply:
            return None
        try:
            if self.xcb.xcb_get_property_value_length(reply) < 4:
                return None
            return self.xcb.xcb_get_property_value(reply)[0]
        finally:
            self.libc.free(reply)

    def close(self):
        self.xcb.xcb_disconnect(self.conn)


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def descends_from(pid, ancestor):
    seen = 0
    while pid and pid > 1 and seen < 64:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
        seen += 1
    return False


def watch_map(arguments):
    log = os.devnull
    timeout = 60.0
    while arguments and arguments[0] != "--":
        option = arguments.pop(0)
        if option == "--log" and arguments:
            log = arguments.pop(0)
        elif option == "--timeout" and arguments:
            timeout = float(arguments.pop(0))
        else:
            fail("watch-map: unknown option " + option)
    if len(arguments) < 2:
        fail("watch-map needs -- PROGRAM")
    server = XServer()
    # Listening before the program starts: no window can be mapped before we hear of it.
    server.watch_maps()
    with open(log, "ab") as output:
        started = time.time()
        child = subprocess.Popen(arguments[1:], stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    print("started %.6f %d" % (started, child.pid), flush=True)
    for name in (signal.SIGTERM, signal.SIGINT):
        signal.signal(name, lambda number, frame: child.send_signal(number))

    end = time.monotonic() + timeout
    while child.poll() is None and time.monotonic() < end:
        found = server.next_map(min(0.2, max(0.0, end - time.monotonic())))
        if not found:
            continue
        when = time.time()
        window, override_redirect = found
        # Menus and tool tips bypass the window manager; the first window is a real one, and the
        # program's own: Wine's tray or a second program on the display are somebody else's.
        if override_redirect:
            continue
        owner = server.pid_of(window)
        if owner is not None and descends_from(owner, child.pid):
            print("mapped %.6f 0x%x" % (when, window), flush=True)
            break
    else:
        print("unmapped %.6f" % time.time(), flush=True)
    server.close()
    code = child.wait()
    return 128 - code if code < 0 else code


# --- the services' request log ---------------------------------------------------------------

def stamp(arguments):
    if len(arguments) < 2 or arguments[0] != "--":
        fail("stamp needs -- PROGRAM")
    child = subprocess.Popen(arguments[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
    for name in (signal.SIGTERM, signal.SIGINT):
        signal.signal(name, lambda number, frame: child.send_signal(number))
    out = sys.stdout.buffer
    for line in iter(child.stdout.readline, b""):
        out.write(b"%.6f " % time.time() + line)
        out.flush()
    code = child.wait()
    return 128 - code if code < 0 else code


# --- the notification area -------------------------------------------------------------------

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def tray_host():
    try:
        from gi.repository import Gio, GLib
    except ImportError:
        fail("tray-host needs Debian's python3-gi (run it with /usr/bin/python3)")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items = []

    def method_call(connection, sender, path, interface_name, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # An item may name its object path alone; then its bus name is the caller's.
            items.append(sender + service if service.startswith("/") else service)
            print("item registered: " + items[-1], flush=True)
            connection.emit_signal(None, path, interface_name, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def get_property(connection, sender, path, interface_name, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    bus.register_object("/StatusNotifierWatcher", interface, method_call, get_property, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        fail("another notification area holds org.kde.StatusNotifierWatcher on this bus")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    for name in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, name, loop.quit)
    loop.run()
    return 0


# --- /proc -----------------------------------------------------------------------------------

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the whole process, all its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # After the name: state is field 3, utime 14 and stime 15.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def switches_by_thread(pid):
    """Voluntary plus involuntary context switches of each thread: each one is the thread waking
    up (or being woken) to run, which is what keeps a core out of its sleep states."""
    counts = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return counts
    for task in tasks:
        total = 0
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            continue  # the thread ended while we read
        counts[int(task)] = total
    return counts


def thread_name(pid, task):
    try:
        with open("/proc/%d/task/%d/comm" % (pid, task)) as comm:
            return comm.read().strip()
    except OSError:
        return "(ended)"


def measure(arguments):
    breakdown = None
    if arguments[:1] == ["--threads"] and len(arguments) > 1:
        breakdown, arguments = arguments[1], arguments[2:]
    if len(arguments) < 2:
        fail("measure needs [--threads FILE] SECONDS PID...")
    seconds = float(arguments[0])
    pids = [int(pid) for pid in arguments[1:]]
    names = {}
    # Sampled once a second, so a thread that ends during the window keeps what it counted until
    # then, and one that starts counts from zero.
    first = {pid: switches_by_thread(pid) for pid in pids}
    last = {pid: dict(first[pid]) for pid in pids}
    start_cpu = {pid: cpu_seconds(pid) for pid in pids}
    start = time.monotonic()
    end = start + seconds
    while True:
        now = time.monotonic()
        if now >= end:
            break
        time.sleep(min(1.0, end - now))
        for pid in pids:
            counts = switches_by_thread(pid)
            for task in counts:
                if (pid, task) not in names:
                    names[(pid, task)] = thread_name(pid, task)
            last[pid].update(counts)
    elapsed = time.monotonic() - start
    for pid in pids:
        try:
            cpu = (cpu_seconds(pid) - start_cpu[pid]) / elapsed * 100
        except OSError:
            fail("process %d ended while it was measured" % pid)
        switches = sum(count - first[pid].get(task, 0) for task, count in last[pid].items())
        print("%d %.4f %.2f %d %d" % (pid, cpu, switches / elapsed, len(last[pid]), switches))
    if breakdown:
        # Which threads the wakeups belong to, busiest first.
        with open(breakdown, "w") as out:
            for pid in pids:
                rows = sorted(((count - first[pid].get(task, 0), task) for task, count in last[pid].items()),
                              reverse=True)
                for switches, task in rows:
                    out.write("%d %d %-16s %.2f/s\n" % (pid, task, names.get((pid, task), thread_name(pid, task)),
                                                       switches / elapsed))
    return 0


def memory(arguments):
    if len(arguments) != 1:
        fail("memory needs PID")
    values = {}
    with open("/proc/%s/smaps_rollup" % arguments[0]) as rollup:
        for line in rollup:
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    print("%d %d" % (values["Rss"], values["Pss"]))
    return 0


def link(arguments):
    if len(arguments) != 1:
        fail("link needs the web-login page's URL")
    with urllib.request.urlopen(arguments[0], timeout=10) as page:
        found = re.search(r'href="(velklauncher://[^"]*)"', page.read().decode())
    if not found:
        fail("the web-login page at %s holds no login link" % arguments[0])
    print(html.unescape(found.group(1)))
    return 0


# --- the table -------------------------------------------------------------------------------

# figure, its line in the table, how the launcher is held to its goal, the goal, the goal's text.
#   max:       the launcher's median at most the goal
#   ratio:     the launcher's median at most goal times the bare window's median
# Under Wine (the raw figures say "platform wine") the goals that are absolute on Linux and depend
# on the platform's own cost (memory, the time to the main screen) are shown without a verdict.
FIGURES = [
    ("cpu", "idle", "idle on the main screen: CPU", "max", 0.5, "<= 0.5 %", True),
    ("wakeups", "idle", "idle on the main screen: wakeups", "max", 20, "<= 20/s", True),
    ("rss", "main", "main screen after 30 s: RSS", "max", 55e6, "<= 55 MB", False),
    ("pss", "main", "main screen after 30 s: PSS", None, None, "-", False),
    ("cpu", "hidden", "hidden in the tray: CPU", "max", 0.1, "<= 0.1 %", True),
    ("wakeups", "hidden", "hidden in the tray: wakeups", None, None, "-", False),
    ("rss", "hidden", "hidden in the tray: RSS", "max", 45e6, "<= 45 MB", False),
    ("pss", "hidden", "hidden in the tray: PSS", None, None, "-", False),
    ("first-window", "start", "first window mapped", "ratio", 1.5, "<= 1.5x bare", True),
    ("standing", "start", "main screen standing", "max", 400, "<= 400 ms", False),
]

UNITS = {"cpu": "%.2f %%", "wakeups": "%.1f/s", "first-window": "%.0f ms", "standing": "%.0f ms"}


def shown(kind, value):
    if value is None:
        return "-"
    if kind in ("rss", "pss"):
        return "%.1f MB" % (value / 1e6)
    return UNITS[kind] % value


def report(arguments):
    if len(arguments) != 1:
        fail("report needs the raw file")
    # (kind, figure) -> subject -> round -> value; a figure taken once has the round "-".
    values = defaultdict(lambda: defaultdict(dict))
    context = []
    platform = "linux"
    seconds = {}
    with open(arguments[0]) as raw:
        for line in raw:
            if not line.strip() or line.startswith("#"):
                continue
            kind, figure, round_, subject, value = line.strip().split(None, 4)
            if kind == "platform":
                platform = value
            elif kind == "window":
                seconds[figure] = float(value)
            elif kind == "context":
                context.append("%s %s: %s" % (figure, subject, value))
            else:
                number = float(value)
                # Memory is kept in KiB as /proc tells it, shown in MB (10^6 bytes).
                values[(kind, figure)][subject][round_] = number * 1024 if kind in ("rss", "pss") else number

    rows = [("figure", "goal", "launcher", "bare window", "noise", "result")]
    misses = 0
    for kind, figure, name, rule, goal, goal_text, wine_goal in FIGURES:
        by_round = values[(kind, figure)]["launcher"]
        bare_by_round = values[(kind, figure)]["bare"]
        launcher = list(by_round.values())
        bare = list(bare_by_round.values())
        if not launcher:
            continue
        if figure in seconds and kind in ("cpu", "wakeups"):
            name += " over %g s" % seconds[figure]
        if kind in ("first-window", "standing"):
            name += ", median of %d" % len(launcher)
        median = statistics.median(launcher)
        reference = statistics.median(bare) if bare else None
        noise = shown(kind, min(launcher)) + " - " + shown(kind, max(launcher)) if len(launcher) > 1 else "-"
        if rule == "ratio":
            # As bench/run shows it: the lowest and highest ratio of a single round, the two sides of
            # a round having started one right after the other.
            ratios = [by_round[r] / bare_by_round[r] for r in by_round if bare_by_round.get(r)]
            noise = "%.2f-%.2fx" % (min(ratios), max(ratios)) if len(ratios) > 1 else "-"
        verdict = "-"
        if rule and (platform != "wine" or wine_goal):
            if rule == "max":
                passed = median <= goal
            else:
                passed = reference is not None and median <= goal * reference
            verdict = "PASS" if passed else "MISS"
            misses += not passed
        launcher_text = shown(kind, median)
        if rule == "ratio" and reference:
            launcher_text += " (%.2fx)" % (median / reference)
        rows.append((name, goal_text if verdict != "-" or rule is None else "(none here)", launcher_text,
                     shown(kind, reference), noise, verdict))

    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    title = "Footprint of the launcher next to a bare Qt Widgets window, %s" % \
        ("under Wine" if platform == "wine" else "on Linux (Xvfb)")
    print("\n" + title)
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    for line in context:
        print("  " + line)
    print("%d figure(s) missed their goal" % misses if misses else "every figure met its goal")
    return 0


COMMANDS = {"watch-map": watch_map, "stamp": stamp, "tray-host": lambda arguments: tray_host(),
            "measure": measure, "memory": memory, "link": link, "report": report}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(COMMANDS[sys.argv[1]](sys.argv[2:]))
