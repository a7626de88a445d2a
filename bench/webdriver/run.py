#!/usr/bin/python3
"""The shell under WebKit's WebDriver service: how long a session takes to
start, and one page-bridge call's round trip through the driver, each
beside a baseline.

Session start: from the client's new-session request to the session's
answer (the driver starts the program, connects to its inspector server,
asks for a browsing context). Baseline: WebKit's own MiniBrowser under
the same driver, in alternating pairs so that drift in the machine's speed
hits both alike. The shell waits on its splash (its server's readiness held
back), so the server's start is not in the figure.

Round trip: execute_async_script in the shell's main window on the stand-in
server's page, calling `get_app_language` through the bridge; baseline: the
same driver call whose script answers at once, in the same page.

Port 8001 must be free: run it alone, or in a network namespace of its own
(as root: unshare -n sh -c 'ip link set lo up && bench/webdriver/run.py').

    bench/webdriver/run.py [--runs N] [--calls N] [--display :N]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time
import warnings
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
sys.path.insert(0, str(ROOT / "bench"))
from desktop import figures, open_display, user_env  # noqa: E402
MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")

# Debian's client still sends the old "platform" key beside the W3C ones.
warnings.filterwarnings("ignore", "platform is not a w3c capability")

INVOKE = """
const done = arguments[arguments.length - 1];
window.__QUARVEL__.invoke('get_app_language', {}).then(done, done);
"""
AT_ONCE = "arguments[arguments.length - 1](null);"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_open(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out")
        time.sleep(0.05)


def options_for(binary, name, args):
    options = Options()
    options.binary_location = str(binary)
    for arg in args:
        options.add_argument(arg)
    options.set_capability("browserName", name)
    return options


def start_session(url, options):
    started = time.monotonic()
    session = webdriver.Remote(command_executor=url, options=options)
    return session, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--display")
    args = parser.parse_args()
    if port_open(8001):
        sys.exit("port 8001 is in use: run alone or in a network namespace of its own")

    display, xvfb = open_display(args.display)
    home, env = user_env(display, GDK_BACKEND="x11")
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True,
                              env={**env, "QUARVEL_DEMO_HEALTH_DELAY_MS": "600000"})
    url = f"http://127.0.0.1:{port}"
    shell = options_for(BUILD / "quarvel", "Quarvel", ["--automation"])
    baseline = options_for(MINIBROWSER, "MiniBrowser", ["--automation"])
    try:
        wait(lambda: port_open(port))
        # One warm-up each: the first start pays for cold caches.
        for options in (shell, baseline):
            session, _ = start_session(url, options)
            session.quit()
            wait(lambda: not port_open(8001))
        starts = {"shell": [], "minibrowser": []}
        for _ in range(args.runs):
            for name, options in (("shell", shell), ("minibrowser", baseline)):
                session, seconds = start_session(url, options)
                starts[name].append(seconds)
                session.quit()
                wait(lambda: not port_open(8001))
        driver.terminate()
        driver.wait(10)

        # A shell whose server is ready, for the round trips.
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True, env=env)
        wait(lambda: port_open(port))
        session, _ = start_session(url, shell)
        WebDriverWait(session, 30).until(
            lambda s: len(s.window_handles) == 1 and s.current_url == "http://localhost:8001/")
        trips = {"bridge": [], "driver": []}
        for _ in range(10):
            session.execute_async_script(INVOKE)
        for _ in range(args.calls):
            for name, script in (("bridge", INVOKE), ("driver", AT_ONCE)):
                started = time.perf_counter()
                session.execute_async_script(script)
                trips[name].append(time.perf_counter() - started)
        session.quit()

        ratios = [a / b for a, b in zip(starts["shell"], starts["minibrowser"])]
        print(f"session start (new-session request -> session), {args.runs} pairs")
        print(f"  shell        {figures(starts['shell'], 's', digits=2)}")
        print(f"  MiniBrowser  {figures(starts['minibrowser'], 's', digits=2)}")
        print(f"  ratio        median {statistics.median(ratios):.2f}x")
        print(f"execute_async_script round trip in the main window, {args.calls} calls each, alternating")
        print(f"  get_app_language through the bridge  {figures(trips['bridge'], 'ms', 1000, digits=2)}")
        print(f"  script answering at once             {figures(trips['driver'], 'ms', 1000, digits=2)}")
        added = statistics.median(trips["bridge"]) - statistics.median(trips["driver"])
        print(f"  the bridge adds                      median {added * 1000:.2f} ms")
    finally:
        os.killpg(driver.pid, 9)
        driver.wait()
        shutil.rmtree(home, ignore_errors=True)
        if xvfb:
            xvfb.terminate()


if __name__ == "__main__":
    sys.exit(main())
