#!/usr/bin/python3
"""Start-up and idle memory of the shell, beside a minimal WebKitGTK program
that shows the same splash page the same way.

Time: from exec to the splash page's first load finished (the shell's
QUARVEL_SHELL_TRACE line, the baseline's "loaded" line), in alternating
pairs so that drift in the machine's speed hits both alike.
Memory: resident set of the process and its descendants (the web and
network processes), once idle on the splash page. The shell is given the
stand-in analysis server with its readiness held back, so that it waits on
the splash exactly as the minimal program shows it; the server's own
processes are not the shell's and are not counted. Both programs run on the
renderer the shell picks for this machine (see gtk_shell.cc: no GPU render
node, no DMA-BUF renderer), so the figures compare like with like. For
reference, the shell is also measured once the main window shows the
server's page (no baseline: the minimal program has no second window).

    bench/startup/run.py [--runs N] [--display :N]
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
sys.path.insert(0, str(ROOT / "bench"))
from desktop import figures, open_display, user_env  # noqa: E402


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


def shell_processes(pid):
    """The process and its descendants, without the analysis server's subtree."""
    server = set()
    for p in descendants(pid):
        try:
            if Path(f"/proc/{p}/comm").read_text().startswith("quarvel_backend"):
                server.update(descendants(p))
        except OSError:
            pass
    return [p for p in descendants(pid) if p not in server]


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(cmd, marker, env, idle=None):
    """Seconds from exec to `marker` on stderr; with `idle`, also the RSS
    (KiB) after waiting that long once the marker was seen."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        for raw in iter(proc.stderr.readline, b""):
            if marker in raw:
                elapsed = time.monotonic() - start
                break
        else:
            raise RuntimeError(f"{cmd[0]} ended before {marker!r}")
        memory = None
        if idle:
            time.sleep(idle)
            memory = rss_kib(shell_processes(proc.pid))
        return elapsed, memory
    finally:
        os.killpg(proc.pid, 9)
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=3.0)
    parser.add_argument("--display")
    args = parser.parse_args()

    display, xvfb = open_display(args.display)
    home, env = user_env(display, QUARVEL_SHELL_TRACE="1")
    renderer = "shared memory" if env.get("WEBKIT_DISABLE_DMABUF_RENDERER") else "DMA-BUF"
    waiting = {**env, "QUARVEL_DEMO_HEALTH_DELAY_MS": "600000"}
    shell = [str(BUILD / "quarvel")]
    baseline = [str(BUILD / "bench" / "minimal_splash"), str(ROOT / "src" / "pages" / "splash.html")]
    try:
        # One warm-up each: the first start pays for cold caches.
        run_once(shell, b"splashscreen: loaded", waiting)
        run_once(baseline, b"loaded", env)
        times = {"shell": [], "minimal": []}
        memory = {"shell": [], "minimal": []}
        shown = []
        for _ in range(args.runs):
            for name, cmd, marker, run_env in (("shell", shell, b"splashscreen: loaded", waiting),
                                               ("minimal", baseline, b"loaded", env)):
                t, m = run_once(cmd, marker, run_env, idle=args.idle)
                times[name].append(t)
                memory[name].append(m)
            shown.append(run_once(shell, b"main: loaded http://localhost:8001/", env, idle=args.idle)[1])
        ratios = [a / b for a, b in zip(times["shell"], times["minimal"])]
        mem_ratios = [a / b for a, b in zip(memory["shell"], memory["minimal"])]
        print(f"exec -> splash page loaded, {args.runs} pairs")
        print(f"  shell    {figures(times['shell'], 'ms', 1000)}")
        print(f"  minimal  {figures(times['minimal'], 'ms', 1000)}")
        print(f"  ratio    median {statistics.median(ratios):.2f}x   (target: within 1.10x)")
        print(f"resident memory once idle on the splash ({args.idle:.0f} s after load), process and its web processes,"
              f" {renderer} renderer")
        print(f"  shell    {figures(memory['shell'], 'MiB', 1 / 1024)}")
        print(f"  minimal  {figures(memory['minimal'], 'MiB', 1 / 1024)}")
        print(f"  ratio    median {statistics.median(mem_ratios):.2f}x   (target: within 1.10x)")
        print(f"for reference, the shell once the main window shows the server's page ({args.idle:.0f} s after)")
        print(f"  shell    {figures(shown, 'MiB', 1 / 1024)}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
        if xvfb:
            xvfb.terminate()


if __name__ == "__main__":
    sys.exit(main())
