"""Scripted stand-ins for the analysis server, placed where the shell looks
for its server executable, and helpers to see what they did.

Each stand-in is tests/e2e/fake_server.py copied under the server's name into
a copied app folder, with its orders in fake_server.json beside it. It writes
what happens to it, one JSON object a line, to events.jsonl in the same
folder. It listens on the loopback only and ends by itself after at most
`lifetime` seconds, so a failed test leaves nothing behind for long.
"""

import json
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

from conftest import BUILD

HERE = Path(__file__).resolve().parent
PORT = 8001


def server_name():
    names = [p.name for p in (BUILD / "binaries" / "backend").glob("quarvel_backend-*")]
    if names:
        return names[0]
    return "quarvel_backend-" + os.uname().machine + "-unknown-linux-gnu"


class FakeServer:
    """A stand-in server installed in an app folder."""

    def __init__(self, app_dir, behaviour, **orders):
        self.folder = Path(app_dir) / "binaries" / "backend"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.executable = self.folder / server_name()
        shutil.copy2(HERE / "fake_server.py", self.executable)
        self.executable.chmod(0o755)
        (self.folder / "fake_server.json").write_text(json.dumps({"behaviour": behaviour, **orders}))
        self.events_file = self.folder / "events.jsonl"

    def events(self, kind=None):
        if not self.events_file.exists():
            return []
        found = [json.loads(line) for line in self.events_file.read_text().splitlines() if line]
        return [e for e in found if kind is None or e["event"] == kind]

    def wait_for(self, kind, timeout=15, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.events(kind)
            if len(found) >= count:
                return found[count - 1]
            time.sleep(0.05)
        raise AssertionError(f"the fake server never reported {kind!r}; events: {self.events()}")

    def open_gate(self, name):
        """Lets the page's `await gate(name)` go on."""
        (self.folder / f"gate-{name}").touch()

    @property
    def pid(self):
        return self.wait_for("started")["pid"]


def process_state(pid):
    """'gone', 'zombie' or 'running' for a process id."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):  # the second: reaped between open and read
        return "gone"
    return "zombie" if stat.rsplit(")", 1)[1].split()[0] in ("Z", "X") else "running"


def wait_until_gone(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process_state(pid) == "gone":
            return True
        time.sleep(0.05)
    return False


def port_free(port=PORT):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def wait_for_free_port(timeout=5):
    """Fails when something still holds the port after `timeout` seconds: a
    server left by an earlier test would answer in our place."""
    deadline = time.monotonic() + timeout
    while not port_free() and time.monotonic() < deadline:
        time.sleep(0.05)
    if not port_free():
        holders = subprocess.run(["ss", "-Htanp", f"sport = :{PORT}"], capture_output=True, text=True).stdout
        raise AssertionError(f"port {PORT} is held by another program:\n{holders}")
