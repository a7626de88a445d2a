"""A scriptable stand-in analysis server for end-to-end tests.

`install_fake_server(app_dir)` puts a small Python program where the shell
looks for its server. The program listens on port 8001 and appends one JSON
line per event to the file named by FAKE_SERVER_LOG: its start (pid, working
folder, arguments, the token variables it inherited) and every request it
receives. Its behaviour comes from its environment, which it inherits from
the shell:

  FAKE_SERVER_HEALTH_DELAY_MS  "/health" answers 503 until then (default 0)
  FAKE_SERVER_SHUTDOWN         "exit" (default): answer, then exit;
                               "ignore": answer and keep running
"""

import json
import os
import socket
import time
from pathlib import Path

import conftest

PORT = 8001


def server_names():
    """The two executable names the shell looks for, for this build."""
    built = sorted(conftest.TRIPLE_BACKENDS.glob("quarvel_backend-*"))
    assert built, f"no demo server in {conftest.TRIPLE_BACKENDS}: build first"
    return built[0].name, "quarvel_backend"


FAKE_SERVER = r'''#!/usr/bin/python3
import json, os, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = os.environ["FAKE_SERVER_LOG"]
STARTED = time.monotonic()
DELAY = int(os.environ.get("FAKE_SERVER_HEALTH_DELAY_MS", "0")) / 1000
ON_SHUTDOWN = os.environ.get("FAKE_SERVER_SHUTDOWN", "exit")
lock = threading.Lock()


def record(**entry):
    entry["at"] = time.monotonic()
    with lock, open(LOG, "a") as log:
        log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        if self.path == "/health":
            status = 200 if time.monotonic() - STARTED >= DELAY else 503
            record(method="GET", path=self.path, headers=dict(self.headers), status=status)
            self.answer(status, '{"status": "%s"}' % ("ok" if status == 200 else "starting"))
        else:
            record(method="GET", path=self.path, headers=dict(self.headers), status=200)
            self.answer(200, "<!DOCTYPE html><title>Fake analysis server</title><p>%s</p>" % self.path,
                        "text/html")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        record(method="POST", path=self.path, headers=dict(self.headers), body=body, status=200)
        self.answer(200, '{"status": "stopping"}')
        if self.path == "/api/shutdown" and ON_SHUTDOWN == "exit":
            record(event="exit")
            os._exit(0)


class Server(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


names = [k for k in os.environ if k.lower() == "quarvel_security_token"]
record(event="start", pid=os.getpid(), cwd=os.getcwd(), argv=sys.argv,
       token=os.environ.get("QUARVEL_SECURITY_TOKEN"), token_names=names)
try:
    server = Server(("127.0.0.1", 8001), Handler)
except OSError as error:
    record(event="bind-failed", error=str(error))
    sys.exit(1)
server.serve_forever()
'''


def install_fake_server(app_dir, relative=None):
    """Writes the fake server into the app folder; by default where a
    packaged build puts it: binaries/backend/<target name>."""
    relative = relative or Path("binaries") / "backend" / server_names()[0]
    path = Path(app_dir) / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(FAKE_SERVER)
    path.chmod(0o755)
    return path


def read_log(path):
    path = Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def wait_for_entry(path, predicate, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in read_log(path):
            if predicate(entry):
                return entry
        time.sleep(0.02)
    raise AssertionError(f"no matching entry in {path}: {read_log(path)!r}")


def port_in_use(port=PORT):
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as probe:
                probe.settimeout(0.5)
                if probe.connect_ex((host, port)) == 0:
                    return True
        except OSError:
            pass
    return False


def wait_port_free(timeout=15):
    """Port 8001 is the machine's: wait until no earlier server holds it."""
    deadline = time.monotonic() + timeout
    while port_in_use():
        if time.monotonic() > deadline:
            raise AssertionError("port 8001 is still in use by another process")
        time.sleep(0.1)


def process_alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
