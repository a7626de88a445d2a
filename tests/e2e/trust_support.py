"""Helpers of the trust tests: another program on a port of the loopback,
the processes of a server, and the windows of a shell we did not start."""

import json
import os
import platform
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from conftest import windows_of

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
    would: it answers every GET with 200 and a page that probes the bridge
    (or, given `script`, that script for whatever asks), and notes the
    requests and the page's reports."""

    def __init__(self, address="127.0.0.1", port=8001, secret="/nonexistent", listening=True, script=None):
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


def held_text(described):
    return f"Le port 8001 est occupé par {described}"


def bound_held_text(described):
    """How the shell names a program bound to the port without listening:
    by its process where the kernel lists such sockets (Linux 6.8 on), as
    another program where only a bind it refuses shows it."""
    listed = tuple(int(part) for part in platform.release().split("-")[0].split(".")[:2]) >= (6, 8)
    return held_text(described if listed else "un autre programme")


# Starts the program named after it with `message` as the handover a
# relaunch passes: a pipe it inherits, named in QUARVEL_INHERITED_FD.
HANDING_OVER = """
import os, sys
read, write = os.pipe()
os.write(write, sys.argv[1].encode())
os.close(write)
os.set_inheritable(read, True)
os.environ["QUARVEL_INHERITED_FD"] = str(read)
os.execv(sys.argv[2], sys.argv[2:])
"""


def handing_over(message):
    """Arguments that start the shell as a relaunch handing it `message`."""
    return ["/usr/bin/python3", "-c", HANDING_OVER, message]


def launch_failed(run, cause, timeout=30):
    """Waits for the launch failure's lines naming `cause`."""
    escaped = cause.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")
    run.wait_for_line(rf"^Erreur au lancement de FastAPI: {escaped}$", timeout=timeout, stream="stderr")
    assert f"[ERREUR] {cause}" in run.stderr_lines()


def processes_of(executable):
    """The running processes started from `executable`."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def parent_of(pid):
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat.rsplit(")", 1)[1].split()[1])


def refused(address, port=8001):
    """Whether a connection to the address is refused at once."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with socket.socket(family) as probe:
        probe.settimeout(2)
        try:
            probe.connect((address, port))
        except ConnectionRefusedError:
            return True
    return False


def wait_for_mapped(conn, pid, label, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        w = windows_of(conn, pid).get(label)
        if w is not None and w.mapped:
            return w
        time.sleep(0.1)
    raise AssertionError(f"no mapped {label!r} window of process {pid}")


def wait_for_exit_of(pid, timeout=20):
    """Waits until a process that is not our child has gone."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text(errors="replace")
        except (FileNotFoundError, ProcessLookupError):  # the second: reaped between open and read
            return True
        if stat.rsplit(")", 1)[1].split()[0] in ("Z", "X"):
            return True
        time.sleep(0.05)
    return False
