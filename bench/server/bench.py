"""Times the shell's own share of two moments of the server's life, beside a
yardstick measured in the same run on the same display:

  switch  from the server's first 200 on "/health" to the main window being
          mapped, minus the 800 ms pause before the splash closes;
          yardstick: a bare X client mapping a window (request to MapNotify).
  close   from the close request of the main window to the shell's exit,
          with a server that exits on the shutdown request, minus the 500 ms
          grace; yardstick: a bare X client exiting on the same request.

The close path looks at every process of the machine; a network and pid
namespace of its own (scripts/isolated.sh) holds a dozen. With --processes N,
N idle processes run beside the shell, as on a desktop.

Prints figures only; asserts nothing.
Usage: bench/server/run.sh [RUNS] [--processes N]
"""

import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import support  # noqa: E402  (the e2e harness: X windows and shell runs)
from support import install_logging_server, read_log, wait_port_free  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402
from support import XVFB_LISTEN  # noqa: E402

SWITCH_DELAY = 0.8
SHUTDOWN_GRACE = 0.5

BARE_CLIENT = r'''
import sys
from Xlib import X, display
conn = display.Display()
root = conn.screen().root
win = root.create_window(0, 0, 200, 100, 0, conn.screen().root_depth, X.InputOutput,
                         X.CopyFromParent, event_mask=X.StructureNotifyMask)
delete = conn.intern_atom("WM_DELETE_WINDOW")
win.set_wm_protocols([delete])
win.set_wm_name("bare")
win.map()
conn.flush()
while True:
    event = conn.next_event()
    if event.type == X.MapNotify:
        print(win.id, flush=True)
    if event.type == X.ClientMessage and event.data[1][0] == delete:
        sys.exit(0)
'''


def start_display():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", *XVFB_LISTEN],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        name = ":" + pipe.readline().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": name},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    conn = xdisplay.Display(name)
    check = conn.intern_atom("_NET_SUPPORTING_WM_CHECK")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not conn.screen().root.get_full_property(check, X.AnyPropertyType):
        time.sleep(0.05)
    conn.close()
    return name, (wm, xvfb)


def ended_at(proc, timeout):
    """When `proc` ended, read off a descriptor on the process: waiting with
    a time-out polls at up to 50 ms intervals, which would be the figure."""
    handle = os.pidfd_open(proc.pid)
    try:
        if not select.select([handle], [], [], timeout)[0]:
            raise RuntimeError(f"process {proc.pid} did not end")
        at = time.monotonic()
    finally:
        os.close(handle)
    proc.wait()
    return at


def shell_env(home, display):
    env = {k: v for k, v in os.environ.items() if k not in ("QUARVEL_SECURITY_TOKEN", "WAYLAND_DISPLAY")}
    for sub in ("config", "data", "cache", "runtime"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    (home / "runtime").chmod(0o700)
    env.update({"DISPLAY": display, "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
                "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                "QUARVEL_SHELL_TRACE": "1"})
    return env


def wait_map(conn, win, timeout=30):
    """Blocks until `win` reports MapNotify; the time it was read."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if conn.pending_events() == 0:
            time.sleep(0.0005)
            continue
        event = conn.next_event()
        if event.type == X.MapNotify and event.window.id == win.id:
            return time.monotonic()
    raise RuntimeError("the main window was not mapped")


def shell_run(display, work):
    """One start and close of the shell; (switch, close) in seconds."""
    wait_port_free()
    app = support.copy_app(work / "app")
    install_logging_server(app)
    log = work / "server.log"
    env = shell_env(work / "home", display)
    env["FAKE_SERVER_LOG"] = str(log)
    run = support.ShellRun([str(app / "quarvel")], env, work, display)
    try:
        # The main window exists hidden from the start: watch it before it maps.
        main = run.wait_for_window("main", mapped=False)
        main.win.change_attributes(event_mask=X.StructureNotifyMask)
        run.conn.flush()
        mapped_at = wait_map(run.conn, main.win)
        first_200 = min(e["at"] for e in read_log(log) if e.get("path") == "/health" and e["status"] == 200)
        run.wait_for_line(r"^\[shell\] main: loaded http://localhost:8001/$", stream="stderr")
        # A person closes a settled window, not one still painting its first page.
        time.sleep(1.0)

        asked_at = time.monotonic()
        main.send_delete()
        return mapped_at - first_200 - SWITCH_DELAY, ended_at(run.proc, 30) - asked_at - SHUTDOWN_GRACE
    finally:
        run.stop()


def bare_run(display):
    """The yardstick: map, then close, a bare X client; (map, close) in seconds."""
    conn = xdisplay.Display(display)
    proc = subprocess.Popen([sys.executable, "-c", BARE_CLIENT], env={**os.environ, "DISPLAY": display},
                            stdout=subprocess.PIPE, text=True)
    try:
        # Once it is up, time a second map after an unmap.
        child = conn.create_resource_object("window", int(proc.stdout.readline()))
        child.change_attributes(event_mask=X.StructureNotifyMask)
        child.unmap()
        conn.flush()
        time.sleep(0.1)
        asked = time.monotonic()
        child.map()
        conn.flush()
        mapped = wait_map(conn, child)
        window = support.XWindow(conn, child)
        asked_close = time.monotonic()
        window.send_delete()
        return mapped - asked, ended_at(proc, 10) - asked_close
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        conn.close()


def summary(values):
    ms = sorted(v * 1000 for v in values)
    return f"median {statistics.median(ms):7.1f} ms  (min {ms[0]:.1f}, max {ms[-1]:.1f}, n={len(ms)})"


def main():
    args = sys.argv[1:]
    idle = 0
    if "--processes" in args:
        at = args.index("--processes")
        idle = int(args[at + 1])
        del args[at:at + 2]
    runs = int(args[0]) if args else 5
    if not support.SHELL.exists():
        sys.exit(f"{support.SHELL} is missing: build first")
    display, processes = start_display()
    processes = processes + tuple(subprocess.Popen(["sleep", "3600"]) for _ in range(idle))
    beside = sum(name.isdigit() for name in os.listdir("/proc"))
    switch, close, bare_map, bare_close = [], [], [], []
    try:
        for index in range(runs + 1):  # the first run warms caches and is dropped
            with tempfile.TemporaryDirectory(prefix="quarvel-bench-") as folder:
                s, c = shell_run(display, Path(folder))
            m, b = bare_run(display)
            if index > 0:
                switch.append(s)
                close.append(c)
                bare_map.append(m)
                bare_close.append(b)
    finally:
        for process in processes:
            process.terminate()
            process.wait(5)

    print(f"{runs} runs each, {beside} processes running beside them")
    print(f"switch: first 200 to main mapped, minus {SWITCH_DELAY * 1000:.0f} ms (target < 50 ms)")
    print(f"  shell      {summary(switch)}")
    print(f"  bare map   {summary(bare_map)}")
    print(f"close: close request to exit, minus {SHUTDOWN_GRACE * 1000:.0f} ms (target < 100 ms)")
    print(f"  shell      {summary(close)}")
    print(f"  bare close {summary(bare_close)}")


if __name__ == "__main__":
    main()
