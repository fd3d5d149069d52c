#!/usr/bin/env python3
"""The launcher as a screen reader meets it.

Starts a private session bus with the accessibility bus on it, an X server (Xvfb), the local game
services and the real launcher, then reads the launcher's accessible tree from outside its process
over AT-SPI, as a screen reader does: it finds the login form's controls by role and name, fills
ID and password through the editable-text interface, presses Log In through the action interface,
answers the download notice the same way and finds the main screen's start button with its label
and the profile with the player's nickname. Nothing is clicked and no key is pressed.

Usage: test_screen_reader.py LAUNCHER SERVICES GAME VERSION
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

TIMEOUT = 60
PLAYER = ("player01", "Velk!2345", "Velkan")


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT):
    """The probe's first true answer, polled until the timeout."""
    end = time.monotonic() + timeout
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > end:
            raise Failure("gave up waiting for " + what)
        time.sleep(0.2)


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # a node that went away while being read
        return []


def shown(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(root, role, name=None):
    """The shown descendants of root with the role (and the name, when given)."""
    found = []
    pending = [root]
    while pending:
        node = pending.pop()
        for child in children(node):
            if child is None or not shown(child):
                continue
            try:
                if child.getRole() == role and (name is None or child.name == name):
                    found.append(child)
            except Exception:
                continue
            pending.append(child)
    return found


def find(root, role, name=None):
    nodes = find_all(root, role, name)
    return nodes[0] if nodes else None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Failure("%s offers no press action, only %s" % (node.name, names))
    action.doAction(names.index("Press"))


class Road:
    def __init__(self, launcher, services, game, version):
        self.launcher = launcher
        self.services = services
        self.game = game
        self.version = version
        self.home = tempfile.mkdtemp(prefix="velk-reader-")
        self.processes = []
        self.env = {}

    def start(self, arguments, env=None, **options):
        process = subprocess.Popen(arguments, env=env, **options)
        self.processes.append(process)
        return process

    def end(self):
        # Last started, first ended; each by its own PID. The accessibility bus launcher's own bus
        # and registry go with it: its children are ended by their PIDs first.
        for process in reversed(self.processes):
            for child in child_pids(process.pid):
                try:
                    os.kill(child, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)

    def set_up(self):
        bus = self.start(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:dir=" + self.home],
            stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise Failure("the session bus did not start")

        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                   pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as display:
            number = display.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")

        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        env = {key: value for key, value in os.environ.items()
               if key not in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": ":" + number,
            "DBUS_SESSION_BUS_ADDRESS": address,
        })
        self.env = env
        # This process reads the tree over the same buses.
        os.environ.update({"DISPLAY": env["DISPLAY"], "DBUS_SESSION_BUS_ADDRESS": address})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
        # The launcher asks for the accessibility bus once, as it starts: on a busy machine the bus
        # launcher may not have taken its name yet, and the launcher would then stay silent.
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0)

        clients = os.path.join(self.home, "served")
        subprocess.run([self.services, "--make-clients", clients, "--game", self.game], check=True,
                       stdout=subprocess.DEVNULL)
        arguments = [self.services, "--port", "0", "--demo-clients", clients]
        for environment in ("live", "liveqa", "qa", "dev"):
            arguments += ["--patch-info", "%s=,%s,," % (environment, self.version)]
        services = self.start(arguments, stdout=subprocess.PIPE, text=True)
        first = services.stdout.readline()
        if not first.startswith("Local game services on "):
            raise Failure("the local services did not start: " + first)
        base = first.split()[-1]
        # The rest of their output is not read: it goes nowhere rather than filling the pipe.
        services.stdout.close()

        # The player chose an install folder at an earlier start: no folder question.
        settings = os.path.join(self.home, ".config", "VELK", "VELK World Launcher")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.json"), "w") as out:
            json.dump({"velkapp.string_download_path": os.path.join(self.home, "Games", "velk_world")}, out)

        launcher_env = dict(env, LANG="en_US.UTF-8", QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                            VELK_LOCAL_SERVICES=base, QT_LOGGING_RULES="*.debug=false")
        return self.start([self.launcher], env=launcher_env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)


def child_pids(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as listing:
            return [int(p) for p in listing.read().split()]
    except OSError:
        return []


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    launcher, services, game, version = sys.argv[1:5]
    road = Road(launcher, services, game, version)
    try:
        process = road.set_up()
        app = wait_for("the launcher on the accessibility bus", lambda: application_of(process.pid))

        # The login form, as a screen reader lists it.
        id_field = wait_for("the ID field", lambda: find(app, pyatspi.ROLE_TEXT, "ID"))
        password = find(app, pyatspi.ROLE_PASSWORD_TEXT, "Password") or find(app, pyatspi.ROLE_TEXT, "Password")
        login = find(app, pyatspi.ROLE_PUSH_BUTTON, "Log In")
        for what, node in (("password field", password), ("Log In button", login)):
            if node is None:
                raise Failure("no " + what + " in the login screen's tree")
        for name in ("Sign Up", "Minimise", "Close", "Log in with Google"):
            if find(app, pyatspi.ROLE_PUSH_BUTTON, name) is None:
                raise Failure("no button named %r in the login screen's tree" % name)

        id_field.queryEditableText().setTextContents(PLAYER[0])
        password.queryEditableText().setTextContents(PLAYER[1])
        wait_for("the ID typed", lambda: id_field.queryText().getText(0, -1) == PLAYER[0], 10)
        press(login)

        # The first install announces its size in an alert; its Confirm button answers it.
        alert = wait_for("the download notice", lambda: find(app, pyatspi.ROLE_ALERT))
        if "download" not in alert.name.lower():
            raise Failure("the alert reads %r" % alert.name)
        press(wait_for("the notice's button", lambda: find(alert, pyatspi.ROLE_PUSH_BUTTON, "Confirm")))

        # The main screen: the start button says Run once the client is in place.
        run = wait_for("the Run button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Run"))
        if find(app, pyatspi.ROLE_PUSH_BUTTON, "Settings") is None:
            raise Failure("no Settings button on the main screen")
        nickname = find(app, pyatspi.ROLE_STATIC, PLAYER[2]) or find(app, pyatspi.ROLE_LABEL, PLAYER[2])
        if nickname is None:
            raise Failure("the profile does not read the nickname " + PLAYER[2])
        progress = find(app, pyatspi.ROLE_PROGRESS_BAR, "Progress")
        if progress is None:
            raise Failure("no progress bar on the main screen")
        value = progress.queryValue()
        if (value.minimumValue, value.maximumValue) != (0, 100):
            raise Failure("the progress bar reads from %s to %s" % (value.minimumValue, value.maximumValue))
        print("read the login and main screens: %s, %s, %s" % (run.name, nickname.name, progress.name))
        return 0
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        road.end()


if __name__ == "__main__":
    sys.exit(main())
