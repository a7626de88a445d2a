"""End-to-end harness: the real shell in real windows on a virtual display.

One Xvfb display with a window manager serves the whole session. Each test
starts the shell with its own per-user folders, reads its output as it comes,
and looks at its windows through the X server, as a user's desktop would.
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest
from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol
from x_connect import XVFB_LISTEN

from a11y_support import A11yBus

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUARVEL_BUILD", ROOT / "build"))
SHELL = BUILD / "quarvel"
TRIPLE_BACKENDS = BUILD / "binaries" / "backend"


def pytest_configure(config):
    if not SHELL.exists():
        raise pytest.UsageError(f"{SHELL} is missing: build first (make build)")


@pytest.fixture(scope="session")
def x_display():
    """A virtual display with a window manager, shared by the session."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", *XVFB_LISTEN, "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    name = f":{number}"
    wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": name},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    conn = xdisplay.Display(name)
    # Wait for the window manager to own the screen.
    deadline = time.monotonic() + 10
    check = conn.intern_atom("_NET_SUPPORTING_WM_CHECK")
    while time.monotonic() < deadline:
        if conn.screen().root.get_full_property(check, X.AnyPropertyType):
            break
        time.sleep(0.05)
    conn.close()
    yield name
    wm.terminate()
    xvfb.terminate()
    wm.wait(5)
    xvfb.wait(5)


CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class DisplayRelay:
    """Carries the display into a network namespace made after it.

    The display is reached through its abstract socket, which belongs to the
    network namespace it was made in. This relay's thread stays there: it
    accepts on the same abstract name in the new namespace (the listener is
    made there and handed over) and connects each client to the display from
    the old one."""

    def __init__(self, number):
        self.address = f"\0/tmp/.X11-unix/X{number}"
        self.listener = None
        self.handed = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()  # before the namespace changes: it keeps the display's

    def listen_here(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        self.listener.bind(self.address)
        self.listener.listen(64)
        self.handed.set()

    def close(self):
        self.handed.set()
        if self.listener:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
        self.thread.join(5)

    def _serve(self):
        self.handed.wait()
        while self.listener:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            display = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
            try:
                display.connect(self.address)
            except OSError:
                client.close()
                display.close()
                continue
            for source, sink in ((client, display), (display, client)):
                threading.Thread(target=_pump, args=(source, sink), daemon=True).start()


@pytest.fixture
def private_network(x_display):
    """A loopback of this test's own: port 8001 and every other port are its
    alone, so that tests run side by side never meet another's server.
    Whatever the test starts from here on lives in it; the display is
    relayed into it."""
    original = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    relay = DisplayRelay(x_display.lstrip(":"))
    if _libc.unshare(CLONE_NEWNET) != 0:
        # Without the right to (not root): the machine's own loopback, as the
        # other end-to-end tests use it, one at a time.
        relay.close()
        os.close(original)
        from fault_support import wait_for_free_port
        wait_for_free_port()
        yield
        return
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        relay.listen_here()
        yield
    finally:
        relay.close()
        _libc.setns(original, CLONE_NEWNET)
        os.close(original)


def private_hosts(tmp_path, lines):
    """Arguments that start a program with `lines` as its /etc/hosts, in a
    mount namespace of its own, keeping its process id."""
    hosts = Path(tmp_path) / "hosts"
    hosts.write_text(lines)
    user = [] if os.geteuid() == 0 else ["-r"]
    return ["unshare", "-m", *user, "--", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
            str(hosts)]


@pytest.fixture
def shell_env(tmp_path, x_display):
    """Environment for one shell run: its own home and per-user folders."""
    home = tmp_path / "home"
    for sub in ("config", "data", "cache", "runtime"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    (home / "runtime").chmod(0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("LOCALAPPDATA", "APPDATA", "QUARVEL_SECURITY_TOKEN", "WAYLAND_DISPLAY")}
    env.update({
        "DISPLAY": x_display,
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CACHE_HOME": str(home / "cache"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
        # What the window shell did, shown with the rest when a test fails.
        "QUARVEL_SHELL_TRACE": "1",
    })
    return env


@pytest.fixture
def a11y(shell_env):
    """A private accessibility bus for the test; request it before a fixture
    that starts shells, so that it ends after them (a shell whose bus went
    first waits for it on the way out)."""
    bus = A11yBus(shell_env)
    yield bus
    bus.close()


def copy_app(folder, with_demo_backend=False):
    """A fresh app folder holding a copy of the shell (its folder decides
    where it looks for the server and the packaged configuration)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(SHELL, folder / "quarvel")
    if with_demo_backend:
        shutil.copytree(TRIPLE_BACKENDS, folder / "binaries" / "backend", dirs_exist_ok=True)
    return folder


@pytest.fixture
def make_app_dir(tmp_path):
    def make(name="app", with_demo_backend=False):
        return copy_app(tmp_path / name, with_demo_backend)
    return make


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


def _process_stats():
    """(pid, [state, ppid, pgid, ...]) of every process there is."""
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/stat") as stat:
                yield int(entry.name), stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue  # gone while we looked


def _group_alive(pgid):
    """Whether a process of the group is still running (not yet a zombie)."""
    return any(int(fields[2]) == pgid and fields[0] not in "ZX" for _, fields in _process_stats())


def _groups_below(pid):
    """The process group of `pid` and those of every process descending
    from it (the shell's server leads a group of its own)."""
    children = {}
    for child, fields in _process_stats():
        children.setdefault(int(fields[1]), []).append((child, int(fields[2])))
    groups, below = {pid}, [pid]
    while below:
        for child, group in children.get(below.pop(), []):
            groups.add(group)
            below.append(child)
    return groups


def kill_groups_below(pid):
    """Kills the process group of `pid` and those below it; their ids."""
    groups = _groups_below(pid)
    for group in groups:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return groups


def _wait_for_group_end(pgid, timeout=15):
    deadline = time.monotonic() + timeout
    while _group_alive(pgid):
        assert time.monotonic() < deadline, f"process group {pgid} outlived SIGKILL by {timeout} s"
        time.sleep(0.02)


class ShellRun:
    """One running shell: its output, its windows, its end."""

    def __init__(self, args, env, cwd, x_display):
        self.env = env
        self.proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.started = time.monotonic()
        # Whose windows `windows()` finds: the shell's, or the process it
        # was started through (a driver) when that one sets it.
        self.window_pid = self.proc.pid
        self._out, self._err = [], []
        self._cond = threading.Condition()
        self._readers = [threading.Thread(target=self._read, args=(s, into), daemon=True)
                         for s, into in ((self.proc.stdout, self._out), (self.proc.stderr, self._err))]
        for reader in self._readers:
            reader.start()
        self.conn = xdisplay.Display(x_display)

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self._cond:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def stdout_lines(self):
        with self._cond:
            return list(self._out)

    def stderr_lines(self):
        with self._cond:
            return list(self._err)

    def stderr_text(self):
        return "\n".join(self.stderr_lines())

    def wait_for_line(self, pattern, timeout=15, stream="stdout"):
        """The first line matching `pattern` (a regex searched in each line)."""
        regex = re.compile(pattern)
        lines = self._out if stream == "stdout" else self._err
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in lines:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    raise AssertionError(
                        f"no {stream} line matching {pattern!r} within {timeout}s; "
                        f"stdout={self._out!r} stderr={self._err[-20:]!r}")
                self._cond.wait(min(left, 0.1))

    def windows(self):
        """The shell's top-level client windows, keyed by label."""
        return windows_of(self.conn, self.window_pid)

    def wait_for_window(self, label, mapped=True, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            w = self.windows().get(label)
            if w is not None and (mapped is None or w.mapped == mapped):
                return w
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"window {label!r} (mapped={mapped}) not seen; "
                             f"have {list(self.windows())}; stderr={self.stderr_lines()[-20:]!r}")

    def wait_for_no_window(self, label, timeout=15, fail=True):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if label not in self.windows():
                return True
            time.sleep(0.05)
        if fail:
            raise AssertionError(f"window {label!r} still there")
        return False

    def close_window(self, label):
        self.wait_for_window(label, mapped=None).send_delete()

    def wait_exit(self, timeout=15):
        code = self.proc.wait(timeout)
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self):
        if self.proc.poll() is None:
            groups = kill_groups_below(self.proc.pid)
            self.proc.wait(5)
            # The server's group with the rest, and a killed process closes
            # its sockets only after its memory is torn down (long under ASan
            # on a loaded machine): the next test's server must find port
            # 8001 free, or it cannot bind and that test's shell waits in vain.
            for group in groups:
                _wait_for_group_end(group)
        for reader in self._readers:
            reader.join(5)
        try:
            self.conn.close()
        except xerror.ConnectionClosedError:
            pass  # dropped by the X server already; the run is over either way


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets fixtures see whether the test itself failed.
    report = (yield).get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture
def start_shell(shell_env, make_app_dir, tmp_path, x_display, request):
    """Starts the shell; every run is ended when the test ends, and a failed
    test shows what each run printed (the server's output included)."""
    runs = []

    def start(app_dir=None, env=None, args=(), cwd=None, wrap=(), program="quarvel"):
        app = Path(app_dir) if app_dir else make_app_dir()
        run_env = dict(shell_env)
        run_env.update(env or {})
        run = ShellRun([*wrap, str(app / program), *args], run_env, cwd or tmp_path, x_display)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.stop()
    call = getattr(request.node, "report_call", None)
    if call is not None and call.failed:
        for number, run in enumerate(runs, 1):
            print(f"--- run {number} of the shell, exit status {run.proc.returncode}")
            print("stdout:", *run.stdout_lines()[-60:], sep="\n  ")
            print("stderr:", *run.stderr_lines()[-60:], sep="\n  ")
