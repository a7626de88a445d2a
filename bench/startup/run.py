#!/usr/bin/python3
"""Start-up as a person sees it, read off the screen, beside a minimal
WebKitGTK program that shows the same splash page and makes the same switch
to the interface the plain way (minimal_splash.cc --switch).

Each window is read from the X server's memory about 120 times a second
(tests/e2e/support/frames.py) and every distinct picture is classified
(tests/e2e/support/looks.py):

- exec -> first splash frame in the splash's colours (the gradient along
  the window's edges): the shell draws it natively; the minimal program
  only has it once its page has painted;
- exec -> splash page painted (its progress track is on the screen);
  every run's figure is printed besides the median, so that a start that
  stalls shows;
- the switch: main window mapped -> the server's page painted (its header
  on the screen), and the pictures in between. "Blank" is a picture whose
  view is all one colour other than the interface's background (white,
  black, the toolkit's window grey) or shows anything else (the
  placeholder page's text). The shell shows the toolkit's grey only while
  the page has not yet told its background colour (a machine so busy that
  the page is not parsed when the window is shown): those are also
  counted apart.

Memory: resident set of the process and its descendants (web and network
processes; the server's are not counted), idle on the splash and again
with the interface shown. Both programs run on the renderer that the shell
picks for this machine (gtk_native.cc). Runs alternate between the two
programs so that drift in the machine's speed hits both alike; the machine's
load is printed with the figures.

Port 8001 must be free: run it in a network namespace of its own,
    unshare -n sh -c 'ip link set lo up && bench/startup/run.py'

    bench/startup/run.py [--runs N] [--shell path/to/quarvel]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from support import XVFB_LISTEN  # noqa: E402
from support.frames import FrameRecorder  # noqa: E402
from support.looks import classify_main, classify_splash, toolkit_background  # noqa: E402
from desktop import open_display, user_env  # noqa: E402

MENU_BAR = 30  # the shell's menu bar is shorter; its page starts below
TOKEN = "A" * 43


def descendants(pid):
    kids = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def rss_mib(pid):
    """Resident memory of the process and its descendants, without the
    analysis server's subtree."""
    server = set()
    for p in descendants(pid):
        try:
            if Path(f"/proc/{p}/comm").read_text().startswith("quarvel_backend"):
                server.update(descendants(p))
        except OSError:
            pass
    total = 0
    for p in descendants(pid):
        if p in server:
            continue
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def watch(cmd, env, display, view_top, toolkit, idle):
    """One start, watched from exec until the interface has painted."""
    def classify(frame):
        if frame.label == "splashscreen":
            return classify_splash(frame)
        return classify_main(frame, view_top, toolkit)

    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        with FrameRecorder(display, proc.pid, {"splashscreen", "main"}, classify=classify,
                           regions={"main": (0, 0, 700, 320)}) as recorder:
            coloured = recorder.wait_for("splashscreen", {"splash", "page"}, 60)
            painted = recorder.wait_for("splashscreen", "page", 60)
            time.sleep(idle)
            memory_splash = None if "main" in recorder.mapped_at else rss_mib(proc.pid)
            interface = recorder.wait_for("main", "page", 60)
            time.sleep(idle)
            memory_main = rss_mib(proc.pid)
        mapped = recorder.mapped_at["main"]
        between = [s.kind for s in recorder.of("main") if s.t < interface.t]
        return {
            "coloured": (coloured.t - start) * 1000,
            "painted": (painted.t - start) * 1000,
            "switch": (interface.t - mapped) * 1000,
            "blank": sum(1 for kind in between if kind != "neutral"),
            "toolkit": sum(1 for kind in between if kind == "toolkit"),
            "kinds": between,
            "memory_splash": memory_splash,
            "memory_main": memory_main,
        }
    finally:
        # The server leads a process group of its own: ended with the rest.
        for pid in descendants(proc.pid)[1:]:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        os.killpg(proc.pid, 9)
        proc.wait()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=2.5)
    parser.add_argument("--shell", default=str(BUILD / "quarvel"))
    args = parser.parse_args()

    # Its own display: the pictures must be of our windows alone.
    display, xvfb = open_display(private=True, listen=XVFB_LISTEN)
    home, env = user_env(display)
    env.pop("WAYLAND_DISPLAY", None)
    renderer = "shared-memory" if env.get("WEBKIT_DISABLE_DMABUF_RENDERER") else "DMA-BUF"
    shell = [args.shell]
    # The shell's server holds back its readiness so that the splash has
    # painted and idled before the switch; the minimal program switches as
    # long after its splash page has loaded.
    shell_env = {**env, "QUARVEL_DEMO_HEALTH_DELAY_MS": str(int(2000 + 1000 * args.idle))}
    minimal = [str(BUILD / "bench" / "minimal_splash"), str(ROOT / "src" / "pages" / "splash.html"), "--switch",
               "http://localhost:8001/", str(int(1000 * args.idle + 1000))]
    server = next((Path(args.shell).parent / "binaries" / "backend").glob("quarvel_backend*"))
    toolkit = toolkit_background(display)
    loads = [os.getloadavg()[0]]

    def run_minimal():
        backend = subprocess.Popen([str(server)], env={**env, "QUARVEL_SECURITY_TOKEN": TOKEN},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return watch(minimal, env, display, 0, toolkit, args.idle)
        finally:
            backend.kill()
            backend.wait()

    try:
        # One warm-up each: the first start pays for cold caches.
        watch(shell, shell_env, display, MENU_BAR, toolkit, 0)
        run_minimal()
        results = {"shell": [], "minimal": []}
        for _ in range(args.runs):
            results["shell"].append(watch(shell, shell_env, display, MENU_BAR, toolkit, args.idle))
            results["minimal"].append(run_minimal())
        loads.append(os.getloadavg()[0])
    finally:
        shutil.rmtree(home, ignore_errors=True)
        xvfb.terminate()

    s, m = results["shell"], results["minimal"]

    def row(name, key, unit="ms"):
        values = {k: [r[key] for r in v] for k, v in results.items()}
        cells = []
        for k in ("shell", "minimal"):
            vs = [v for v in values[k] if v is not None]
            cells.append(f"{median(vs):7.0f} {unit} ({min(vs):.0f}-{max(vs):.0f})" if vs else "      -")
        print(f"  {name:<44} {cells[0]:<26} {cells[1]}")
        if unit == "ms":
            # Every run, in order: a start that stalls shows, which a median hides.
            for k in ("shell", "minimal"):
                runs = " ".join("-" if v is None else f"{v:.0f}" for v in values[k])
                print(f"  {'':<4}{k + ', each run:':<40} {runs}")

    print(f"{args.runs} runs each, alternating; {renderer} renderer; screen read about 120 times a second;"
          f" load average {loads[0]:.1f} at the start, {loads[-1]:.1f} at the end")
    print(f"  {'':<44} {'shell':<26} minimal WebKitGTK program")
    row("exec -> first splash frame, splash colours", "coloured")
    row("exec -> splash page painted", "painted")
    row("switch: main mapped -> server page painted", "switch")
    first = [a["coloured"] / b["painted"] for a, b in zip(s, m)]
    painted = [a["painted"] / b["painted"] for a, b in zip(s, m)]
    print(f"  first splash frame / minimal's page painted: median {median(first):.2f}x  (target: within 0.35x)")
    print(f"  splash page painted, shell / minimal:        median {median(painted):.2f}x")
    print(f"    each run (target: every run within 1.05x): {' '.join(f'{p:.2f}' for p in painted)}")
    print(f"  blank frames at the switch, each run:        shell {[r['blank'] for r in s]}"
          f"  minimal {[r['blank'] for r in m]}  (target: 0)")
    print(f"  of which in the toolkit's grey:              shell {[r['toolkit'] for r in s]}"
          f"  minimal {[r['toolkit'] for r in m]}")
    print(f"  pictures at the switch, last run:            shell {s[-1]['kinds']}  minimal {m[-1]['kinds']}")
    row("resident memory idle on the splash", "memory_splash", "MiB")
    row("resident memory with the interface shown", "memory_main", "MiB")


if __name__ == "__main__":
    sys.exit(main())
