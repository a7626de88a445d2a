"""The shell under test: where the build is, an app folder of a test's own,
the per-user environment of one run, and one running shell (ShellRun): its
output as it comes, its windows, its end."""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

from Xlib import display as xdisplay, error as xerror

from .display import windows_of
from .processes import groups_below, wait_group_end
from .waiting import until

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("QUARVEL_BUILD", ROOT / "build"))
SHELL = BUILD / "quarvel"
TRIPLE_BACKENDS = BUILD / "binaries" / "backend"


def copy_app(folder, with_demo_backend=False):
    """A fresh app folder holding a copy of the shell (its folder decides
    where it looks for the server and the packaged configuration)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(SHELL, folder / "quarvel")
    if with_demo_backend:
        shutil.copytree(TRIPLE_BACKENDS, folder / "binaries" / "backend", dirs_exist_ok=True)
    return folder


# Inherited settings of the programs under test (the shell, its stand-in
# servers, the toolkit, the web engine, the desktop session) that would
# change what a test sees: a run gets its own below, or none.
INHERITED_SETTINGS = ("QUARVEL_", "FAKE_SERVER_", "WEBKIT_", "GDK_", "GTK_", "DBUS_", "AT_SPI_", "XDG_",
                      "NO_AT_BRIDGE", "LOCALAPPDATA", "APPDATA", "WAYLAND_DISPLAY", "DESKTOP_STARTUP_ID")


def clean_environment(**extra):
    """The test's own environment without the settings above, and `extra`."""
    return {**{k: v for k, v in os.environ.items() if not k.startswith(INHERITED_SETTINGS)}, **extra}


def user_environment(home, display):
    """The environment of one shell run: a clean environment with a home and
    per-user folders under `home` and the display `display`."""
    home = Path(home)
    for sub in ("config", "data", "cache", "runtime"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    (home / "runtime").chmod(0o700)
    env = clean_environment()
    env.update({
        "DISPLAY": display,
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


def files_containing(secret, *folders):
    """The files below `folders` whose bytes hold `secret`."""
    hits = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = Path(root) / name
                if path.is_symlink() or not path.is_file():
                    continue
                try:
                    if secret in path.read_bytes():
                        hits.append(path)
                except OSError:
                    pass
    return hits


def install_url_handler(env, scheme, marker):
    """Makes a script the desktop's default handler for `scheme` in the
    per-user folders of `env`: it writes the text it is given to `marker`."""
    apps = Path(env["XDG_DATA_HOME"]) / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    handler = apps / "quarvel-test-handler.sh"
    handler.write_text(f'#!/bin/sh\nprintf "%s" "$1" > "{marker}"\n')
    handler.chmod(0o755)
    (apps / "quarvel-test-handler.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Test handler\n"
        f"Exec={handler} %u\nMimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n")
    config = Path(env["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        f"[Default Applications]\nx-scheme-handler/{scheme}=quarvel-test-handler.desktop\n")


def run_in_terminal(args, env, cwd, timeout):
    """Runs a program as a person does in a terminal, and answers what it
    showed there: its standard output is a terminal (so a Python program's
    prints are line-buffered, whatever the environment says, and what its
    children write lands in the order it was written), its errors are kept
    apart. A CompletedProcess with both as text, lines ending in "\\n"."""
    terminal, screen = pty.openpty()
    try:
        proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=screen,
                                stderr=subprocess.PIPE, start_new_session=True)
    finally:
        os.close(screen)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(proc.stderr.read()), daemon=True)
    reader.start()
    shown = bytearray()
    deadline = time.monotonic() + timeout
    try:
        # Until every writer has closed the terminal (the program and what
        # it started), or the time is up.
        while (left := deadline - time.monotonic()) > 0:
            if not select.select([terminal], [], [], left)[0]:
                continue
            try:
                data = os.read(terminal, 65536)
            except OSError:  # EIO: no writer left
                break
            if not data:
                break
            shown += data
        code = proc.wait(max(deadline - time.monotonic(), 1))
    finally:
        os.close(terminal)
    reader.join(5)
    text = shown.decode("utf-8", "replace").replace("\r\n", "\n")
    return subprocess.CompletedProcess(args, code, text, (errors or [b""])[0].decode("utf-8", "replace"))


class ShellRun:
    """One running shell (or a program that starts it): its output, its
    windows, its end. It leads a process group of its own, which `stop`
    ends whole."""

    def __init__(self, args, env, cwd, x_display):
        self.env = env
        self.proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.started = time.monotonic()
        self.stopped = False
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
        """The first line matching `pattern` (a regex searched in each line).
        Woken by each line as it comes, not polled."""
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
        """The window `label`, once it exists and is mapped (True), unmapped
        (False) or either (None). Fails at once when the process has ended."""
        def found():
            w = self.windows().get(label)
            if w is not None and (mapped is None or w.mapped == mapped):
                return w
            if self.proc.poll() is not None:
                raise AssertionError(f"window {label!r} (mapped={mapped}) not seen before the end; "
                                     f"have {list(self.windows())}; stderr={self.stderr_lines()[-20:]!r}")
            return None
        return until(found, timeout, message=lambda: f"window {label!r} (mapped={mapped}) not seen; "
                     f"have {list(self.windows())}; stderr={self.stderr_lines()[-20:]!r}")

    def wait_for_no_window(self, label, timeout=15, fail=True):
        return until(lambda: label not in self.windows(), timeout, message=f"window {label!r} still there",
                     raises=fail)

    def close_window(self, label):
        self.wait_for_window(label, mapped=None).send_delete()

    def wait_exit(self, timeout=15):
        code = self.proc.wait(timeout)
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if self.proc.poll() is None:
            # Its group, and those of what it started (a server may lead one).
            groups = groups_below(self.proc.pid)
            for group in groups:
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.wait(5)
            # A killed process closes its sockets only after its memory is
            # torn down (long under ASan on a loaded machine): the next test's
            # server must find port 8001 free, or it cannot bind and that
            # test's shell waits in vain.
            for group in groups:
                wait_group_end(group)
        for reader in self._readers:
            reader.join(5)
        try:
            self.conn.close()
        except xerror.ConnectionClosedError:
            pass  # dropped by the X server already; the run is over either way
