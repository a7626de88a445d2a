"""Helpers for the page-bridge tests: a stand-in server whose page drives the
bridge and reports what it got, a desktop default handler that notes what it
was asked to open, and a way to find the shell that a relaunch started.
"""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

from fault_support import FakeServer, process_state

# Shared by the page scripts: helpers to reach the bridge and report.
PAGE_HELPERS = r"""
const channelHere = () => !!(window.webkit && window.webkit.messageHandlers &&
                             window.webkit.messageHandlers.quarvel);
const assetStatus = (path) =>
  fetch('asset://localhost/' + encodeURIComponent(path)).then((r) => r.status, () => 'refused');
"""


def page_server(app_dir, script, **values):
    """A stand-in server in `app_dir` whose page at / runs `script`; each
    NAME in `values` is available to the script as a constant."""
    consts = "".join(f"const {name} = {json.dumps(value)};\n" for name, value in values.items())
    return FakeServer(app_dir, "serve", script=consts + PAGE_HELPERS + script, lifetime=60)


def report(server, name, timeout=20):
    """The value the page reported under `name`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for event in server.events("report"):
            if event["name"] == name:
                return event["value"]
        exceptions = [e["value"] for e in server.events("report") if e["name"] == "exception"]
        if exceptions:
            raise AssertionError(f"the page failed: {exceptions}")
        time.sleep(0.05)
    raise AssertionError(f"the page never reported {name!r}; events: {server.events()}")


def install_url_handler(env, scheme, marker):
    """Makes a script the desktop's default handler for `scheme`: it writes
    the text it is given to `marker`."""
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


def wait_for_file(path, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if Path(path).exists() and Path(path).stat().st_size:
            return Path(path).read_text()
        time.sleep(0.05)
    raise AssertionError(f"{path} never written")


def shells_from(executable, besides=()):
    """Pids of the running processes started from `executable`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) in besides:
            continue
        try:
            if os.readlink(entry / "exe") == str(executable):
                found.append(int(entry.name))
        except OSError:
            continue
    return [pid for pid in found if process_state(pid) == "running"]


def wait_for_shell(executable, besides=(), timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pids = shells_from(executable, besides)
        if pids:
            return pids[0]
        time.sleep(0.05)
    raise AssertionError(f"no new process from {executable}")


def command_line(pid):
    return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]


def kill_all(pids):
    for pid in pids:
        if process_state(pid) == "running":
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
