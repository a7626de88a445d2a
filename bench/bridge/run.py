#!/usr/bin/python3
"""Page-bridge figures beside their baselines (prints, asserts nothing).

Round trip: get_app_language invoked from a page on http://localhost through
the shell's bridge and command handler, 10,000 sequential calls timed in
batches of 10 (the page's clock is coarse), next to a bare WebKit script
message with reply that does one load_config.

read_text_file of 1, 16 and 64 MB: time from the page's call to the text in
the page (the mean of a batch of reads, about 32 MB read in all, so that the
page's coarse clock can time a short one; the median of the batches), and the
peak resident memory of the shell and of its web process during one read,
next to reading the same file and serialising it to a JSON string in plain
C++, timed the same way. The page holds the text as the script engine does:
two bytes a character once one is outside Latin-1, as here.

A burst: 50,000 get_app_language calls made at once, timed until every one
has settled, next to as many bare script messages with reply. A million
listeners of one event: the time to add them and for one emit through the
shell to reach them all, and the memory of the shell and its web process,
next to a page calling as many handlers of its own table.

    bench/bridge/run.py [--calls N] [--burst N] [--listeners N] [--repeat N] [--build DIR]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run(bench, env, *args):
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", str(bench), *map(str, args)]
    if args[0] == "read-plain":
        cmd = [str(bench), *map(str, args)]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=900)
    for line in out.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[7:])
    sys.exit(f"{' '.join(cmd)} gave no result:\n{out.stderr[-2000:]}")


def table(title, columns, rows):
    """Figures under `title`: a column (heading, key) a figure, a row (name,
    result) a run; memory keys (KiB) are printed in MB."""
    print(title)
    print(f"  {'':28}" + "".join(f"{heading:>{len(heading) + 2}}" for heading, _ in columns))
    for name, result in rows:
        cells = [result[key] / 1024 if key.endswith("_kib") else result[key] for _, key in columns]
        print(f"  {name:28}" + "".join(f"{cell:>{len(heading) + 2}.0f}" for (heading, _), cell in zip(columns, cells)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--burst", type=int, default=50000)
    parser.add_argument("--listeners", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=str(ROOT / "build"))
    options = parser.parse_args()
    bench = Path(options.build) / "bench" / "bridge" / "bridge_bench"

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        # load_config finds a user file and writes nothing.
        (tmp / "config" / "Quarvel").mkdir(parents=True)
        (tmp / "config" / "Quarvel" / "config.json").write_text('{\n  "language": "en"\n}')
        env = dict(os.environ, HOME=str(tmp), XDG_CONFIG_HOME=str(tmp / "config"),
                   XDG_DATA_HOME=str(tmp / "data"), XDG_CACHE_HOME=str(tmp / "cache"),
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")

        shell = run(bench, env, "roundtrip-shell", options.calls)
        bare = run(bench, env, "roundtrip-bare", options.calls)
        print(f"get_app_language round trip, {options.calls} sequential calls")
        print(f"  {'':28}{'mean ms':>10}{'p99 ms':>10}")
        print(f"  {'shell bridge':28}{shell['mean_ms']:>10.3f}{shell['p99_ms']:>10.3f}")
        print(f"  {'bare message + load_config':28}{bare['mean_ms']:>10.3f}{bare['p99_ms']:>10.3f}")
        print(f"  ratio of means: {shell['mean_ms'] / bare['mean_ms']:.2f}")
        print()

        for mode, count, title, baseline, columns in (
                ("burst", options.burst, "get_app_language calls at once", "bare message",
                 [("settled ms", "total_ms"), ("sent ms", "sent_ms"), ("fulfilled", "fulfilled"),
                  ("web proc MB", "web_process_peak_kib")]),
                ("listeners", options.listeners, "listeners of one event, one emit", "page's own table",
                 [("add ms", "registered_ms"), ("emit ms", "dispatch_ms"), ("called", "calls"),
                  ("shell MB", "peak_kib"), ("web proc MB", "web_process_peak_kib")])):
            shell = run(bench, env, f"{mode}-shell", count)
            bare = run(bench, env, f"{mode}-bare", count)
            table(f"{count} {title}", columns, [("shell bridge", shell), (baseline, bare)])
            first = columns[0][1]
            print(f"  ratio of the {columns[0][0]}: {shell[first] / bare[first]:.2f}")
            print()

        idle = tmp / "empty.txt"
        idle.write_text("")
        base = run(bench, env, "read-shell", idle, 1)
        print(f"read_text_file: time the median of {options.repeat} batches, memory the peaks of one read")
        print(f"  {'size':>6}{'shell MB/s':>12}{'plain MB/s':>12}{'ratio':>7}"
              f"{'shell peak MB':>15}{'over idle MB':>14}{'/file':>7}{'web proc MB':>13}{'plain peak MB':>15}")
        line = "0123456789 abcdefghij caf\u00e9 \u20ac\n".encode()
        for mb in (1, 16, 64):
            path = tmp / f"{mb}mb.txt"
            size = mb << 20
            path.write_bytes((line * (size // len(line) + 1))[:size - 1] + b"\n")
            batch = max(1, (32 << 20) // size)
            shell = run(bench, env, "read-shell", path, options.repeat, batch)
            plain = run(bench, env, "read-plain", path, options.repeat, batch)
            # Peaks of one read on its own: repeated reads in one page also
            # count the earlier texts that the page's collector still holds.
            once = run(bench, env, "read-shell", path, 1)
            shell_rate = size / (1 << 20) / (shell["median_ms"] / 1000)
            plain_rate = size / (1 << 20) / (plain["median_ms"] / 1000)
            over = (once['peak_kib'] - base['peak_kib']) / 1024
            print(f"  {mb:>4}MB{shell_rate:>12.0f}{plain_rate:>12.0f}{shell_rate / plain_rate:>7.2f}"
                  f"{once['peak_kib'] / 1024:>15.0f}{over:>14.0f}{over / mb:>6.2f}x"
                  f"{once['web_process_peak_kib'] / 1024:>13.0f}{plain['peak_kib'] / 1024:>15.0f}")
        print(f"  (shell idle peak: {base['peak_kib'] / 1024:.0f} MB; "
              f"web process idle peak: {base['web_process_peak_kib'] / 1024:.0f} MB)")


if __name__ == "__main__":
    main()
