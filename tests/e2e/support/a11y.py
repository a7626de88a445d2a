"""The accessibility bus of one test, and readers of what a process's
windows show on it, as a screen reader would see them: the menu bars, the
other widgets (entries, labels, menus and dialogs), and the texts of the
pages in the web views."""

import json
import os
import signal
import subprocess

from .waiting import until


# Shared by the readers below, which run in their own interpreter with the
# bus's address in their environment. A window that closes while it is read
# (the splash window when the interface is ready) is simply left out: an
# object that has gone answers with an error, which is not a failure.
READER_PRELUDE = r'''
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

def children(acc):
    try:
        count = acc.get_child_count()
    except GLib.Error:
        return []
    found = []
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        if child:
            found.append(child)
    return found

def process_windows(pid, read):
    # [read(frame)] for the windows of the process, or None when the process
    # is not on the bus.
    for app in children(Atspi.get_desktop(0)):
        try:
            if app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        frames = []
        for frame in children(app):
            try:
                frames.append(read(frame))
            except GLib.Error:
                pass
        return frames
    return None
'''


# The menu bars of a process's windows. Prints JSON: one bar per frame that
# has one.
ATSPI_READER = READER_PRELUDE + r'''
CONTAINERS = {"frame", "filler", "panel", "menu bar", "menu"}

def entry(acc):
    role = acc.get_role_name()
    out = {"role": role, "name": acc.get_name()}
    states = acc.get_state_set()
    out["enabled"] = states.contains(Atspi.StateType.ENABLED)
    out["checked"] = states.contains(Atspi.StateType.CHECKED)
    action = acc.get_action_iface() if role == "menu item" else None
    out["keys"] = action.get_key_binding(0) if action and action.get_n_actions() else ""
    if role == "menu":
        out["entries"] = [entry(c) for c in children(acc)]
    return out

def bars(acc):
    found = []
    for child in children(acc):
        role = child.get_role_name()
        if role == "menu bar":
            found.append([entry(c) for c in children(child)])
        elif role in CONTAINERS:
            found.extend(bars(child))
    return found

print(json.dumps(process_windows(int(sys.argv[1]),
                                 lambda frame: {"frame": frame.get_name(), "bars": bars(frame)})))
'''


# The texts of the page shown in each of a process's windows, with where
# each text sits in its window. The text parts of WebKit's tree are leaves
# whose text holds no embedded-object mark (U+FFFC).
PAGE_READER = READER_PRELUDE + r'''
def texts(acc, out):
    for child in children(acc):
        # A page that is being replaced can vanish under the reader: what
        # is gone is not shown.
        try:
            text = child.get_text_iface() if child.get_role_name() != "frame" else None
            content = text.get_text(0, -1) if text else ""
            if content and "\ufffc" not in content:
                box = child.get_extents(Atspi.CoordType.WINDOW)
                out.append({"text": content, "x": box.x, "y": box.y, "width": box.width,
                            "height": box.height})
            else:
                texts(child, out)
        except GLib.Error:
            pass
    return out

print(json.dumps(process_windows(int(sys.argv[1]),
                                 lambda frame: {"frame": frame.get_name(), "texts": texts(frame, [])})))
'''


# The widgets of a process's windows, the web content left out: each
# window's role and name, and its entries, labels and menu items, with
# whether they show and are enabled.
WIDGET_READER = READER_PRELUDE + r'''
KINDS = {"text", "label", "menu item"}

def widgets(acc, out):
    for child in children(acc):
        try:
            role = child.get_role_name()
            if role in ("document web", "internal frame", "menu bar"):
                continue
            if role in KINDS:
                text = child.get_text_iface()
                states = child.get_state_set()
                out.append({"role": role, "name": child.get_name(),
                            "text": text.get_text(0, -1) if text else "",
                            "showing": states.contains(Atspi.StateType.SHOWING),
                            "enabled": states.contains(Atspi.StateType.ENABLED)})
            widgets(child, out)
        except GLib.Error:
            pass
    return out

print(json.dumps(process_windows(int(sys.argv[1]), lambda frame: {
    "role": frame.get_role_name(), "name": frame.get_name(), "widgets": widgets(frame, [])})))
'''


class A11yBus:
    """A private session bus for one test, on which the shell's toolkit
    publishes its accessibility tree."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        address = self.proc.stdout.readline().decode().strip()
        if not address:
            raise AssertionError("dbus-daemon gave no address")
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="0")

    def frames(self, pid, timeout=15):
        """[{"frame": title, "bars": [menus...]}] for the process's windows."""
        return self._read(ATSPI_READER, pid, timeout)

    def page_texts(self, pid, timeout=15):
        """[{"frame": title, "texts": [{"text", "x", "y", "width", "height"}]}]
        for the process's windows; positions are in window coordinates."""
        return self._read(PAGE_READER, pid, timeout)

    def widgets(self, pid):
        """[{"role", "name", "widgets": [{"role", "name", "text", "showing",
        "enabled"}]}] for the process's windows, read once: none when it is
        not on the bus."""
        return self._read_once(WIDGET_READER, pid)[0] or []

    def _read_once(self, reader, pid):
        """What `reader` prints about `pid`, and its error output."""
        result = subprocess.run(["/usr/bin/python3", "-W", "ignore", "-c", reader, str(pid)],
                                env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"cannot read the accessibility bus: {result.stderr[-2000:]}")
        return json.loads(result.stdout), result.stderr[-2000:]

    def _read(self, reader, pid, timeout):
        errors = [""]

        def frames():
            found, errors[0] = self._read_once(reader, pid)
            return found
        return until(frames, timeout, interval=0.2,
                     message=lambda: f"no accessible windows for {pid}: {errors[0]}")

    def close(self):
        # The bus and the services it started share one process group.
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(5)
