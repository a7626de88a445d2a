#!/usr/bin/python3
"""A scripted stand-in for the analysis server (see support/servers.py).

Orders come from fake_server.json beside this file:
  behaviour: "crash"        dies by SIGABRT after `delay` seconds, never listening
             "silent"       never listens
             "bind-or-exit" exits with status 1 when the port is taken, else serves
             "ready-once"   stops listening on the first /health, answers it with 200,
                            then exits
             "unready"      serves as "serve", but /health answers 503, always
             "serve"        serves /health, /api/shutdown (then exits), the page
                            at / running `script`, /report, and /gate (200 once
                            the test has made the file gate-<name> beside this
                            one, 204 before; the page's `gate(name)` waits for it)
  delay, lifetime (seconds), script (JavaScript for the page at /),
  page_delay (seconds before the page at / is answered).
  bind_delay (seconds): wait before listening; ipv4_only: never listen on ::1.
  children: when the page at / is first asked for (the shell has proven the
            server by then), start three `sleep 60`: one in its process
            group, one in a session of its own, and one whose parent, in a
            session of its own, leaves at once; that one keeps the listening
            sockets.
  GET /redirect?to=URL answers 302 to URL.
  GET /file?size=N&fill=TEXT: N bytes of TEXT repeated; with name=NAME, as an
  attachment of that name; with drop=K, K bytes of a promised N, then the
  connection closed; with hold=NAME&at=K, K bytes and the rest once the
  gate NAME is open. GET /set-cookie?value=V sets the cookie `server` to V for a day.
  Each request's event notes the Cookie header it carried.
Events go to events.jsonl beside this file.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ORDERS = json.load(open(os.path.join(HERE, "fake_server.json")))
LOCK = threading.Lock()


def note(event, **fields):
    with LOCK, open(os.path.join(HERE, "events.jsonl"), "a") as out:
        out.write(json.dumps({"event": event, **fields}) + "\n")
        out.flush()


token = os.environ.get("QUARVEL_SECURITY_TOKEN", "")
note("started", pid=os.getpid(), cwd=os.getcwd(), token_length=len(token), argv=sys.argv[1:])
# Never outlive a test by long, whatever happens to the shell.
threading.Timer(ORDERS.get("lifetime", 40), lambda: os._exit(3)).start()

behaviour = ORDERS["behaviour"]
if behaviour == "crash":
    time.sleep(ORDERS.get("delay", 0))
    note("crashing")
    signal.signal(signal.SIGABRT, signal.SIG_DFL)
    os.abort()
if behaviour == "silent":
    while True:
        time.sleep(1)

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>fake</title></head><body>
<p id="state">loading</p><script>
const report = (name, value) => fetch('/report?name=' + name, {method: 'POST', body: JSON.stringify(value)});
const settle = (p) => Promise.resolve().then(() => p).then((v) => ({ok: v}), (e) => ({err: String(e)}));
// A poll cut short is asked again: a navigation of the top, even one the
// shell refuses at its response, stops the page's loads while it is pending.
const gate = async (name) => {
  const poll = () => fetch('/gate?name=' + name).then((r) => r.status, () => 0);
  while ((await poll()) !== 200) await new Promise((r) => setTimeout(r, 50));
};
const bridge = () => new Promise((resolve) => {
  let tries = 0;
  const look = () => window.__QUARVEL__ || ++tries > 100 ? resolve(window.__QUARVEL__) : setTimeout(look, 50);
  look();
});
(async () => {
%s
})().catch((e) => report('exception', String(e)));
</script></body></html>"""


def start_children():
    pids = {"worker": subprocess.Popen(["sleep", "60"]).pid,
            "session": subprocess.Popen(["sleep", "60"], start_new_session=True).pid}
    read, write = os.pipe()
    middle = os.fork()
    if middle == 0:
        os.setsid()
        grandchild = os.fork()
        if grandchild == 0:
            for server in servers:
                os.set_inheritable(server.socket.fileno(), True)
            os.execvp("sleep", ["sleep", "60"])
        os.write(write, str(grandchild).encode())
        os._exit(0)
    os.waitpid(middle, 0)
    pids["grandchild"] = int(os.read(read, 32))
    note("children", **pids)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _send(self, status, body=b"", kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        note("request", method="GET", path=self.path, host=self.headers.get("Host"),
             cache=self.headers.get("Cache-Control"), cookie=self.headers.get("Cookie"))
        path, _, query = self.path.partition("?")
        query = dict(urllib.parse.parse_qsl(query))
        if path == "/health":
            if behaviour == "ready-once":
                # Stops listening, answers this request, and leaves.
                for server in servers:
                    server.socket.shutdown(socket.SHUT_RDWR)
            if behaviour == "unready":
                self._send(503, b'{"status":"starting"}', "application/json")
                return
            self._send(200, b'{"status":"ok"}', "application/json")
            if behaviour == "ready-once":
                note("exiting")
                time.sleep(1)
                os._exit(0)
        elif path == "/gate":
            name = os.path.basename(self.path.partition("name=")[2])
            self._send(200 if os.path.exists(os.path.join(HERE, "gate-" + name)) else 204)
        elif path == "/redirect":
            target = self.path.partition("to=")[2]
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(target))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/file":
            self._file(query)
        elif path == "/set-cookie":
            self.send_response(200)
            self.send_header("Set-Cookie", f"server={query.get('value', '')}; Max-Age=86400; Path=/")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path in ("/", "/probe"):
            if path == "/":
                time.sleep(ORDERS.get("page_delay", 0))
                with LOCK:
                    first = ORDERS.pop("children", False)
                if first:
                    start_children()
            self._send(200, (PAGE % ORDERS.get("script", "")).encode(), "text/html; charset=utf-8")
        else:
            self._send(404)

    def _file(self, query):
        size = int(query.get("size", "0"))
        fill = query.get("fill", "x").encode() or b"x"
        body = (fill * (size // len(fill) + 1))[:size]
        self.send_response(200)
        self.send_header("Content-Type", query.get("type", "text/csv"))
        if "name" in query:
            self.send_header("Content-Disposition", f'attachment; filename="{query["name"]}"')
        self.send_header("Content-Length", str(size))
        self.end_headers()
        cut = int(query.get("drop", query.get("at", size)))
        self.wfile.write(body[:cut])
        self.wfile.flush()
        if "drop" in query:
            note("dropped", path=self.path)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "hold" in query:
            note("holding", path=self.path)
            while not os.path.exists(os.path.join(HERE, "gate-" + os.path.basename(query["hold"]))):
                time.sleep(0.05)
        self.wfile.write(body[cut:])
        self.wfile.flush()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        note("request", method="POST", path=self.path, host=self.headers.get("Host"))
        if self.path.startswith("/report"):
            name = self.path.partition("name=")[2]
            note("report", name=name, value=json.loads(body) if body else None)
            self._send(200, b"ok")
        elif self.path == "/api/shutdown":
            self._send(200, b'{"status":"stopping"}', "application/json")
            note("exiting")
            os._exit(0)
        else:
            self._send(404)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def bind(family, address):
    server = Server.__new__(Server)
    server.address_family = family
    Server.__init__(server, (address, 8001), Handler)
    return server


time.sleep(ORDERS.get("bind_delay", 0))
try:
    servers = [bind(socket.AF_INET, "127.0.0.1")]
except OSError as error:
    note("bind-failed", error=str(error))
    sys.exit(1)
try:
    if not ORDERS.get("ipv4_only"):
        servers.append(bind(socket.AF_INET6, "::1"))
except OSError:
    pass  # no IPv6 loopback here, or taken
note("listening")
for extra in servers[1:]:
    threading.Thread(target=extra.serve_forever, daemon=True).start()
servers[0].serve_forever()
