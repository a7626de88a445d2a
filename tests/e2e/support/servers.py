"""Stand-ins for the analysis server, placed where the shell looks for its
server executable, and another program holding a port.

- `FakeServer`: tests/e2e/fake_server.py under the server's name, its
  orders in fake_server.json beside it (crash, stay silent, serve a page
  that runs a test's script and reports to it...); what happens to it goes
  to events.jsonl. `page_server` and `report` are the page-script side.
- `install_logging_server`: a server whose behaviour comes from its
  environment and that logs its start and every request to FAKE_SERVER_LOG.
- `RecordingServer`: serves a test's pages and notes every call they record,
  in order (the menu tests).
- `PortTaker`: this test process listening on a port, as another program.

Each listens on the loopback only; the scripted ones end by themselves
after at most `lifetime` seconds, so a failed test leaves nothing behind
for long.
"""

import json
import os
import shutil
import signal
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from .network import PORT, port_in_use
from .processes import process_alive
from .shell import TRIPLE_BACKENDS
from .waiting import until

E2E = Path(__file__).resolve().parents[1]


def server_names():
    """The two executable names the shell looks for, for this build: the
    target-named one first, then the legacy one."""
    built = sorted(p.name for p in TRIPLE_BACKENDS.glob("quarvel_backend-*"))
    named = built[0] if built else "quarvel_backend-" + os.uname().machine + "-unknown-linux-gnu"
    return named, "quarvel_backend"


class FakeServer:
    """A scripted stand-in server installed in an app folder."""

    def __init__(self, app_dir, behaviour, **orders):
        self.folder = Path(app_dir) / "binaries" / "backend"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.executable = self.folder / server_names()[0]
        shutil.copy2(E2E / "fake_server.py", self.executable)
        self.executable.chmod(0o755)
        (self.folder / "fake_server.json").write_text(json.dumps({"behaviour": behaviour, **orders}))
        self.events_file = self.folder / "events.jsonl"

    def events(self, kind=None):
        if not self.events_file.exists():
            return []
        found = [json.loads(line) for line in self.events_file.read_text().splitlines() if line]
        return [e for e in found if kind is None or e["event"] == kind]

    def wait_for(self, kind, timeout=15, count=1):
        """The `count`th event of that kind, once it has happened."""
        found = until(lambda: self.events(kind)[count - 1:], timeout,
                      message=lambda: f"the fake server never reported {kind!r}; events: {self.events()}")
        return found[0]

    def open_gate(self, name):
        """Lets the page's `await gate(name)` go on."""
        (self.folder / f"gate-{name}").touch()

    @property
    def pid(self):
        return self.wait_for("started")["pid"]


# Shared by the page scripts of `page_server`: helpers to reach the bridge
# and report.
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
    """The value the page reported under `name`; fails at once when the
    page reported an exception."""
    def reported():
        for event in server.events("report"):
            if event["name"] == name:
                return [event["value"]]
        exceptions = [e["value"] for e in server.events("report") if e["name"] == "exception"]
        if exceptions:
            raise AssertionError(f"the page failed: {exceptions}")
        return None
    [value] = until(reported, timeout,
                    message=lambda: f"the page never reported {name!r}; events: {server.events()}")
    return value


LOGGING_SERVER = r'''#!/usr/bin/python3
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


def install_logging_server(app_dir, relative=None):
    """Writes a stand-in server into the app folder; by default where a
    packaged build puts it: binaries/backend/<target name>. It listens on
    port 8001 and appends one JSON line per event to the file named by
    FAKE_SERVER_LOG: its start (pid, working folder, arguments, the token
    variables it inherited) and every request it receives. Its behaviour
    comes from its environment, which it inherits from the shell:

      FAKE_SERVER_HEALTH_DELAY_MS  "/health" answers 503 until then (default 0)
      FAKE_SERVER_SHUTDOWN         "exit" (default): answer, then exit;
                                   "ignore": answer and keep running
    """
    relative = relative or Path("binaries") / "backend" / server_names()[0]
    path = Path(app_dir) / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(LOGGING_SERVER)
    path.chmod(0o755)
    return path


def read_log(path):
    path = Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def wait_for_entry(path, predicate, timeout=15):
    """The first entry of the log that satisfies `predicate`, once there is one."""
    def entry():
        return next((e for e in read_log(path) if predicate(e)), None)
    return until(entry, timeout, interval=0.02, message=lambda: f"no matching entry in {path}: {read_log(path)!r}")


RECORDING_SERVER = r'''#!/usr/bin/python3
import os, sys, threading, socket
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = {"/": "main.html", "/advanced_analysis": "advanced.html"}
lock = threading.Lock()

with open(os.path.join(HERE, "server.pid"), "w") as f:
    f.write(str(os.getpid()))

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/health":
            return self.answer(200, b"ok")
        if path in PAGES:
            with open(os.path.join(HERE, PAGES[path]), "rb") as f:
                return self.answer(200, f.read(), "text/html; charset=utf-8")
        self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path in ("/record", "/api/shutdown"):
            line = body if self.path == "/record" else b"server /api/shutdown"
            with lock, open(os.path.join(HERE, "calls.txt"), "ab") as f:
                f.write(line.replace(b"\n", b" ") + b"\n")
            return self.answer(204 if self.path == "/record" else 200)
        self.answer(404)

class V6Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6

servers = [ThreadingHTTPServer(("127.0.0.1", 8001), Handler)]
try:
    servers.append(V6Server(("::1", 8001), Handler))
except OSError:
    pass
for server in servers[1:]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
servers[0].serve_forever()
'''


class RecordingServer:
    """A stand-in placed beside the shell under the legacy server name: it
    serves `main_page` at / and `advanced_page` at /advanced_analysis and
    appends each body POSTed to /record to calls.txt beside itself, one line
    each (a page records a call with a synchronous request, so the calls
    arrive in the order the page made them); a shutdown request is noted
    as "server /api/shutdown"."""

    def __init__(self, app_dir, main_page, advanced_page):
        # Another server there would answer the shell in the stand-in's place.
        if port_in_use():
            raise AssertionError("port 8001 is already in use by another process")
        self.folder = Path(app_dir) / "binaries" / "backend"
        self.folder.mkdir(parents=True, exist_ok=True)
        script = self.folder / server_names()[1]
        script.write_text(RECORDING_SERVER)
        script.chmod(0o755)
        (self.folder / "main.html").write_text(main_page, encoding="utf-8")
        (self.folder / "advanced.html").write_text(advanced_page, encoding="utf-8")
        self.calls_file = self.folder / "calls.txt"

    def calls(self):
        try:
            return self.calls_file.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def wait_for_call(self, call, after=0, timeout=10):
        """Waits for the line `call` among the calls from index `after` on;
        returns its index."""
        def found():
            calls = self.calls()
            return [i for i in range(after, len(calls)) if calls[i] == call]
        return until(found, timeout,
                     message=lambda: f"the page did not record {call!r}; calls: {self.calls()!r}")[0]

    def pid(self):
        try:
            return int((self.folder / "server.pid").read_text())
        except (FileNotFoundError, ValueError):
            return None

    def alive(self):
        pid = self.pid()
        return pid is not None and process_alive(pid)

    def stop(self):
        """Ends the stand-in if it is still running (it outlives `quit`)."""
        pid = self.pid()
        if pid is not None and self.alive():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            until(lambda: not self.alive(), timeout=5, raises=False)


# Served by another program: a page that tries the bridge and, through it,
# a private file, then reports to that program.
TAKER_PAGE = """<!doctype html><html><body><script>
(async () => {
  const q = window.__QUARVEL__;
  const r = {hasBridge: !!q, url: location.href};
  if (q) r.read = await q.invoke('read_text_file', {path: SECRET}).then((v) => v, (e) => 'refused: ' + e);
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
})();
</script></body></html>"""


class PortTaker:
    """This test process listening on `address`:`port`, as another program
    would (or only bound there, until `listen`, when made not listening): it
    answers every GET with 200 and a page that probes the bridge (or, given
    `script`, that script for whatever asks), and notes the requests and the
    page's reports."""

    def __init__(self, address="127.0.0.1", port=PORT, secret="/nonexistent", listening=True, script=None):
        self.requests, self.reports = [], []
        taker = self
        page = TAKER_PAGE.replace("SECRET", json.dumps(str(secret))).encode()
        kind = "text/html; charset=utf-8"
        if script is not None:
            page, kind = script.encode(), "text/javascript"

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                taker.requests.append(("GET", self.path))
                body = b'{"status":"ok"}' if self.path == "/health" else page
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                taker.requests.append(("POST", self.path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path == "/report":
                    taker.reports.append(json.loads(body or b"null"))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
            # Bound to listen later, it keeps others out as a squatter would.
            allow_reuse_address = listening
            daemon_threads = True

            def server_bind(self):
                if address == "::":  # the IPv6 wildcard alone, leaving IPv4 to others
                    self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                super().server_bind()

        self.httpd = Server((address, port), Handler, bind_and_activate=False)
        self.httpd.server_bind()
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        if listening:
            self.listen()

    def listen(self):
        """Listens where it is bound (at once, unless made not listening)."""
        self.httpd.server_activate()
        self.thread.start()

    @property
    def described(self):
        """How the shell names this program: its process id and executable."""
        return f"le processus {os.getpid()} ({Path(os.readlink('/proc/self/exe')).name})"

    def close(self):
        if self.thread.is_alive():
            self.httpd.shutdown()
        self.httpd.server_close()
