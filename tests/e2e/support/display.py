"""The virtual display and what the X server knows of the shell's windows:
starting a display with a window manager, finding a process's windows by
label, their properties and pictures, the keyboard and mouse (xdotool), the
clipboard.

Displays are reached through their abstract socket only, once this module
is imported. The socket file under /tmp/.X11-unix is shared by every network
namespace of the machine, so with runs side by side each in its own
namespace (the abstract socket is per namespace), the file of a display
number may belong to another run's server. Our servers make no file
(`XVFB_LISTEN`), and our own connections look for the abstract socket first,
as libxcb (the shell, xdotool, the window manager) does; python-xlib would
take the file first.
"""

import fcntl
import os
import socket
import struct
import subprocess
import zlib

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol
from Xlib.support import unix_connect

from .waiting import until

# Xvfb's arguments for a display reached only as above.
XVFB_LISTEN = ["-nolisten", "tcp", "-nolisten", "unix"]


def _abstract_socket_first(dname, protocol, host, dno, file_first=unix_connect.get_socket):
    if protocol in (None, "unix") and host in (None, "", "unix"):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            sock.connect(f"\0/tmp/.X11-unix/X{dno}")
            return sock
        except OSError:
            sock.close()
    return file_first(dname, protocol, host, dno)


unix_connect.get_socket = _abstract_socket_first


# Display numbers our displays take, each held by a lock on a file of its
# own in /tmp while in use. Xvfb's own lock files cannot tell runs in other
# process namespaces apart (it takes the process id in another's lock file
# for one of its own namespace, alive or dead), so ours go without them.
NUMBERS = range(200, 1000)

# No auto-repeat: a key that xdotool presses is released by a later
# request, and on a loaded machine the server (or xdotool) may get to it
# after the repeat delay (660 ms): the key then repeats, and a menu chosen
# with the keyboard moves past its item.
NO_REPEAT = ["-r"]


def _lock_number(number):
    """The open lock file that keeps `number` ours, or None when another
    display of ours or another X server of the machine has it."""
    if os.path.exists(f"/tmp/.X{number}-lock"):
        return None
    try:
        fd = os.open(f"/tmp/.quarvel-display-{number}.lock", os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except PermissionError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    return fd


class Display:
    """A virtual display of its own, on a number that no other display of
    the machine has, with a window manager that owns the screen (unless
    `window_manager` is false)."""

    def __init__(self, width=1920, height=1080, window_manager=True):
        for number in NUMBERS:
            self._lock = _lock_number(number)
            if self._lock is None:
                continue
            read_fd, write_fd = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-nolock", "-displayfd", str(write_fd), "-screen", "0",
                 f"{width}x{height}x24", *XVFB_LISTEN, "-noreset", *NO_REPEAT],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                if pipe.readline().strip():
                    break
            # The number is in use in this network after all.
            self.xvfb.wait(5)
            os.close(self._lock)
        else:
            raise RuntimeError(f"no free display number in {NUMBERS}")
        self.name = f":{number}"
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": self.name},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            conn = xdisplay.Display(self.name)
            check = conn.intern_atom("_NET_SUPPORTING_WM_CHECK")
            until(lambda: conn.screen().root.get_full_property(check, X.AnyPropertyType), timeout=10,
                  raises=False)
            conn.close()

    def close(self):
        for process in (self.wm, self.xvfb):
            if process:
                process.terminate()
                process.wait(5)
        os.close(self._lock)


class XWindow:
    """What the X server knows of one client window."""

    def __init__(self, conn, win):
        self.conn, self.win = conn, win

    def _atom(self, name):
        return self.conn.intern_atom(name)

    def prop(self, name, kind=X.AnyPropertyType):
        try:
            value = self.win.get_full_property(self._atom(name), kind)
        except xerror.XError:
            return None
        return value.value if value else None

    @property
    def label(self):
        role = self.prop("WM_WINDOW_ROLE")
        return role.decode() if isinstance(role, bytes) else role

    @property
    def title(self):
        name = self.prop("_NET_WM_NAME")
        return name.decode() if isinstance(name, bytes) else name

    @property
    def mapped(self):
        try:
            return self.win.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    @property
    def geometry(self):
        """(x, y, width, height) of the client area, in root coordinates."""
        geo = self.win.get_geometry()
        pos = self.win.translate_coords(self.conn.screen().root, 0, 0)
        return (-pos.x, -pos.y, geo.width, geo.height)

    @property
    def decorated(self):
        hints = self.prop("_MOTIF_WM_HINTS")
        # flags bit 1: decorations field present; decorations 0: none.
        return not (hints is not None and len(hints) >= 3 and hints[0] & 2 and hints[2] == 0)

    def states(self):
        atoms = self.prop("_NET_WM_STATE") or []
        return {self.conn.get_atom_name(a) for a in atoms}

    @property
    def above(self):
        return "_NET_WM_STATE_ABOVE" in self.states()

    @property
    def maximized(self):
        s = self.states()
        return "_NET_WM_STATE_MAXIMIZED_VERT" in s and "_NET_WM_STATE_MAXIMIZED_HORZ" in s

    @property
    def focused(self):
        root = self.conn.screen().root
        active = root.get_full_property(self._atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
        return bool(active and active.value and active.value[0] == self.win.id)

    def send_delete(self):
        """Asks the window to close, as a window manager's close button does."""
        protocols = self._atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(
            window=self.win, client_type=protocols,
            data=(32, [self._atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self.win.send_event(event, event_mask=X.NoEventMask)
        self.conn.flush()


def windows_of(conn, pid):
    """The top-level client windows of process `pid`, keyed by label."""
    found = {}
    pid_atom = conn.intern_atom("_NET_WM_PID")

    def walk(win):
        try:
            children = win.query_tree().children
        except xerror.XError:
            return
        for child in children:
            try:
                owner = child.get_full_property(pid_atom, Xatom.CARDINAL)
            except xerror.XError:
                continue
            if owner and owner.value and owner.value[0] == pid:
                w = XWindow(conn, child)
                if w.label:
                    found[w.label] = w
                    continue
            walk(child)

    walk(conn.screen().root)
    return found


def wait_for_mapped(conn, pid, label, timeout=30):
    """The mapped window `label` of a process that is not a ShellRun's."""
    def mapped():
        w = windows_of(conn, pid).get(label)
        return w if w is not None and w.mapped else None
    return until(mapped, timeout, interval=0.1, message=f"no mapped {label!r} window of process {pid}")


def xdotool(env, *args):
    """Keyboard, mouse and window commands on the display of `env`."""
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def clipboard_text(display_name, timeout=5):
    """The text on the CLIPBOARD selection, read as another program reads
    it: asked of the selection's owner."""
    conn = xdisplay.Display(display_name)
    try:
        window = conn.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        into = conn.intern_atom("QUARVEL_TEST_CLIPBOARD")
        window.convert_selection(conn.intern_atom("CLIPBOARD"), conn.intern_atom("UTF8_STRING"),
                                 into, X.CurrentTime)
        conn.flush()

        def answer():
            while conn.pending_events():
                event = conn.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return [None]
                    value = window.get_full_property(into, X.AnyPropertyType)
                    return [value.value.decode() if value else None]
            return None
        [text] = until(answer, timeout, interval=0.02, message="the clipboard's owner did not answer")
        return text
    finally:
        conn.close()


def window_rgb(xwindow):
    """(width, height, rows) of what the window shows: each row is bytes of
    R, G, B per pixel."""
    geo = xwindow.win.get_geometry()
    image = xwindow.win.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    stride = len(data) // geo.height
    rows = []
    for y in range(geo.height):
        row = data[y * stride:(y + 1) * stride]
        # 32-bit ZPixmap pixels are B, G, R, X.
        rgb = bytearray(3 * geo.width)
        rgb[0::3] = row[2:4 * geo.width:4]
        rgb[1::3] = row[1:4 * geo.width:4]
        rgb[2::3] = row[0:4 * geo.width:4]
        rows.append(bytes(rgb))
    return geo.width, geo.height, rows


def window_png(xwindow, path):
    """Saves what the window shows as a PNG file."""
    width, height, rows = window_rgb(xwindow)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + row for row in rows), 6))
           + chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)
