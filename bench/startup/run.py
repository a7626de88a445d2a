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
- the switch: main window mapped -> the server's page painted (its header
  on the screen), and the pictures in between. "Blank" is a picture whose
  view is all one colour other than the interface's background (white,
  black, the toolkit's window grey) or shows anything else (the
  placeholder page's text); those in the toolkit's grey are also counted
  apart;
- a very first start (a fresh home: no colour kept) whose interface comes
  later than the 800 ms pause: how long the main window shows the
  toolkit's colour, the interface's, or anything else before the
  interface paints. The shell alone: the minimal program keeps no colour.

Every run's figures are printed side by side, the shell's beside the
minimal program's of the same pair, with their ratio and the medians: a
start that stalls shows, which a median hides, and the minimal program
varies from run to run too. Runs alternate between the two programs so
that drift in the machine's speed hits both alike; the machine's load is
printed with the figures. --cpus puts both programs (and all they start)
on the same processors; --busy N adds N busy loops at nice 19 on the
other processors (or on all, without --cpus), a loaded machine.

Memory: resident set of the process and its descendants (web and network
processes; the server's are not counted), idle on the splash and again
with the interface shown. Both programs run on the renderer that the shell
picks for this machine (gtk_native.cc).

Port 8001 must be free: run it in a network namespace of its own,
    scripts/isolated.sh bench/startup/run.py

    bench/startup/run.py [--runs N] [--first-starts N] [--cpus 0-3] [--busy N]
                         [--shell path/to/quarvel]
"""

import argparse
import os
import shutil
import socket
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
# An interface slower than the shell's 800 ms pause between sending the main
# window to it and showing the window.
SLOW_INTERFACE_MS = 1500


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


def on_cpus(cpus):
    """What puts a program to start (and all it starts) on `cpus`."""
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def gone(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def end_run(proc):
    """Ends a start and all below it, and waits until all of it has exited.
    A server still on its way out holds port 8001: the next program's server
    could not listen there, and that program's switch found nobody (1 start
    in 40 on a loaded machine)."""
    # The server leads a process group of its own: ended with the rest.
    pids = descendants(proc.pid)[1:]
    for pid in pids:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    os.killpg(proc.pid, 9)
    proc.wait()
    deadline = time.monotonic() + 10
    while not all(gone(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.005)


def watch(cmd, env, display, view_top, toolkit, idle, cpus):
    """One start, watched from exec until the interface has painted."""
    def classify(frame):
        if frame.label == "splashscreen":
            return classify_splash(frame)
        return classify_main(frame, view_top, toolkit)

    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=on_cpus(cpus))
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
        end_run(proc)


def watch_switch(cmd, env, display, toolkit, cpus):
    """One start's main window from its map until the interface has
    painted: how long it showed each kind of picture."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=on_cpus(cpus))
    try:
        with FrameRecorder(display, proc.pid, {"main"}, regions={"main": (0, 0, 700, 320)},
                           classify=lambda frame: classify_main(frame, MENU_BAR, toolkit)) as recorder:
            interface = recorder.wait_for("main", "page", 60)
        mapped = recorder.mapped_at["main"]
        seen = [s for s in recorder.of("main") if s.t < interface.t]
        shown = {"toolkit": 0.0, "neutral": 0.0, "other": 0.0}
        for picture, after in zip(seen, seen[1:] + [interface]):
            kind = picture.kind if picture.kind in shown else "other"
            shown[kind] += (after.t - max(picture.t, mapped)) * 1000
        return {"switch": (interface.t - mapped) * 1000, **shown}
    finally:
        end_run(proc)


def wait_listening(backend, timeout=10):
    """Until the baseline's server takes connections on port 8001."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if backend.poll() is not None:
            raise RuntimeError(f"the minimal program's server did not start: {backend.stdout.read().strip()}")
        try:
            socket.create_connection(("127.0.0.1", 8001), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError("the minimal program's server does not take connections on port 8001")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--first-starts", type=int, default=3)
    parser.add_argument("--idle", type=float, default=2.5)
    parser.add_argument("--cpus", type=cpu_list, default=None, help="e.g. 0-3: both programs on these")
    parser.add_argument("--busy", type=int, default=0, help="busy loops at nice 19 on the other processors")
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
    others = sorted(set(range(os.cpu_count())) - (args.cpus or set())) or None
    busy = [subprocess.Popen(["nice", "-n", "19", "sh", "-c", "while :; do :; done"], preexec_fn=on_cpus(others))
            for _ in range(args.busy)]
    time.sleep(1 if busy else 0)
    loads = [os.getloadavg()[0]]

    def run_minimal():
        backend = subprocess.Popen([str(server)], env={**env, "QUARVEL_SECURITY_TOKEN": TOKEN},
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   preexec_fn=on_cpus(args.cpus))
        try:
            wait_listening(backend)
            return watch(minimal, env, display, 0, toolkit, args.idle, args.cpus)
        finally:
            backend.kill()
            backend.wait()

    def run_first_start():
        fresh, first_env = user_env(display)
        first_env.pop("WAYLAND_DISPLAY", None)
        try:
            return watch_switch(shell, {**first_env, "QUARVEL_DEMO_PAGE_DELAY_MS": str(SLOW_INTERFACE_MS)},
                                display, toolkit, args.cpus)
        finally:
            shutil.rmtree(fresh, ignore_errors=True)

    try:
        # One warm-up each: the first start pays for cold caches.
        watch(shell, shell_env, display, MENU_BAR, toolkit, 0, args.cpus)
        run_minimal()
        results = {"shell": [], "minimal": []}
        for _ in range(args.runs):
            results["shell"].append(watch(shell, shell_env, display, MENU_BAR, toolkit, args.idle, args.cpus))
            results["minimal"].append(run_minimal())
        first_starts = [run_first_start() for _ in range(args.first_starts)]
        loads.append(os.getloadavg()[0])
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
        shutil.rmtree(home, ignore_errors=True)
        xvfb.terminate()

    s, m = results["shell"], results["minimal"]
    where = f"on processors {','.join(map(str, sorted(args.cpus)))}" if args.cpus else "on any processor"
    print(f"{args.runs} runs each, alternating, {where}; {args.busy} busy loops at nice 19"
          f"{' on the others' if args.cpus and args.busy else ''}; {renderer} renderer;"
          f" screen read about 120 times a second; load average {loads[0]:.1f} at the start,"
          f" {loads[-1]:.1f} at the end")
    print("       first splash frame   splash page painted, ms        switch, ms     blank frames at the switch")
    print("  run  shell, ms            shell  minimal  shell/minimal   shell  minimal  shell  minimal")
    for i, (a, b) in enumerate(zip(s, m), 1):
        print(f"  {i:3}  {a['coloured']:5.0f}                {a['painted']:5.0f}    {b['painted']:5.0f}"
              f"   {a['painted'] / b['painted']:5.2f}         {a['switch']:5.0f}    {b['switch']:5.0f}"
              f"  {a['blank']:5}  {b['blank']:5}")
    ratios = [a["painted"] / b["painted"] for a, b in zip(s, m)]
    print(f"  med  {median([r['coloured'] for r in s]):5.0f}                {median([r['painted'] for r in s]):5.0f}"
          f"    {median([r['painted'] for r in m]):5.0f}   {median(ratios):5.2f}"
          f"         {median([r['switch'] for r in s]):5.0f}    {median([r['switch'] for r in m]):5.0f}")
    within = sum(1 for r in ratios if r <= 1.05)
    print(f"  splash page painted within 1.05x of the minimal program in {within} of {len(ratios)} runs"
          f" (target: every run); ratio of the medians {median([r['painted'] for r in s]) / median([r['painted'] for r in m]):.2f}x")
    print(f"  first splash frame / minimal's page painted: median "
          f"{median([a['coloured'] / b['painted'] for a, b in zip(s, m)]):.2f}x (target: within 0.35x;"
          f" first frame within 100 ms)")
    print(f"  of the blank frames at the switch, in the toolkit's grey: shell {[r['toolkit'] for r in s]}"
          f"  minimal {[r['toolkit'] for r in m]}")
    print(f"  pictures at the switch, last run: shell {s[-1]['kinds']}  minimal {m[-1]['kinds']}")
    for name, key in (("resident memory idle on the splash", "memory_splash"),
                      ("resident memory with the interface shown", "memory_main")):
        cells = []
        for runs in (s, m):
            vs = [r[key] for r in runs if r[key] is not None]
            cells.append(f"{median(vs):4.0f} MiB ({min(vs):.0f}-{max(vs):.0f})" if vs else "-")
        print(f"  {name:<42} shell {cells[0]:<20} minimal {cells[1]}")
    if first_starts:
        print(f"  very first start (no colour kept), an interface {SLOW_INTERFACE_MS} ms late, beyond the"
              f" 800 ms pause; main window mapped -> interface painted, and what it showed meanwhile, ms:")
        print("  run  switch  toolkit's colour  interface's colour  anything else")
        for i, r in enumerate(first_starts, 1):
            print(f"  {i:3}  {r['switch']:6.0f}  {r['toolkit']:16.0f}  {r['neutral']:18.0f}  {r['other']:13.0f}")


if __name__ == "__main__":
    sys.exit(main())
