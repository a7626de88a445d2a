"""Helpers for the menu tests: a small analysis-server stand-in whose pages
define the page-side globals that menu scripts call and report every call
back to it, and a way to choose menu items in the real window.

The stand-in is a Python script placed beside the shell as its server
executable. Each page records a call with a synchronous request, so the calls
reach the server in the order the page made them; the server appends them to
calls.txt beside itself, one "<page path> <call>" line each.
"""

import json
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

from Xlib import X, display as xdisplay

SERVER_NAME = "quarvel_backend"

SERVER_SCRIPT = r'''#!/usr/bin/python3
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

# Every page reports its calls; the handler objects answer any method name.
PAGE_SCRIPT = r'''
function record(call) {
  const request = new XMLHttpRequest();
  request.open("POST", "/record", false);
  request.send(location.pathname + " " + call);
}
function recorder(object) {
  return new Proxy({}, {
    get: (target, name) => typeof name === "string" ? () => record(object + "." + name) : undefined,
  });
}
window.menuHandlers = recorder("menuHandlers");
window.userMenuHandlers = recorder("userMenuHandlers");
window.standardsMenuHandlers = recorder("standardsMenuHandlers");
window.showNotification = (text, level) => record("showNotification " + text + " | " + level);
'''

MAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Main page</title></head>
<body>
<input id="source" value="moved by the menu 7319">
<input id="target" value="">
<script>
%s
window.projectMenu = {
  hasProject: false,
  showNewProjectModal: () => record("projectMenu.showNewProjectModal"),
  closeProject: () => { record("projectMenu.closeProject"); return Promise.resolve(); },
  exportProject: () => record("projectMenu.exportProject"),
  init: () => record("projectMenu.init"),
};
const source = document.getElementById("source");
const target = document.getElementById("target");
// Copy from the first field, then paste into the second one.
document.addEventListener("copy", () => {
  record("copy");
  setTimeout(() => target.focus(), 0);
});
target.addEventListener("input", () => record("target=" + target.value));
window.addEventListener("load", () => {
  source.focus();
  source.select();
  record("loaded");
});
</script>
</body></html>
""" % PAGE_SCRIPT

# Records the keystrokes of the four edit chords, and what each did to the
# field and the clipboard. Once something was copied, only "beta" stays
# selected, so that a cut after it puts something else on the clipboard.
EDIT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Edit page</title></head>
<body>
<textarea id="field">alpha beta</textarea>
<script>
%s
const field = document.getElementById("field");
const chord = ["Control", "a", "c", "x", "v"];
let copied = false;
for (const type of ["keydown", "keyup"]) {
  document.addEventListener(type, (e) => {
    if (!chord.includes(e.key)) return;
    record(JSON.stringify({type, key: e.key, code: e.code, ctrl: e.ctrlKey, target: e.target.id}));
    // By the release of Control the chord has done all it does.
    if (type === "keyup" && e.key === "Control") {
      setTimeout(() => {
        record(JSON.stringify({value: field.value, selection: [field.selectionStart, field.selectionEnd]}));
        if (copied) field.setSelectionRange(6, 10);
        copied = false;
      }, 0);
    }
  });
}
document.addEventListener("copy", () => {
  record(JSON.stringify({event: "copy"}));
  copied = true;
});
document.addEventListener("cut", () => record(JSON.stringify({event: "cut"})));
document.addEventListener("paste", (e) => record(JSON.stringify({
  event: "paste", data: e.clipboardData.getData("text/plain")})));
window.addEventListener("load", () => {
  field.focus();
  field.setSelectionRange(10, 10);
  record("loaded");
});
</script>
</body></html>
""" % PAGE_SCRIPT

# The workflow page has no project controller.
ADVANCED_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Advanced analysis</title></head>
<body><p>Workflow editor</p>
<script>
%s
window.addEventListener("load", () => record("loaded"));
</script>
</body></html>
""" % PAGE_SCRIPT


def port_taken(port=8001):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class PageServer:
    """The stand-in's files in an app folder, and what it recorded."""

    def __init__(self, app_dir, main_page=MAIN_PAGE):
        # Another server there would answer the shell in the stand-in's place.
        if port_taken():
            raise AssertionError("port 8001 is already in use by another process")
        self.folder = Path(app_dir) / "binaries" / "backend"
        self.folder.mkdir(parents=True, exist_ok=True)
        script = self.folder / SERVER_NAME
        script.write_text(SERVER_SCRIPT)
        script.chmod(0o755)
        (self.folder / "main.html").write_text(main_page, encoding="utf-8")
        (self.folder / "advanced.html").write_text(ADVANCED_PAGE, encoding="utf-8")
        self.calls_file = self.folder / "calls.txt"

    def calls(self):
        try:
            return self.calls_file.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def wait_for_call(self, call, after=0, timeout=10):
        """Waits for the line `call` among the calls from index `after` on;
        returns its index."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            calls = self.calls()
            for i in range(after, len(calls)):
                if calls[i] == call:
                    return i
            time.sleep(0.05)
        raise AssertionError(f"the page did not record {call!r}; calls: {self.calls()!r}")

    def pid(self):
        try:
            return int((self.folder / "server.pid").read_text())
        except (FileNotFoundError, ValueError):
            return None

    def alive(self):
        pid = self.pid()
        if pid is None:
            return False
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        # A zombie is not a running server.
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, IndexError):
            return False
        return state != "Z"

    def stop(self):
        """Ends the stand-in if it is still running (it outlives `quit`)."""
        pid = self.pid()
        if pid is not None and self.alive():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            deadline = time.monotonic() + 5
            while self.alive() and time.monotonic() < deadline:
                time.sleep(0.05)


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def clipboard_text(display_name, timeout=5):
    """The text on the CLIPBOARD selection, read as another program reads
    it: asked of the selection's owner."""
    conn = xdisplay.Display(display_name)
    try:
        window = conn.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        into = conn.intern_atom("QUARVEL_TEST_CLIPBOARD")
        window.convert_selection(conn.intern_atom("CLIPBOARD"), conn.intern_atom("UTF8_STRING"),
                                 into, X.CurrentTime)
        conn.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while conn.pending_events():
                event = conn.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = window.get_full_property(into, X.AnyPropertyType)
                    return value.value.decode() if value else None
            time.sleep(0.02)
        raise AssertionError("the clipboard's owner did not answer")
    finally:
        conn.close()


def write_language(env, language):
    """Writes the user's preference file in the isolated per-user folder."""
    path = Path(env["XDG_CONFIG_HOME"]) / "Quarvel" / "config.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"language": language}, ensure_ascii=False), encoding="utf-8")
    return path


def choose(env, bar, menu, item):
    """Chooses `item` of the top-level menu `menu` with the keyboard, as a
    user would: F10 opens the first menu, Right moves along the bar, Down
    steps through the entries that can be selected (separators are skipped)
    and Return chooses. `bar` is the bar as read by `A11yBus.frames`."""
    titles = [m["name"] for m in bar]
    entries = [e["name"] for e in bar[titles.index(menu)]["entries"] if e["role"] != "separator"]
    keys = ["F10"] + ["Right"] * titles.index(menu) + ["Down"] * (entries.index(item) + 1) + ["Return"]
    xdotool(env, "key", "--delay", "80", *keys)
