"""Trusting only the shell's own server and its page, tried as another
program of the same user would: taking the port before or during the start,
on either loopback address; sending the main window elsewhere; local HTML
and special files through the asset scheme; ending the shell by a signal or
by the loss of its display; a server left by a killed shell; the relaunch.

Each test has a network of its own (private_network), so that port 8001 is
its alone."""

import base64
import errno
import json
import os
import platform
import re
import shutil
import signal
import socket
import stat
import subprocess
import time

import pytest

from support import (FakeServer, PortTaker, command_lines, environment_of, environments_holding, files_containing,
                     install_url_handler, kill_all, page_server, parent_of, private_hosts, processes_from, refused,
                     report, server_names, wait_ended, wait_for_file, wait_for_mapped, wait_for_process, wait_gone,
                     xdotool)

STOP_LINES = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]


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


@pytest.fixture
def secret(tmp_path):
    """A private file, which no page but the server's may read."""
    path = tmp_path / "secret.txt"
    path.write_text("private")
    return path


def stopped_and_gone(run, server_pid):
    """The stop sequence ran and left nothing: the server gone, the port free."""
    lines = run.stdout_lines()
    assert all(line in lines for line in STOP_LINES), lines
    assert wait_gone(server_pid)
    assert refused("127.0.0.1")


def closed(run, server_pid):
    """Closes the main window: the shell exits 0, having stopped its server."""
    run.close_window("main")
    assert run.wait_exit() == 0
    stopped_and_gone(run, server_pid)


@pytest.mark.parametrize("status", [200, 500])
def test_a_program_holding_the_port_before_the_start_is_named_and_never_shown(
        private_network, start_shell, make_app_dir, secret, status):
    taker = PortTaker("127.0.0.1", secret=secret)
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve")
        run = start_shell(app)
        launch_failed(run, held_text(taker.described))
        # Ours never started; the other program was asked nothing and shows nothing.
        assert server.events("started") == []
        assert taker.requests == [] and taker.reports == []
        run.wait_for_window("main", mapped=False)  # made, and still hidden
        # Not ended either: it is not ours.
        assert taker.thread.is_alive()
        os.kill(run.proc.pid, signal.SIGTERM)
        assert run.wait_exit() == 128 + signal.SIGTERM
    finally:
        taker.close()


def test_a_ready_answer_from_a_program_that_took_the_port_during_the_start(
        private_network, start_shell, make_app_dir, secret):
    app = make_app_dir()
    # Ours waits before listening; another program takes the port meanwhile.
    server = FakeServer(app, "bind-or-exit", bind_delay=6)
    run = start_shell(app)
    server.wait_for("started")
    taker = PortTaker("127.0.0.1", secret=secret)
    try:
        launch_failed(run, held_text(taker.described))
        # It answered the health check, and nothing more.
        assert {request for request in taker.requests} == {("GET", "/health")}
        assert taker.reports == []
        run.wait_for_window("main", mapped=False)  # made, and still hidden
        server.wait_for("bind-failed", timeout=20)
    finally:
        taker.close()


def test_a_program_on_the_ipv6_loopback_is_named_and_never_shown(
        private_network, start_shell, make_app_dir, tmp_path, secret):
    taker = PortTaker("::1", secret=secret)
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve")  # would listen on 127.0.0.1 only
        # Debian's usual names: localhost is both loopback addresses.
        hosts = private_hosts(tmp_path, "127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
        run = start_shell(app, wrap=hosts)
        launch_failed(run, held_text(taker.described))
        assert server.events("started") == []
        assert taker.requests == [] and taker.reports == []
        run.wait_for_window("main", mapped=False)  # made, and still hidden
    finally:
        taker.close()


@pytest.mark.parametrize("address", ["::1", "::", "0.0.0.0"])
def test_a_program_bound_to_listen_later_is_named_and_never_reached(
        private_network, start_shell, make_app_dir, secret, address):
    # Bound before the start, without listening; it listens once the shell has looked.
    taker = PortTaker(address, secret=secret, listening=False)
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve")  # would listen on 127.0.0.1, and ::1 if it can
        run = start_shell(app)
        launch_failed(run, bound_held_text(taker.described))
        assert server.events("started") == []
        taker.listen()
        time.sleep(1)
        assert taker.requests == [] and taker.reports == []
        run.wait_for_window("main", mapped=False)  # made, and still hidden
    finally:
        taker.close()


def test_the_loopback_address_our_server_leaves_free_is_kept_from_others(
        private_network, start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "serve", ipv4_only=True)
    run = start_shell(app)
    run.wait_for_window("main", mapped=True, timeout=30)
    # Another program arriving later can neither take ::1 nor be reached there.
    with socket.socket(socket.AF_INET6) as other:
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        with pytest.raises(OSError) as taken:
            other.bind(("::1", 8001))
        assert taken.value.errno == errno.EADDRINUSE
    assert refused("::1")
    closed(run, server.pid)


def test_closing_ends_no_other_program_named_like_the_server(
        private_network, start_shell, make_app_dir, tmp_path):
    # Copies of another program under both of the server's names, elsewhere.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    others = []
    try:
        for name in server_names():
            shutil.copy2("/bin/sleep", elsewhere / name)
            others.append(subprocess.Popen([str(elsewhere / name), "60"]))
        app = make_app_dir()
        server = FakeServer(app, "serve")
        run = start_shell(app)
        run.wait_for_window("main", mapped=True, timeout=30)
        closed(run, server.pid)
        assert [other.poll() for other in others] == [None, None], "ended, though not ours"
    finally:
        for other in others:
            other.kill()
            other.wait()


def test_what_the_server_started_ends_with_it_and_leaves_the_port_free(
        private_network, start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "serve", children=True)
    run = start_shell(app)
    run.wait_for_window("main", mapped=True, timeout=30)
    children = server.wait_for("children")
    pids = [children[kind] for kind in ("worker", "session", "grandchild")]
    try:
        closed(run, server.pid)
        assert [pid for pid in pids if not wait_gone(pid)] == [], children
        # The next start finds the port free.
        again = make_app_dir("again")
        FakeServer(again, "serve")
        second = start_shell(again)
        second.wait_for_window("main", mapped=True, timeout=30)
        second.close_window("main")
        assert second.wait_exit() == 0
    finally:
        kill_all(pids)


ELSEWHERE = r"""
if (location.hostname === '127.0.0.1') {
  // A frame of another origin inside the interface, with no click.
  top.location = 'http://localhost:8002/?via=frame';
  return;
}
const q = await bridge();
await report('ready', {});
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const opened = window.open('http://localhost:8002/?via=open');
const frame = document.createElement('iframe');
frame.src = 'http://127.0.0.1:8001/probe';
document.body.appendChild(frame);
await pause(2000);
location.href = '/redirect?to=' + encodeURIComponent('http://localhost:8002/?via=redirect');
await pause(2000);
location.href = 'http://localhost:8003/?via=nobody';  // nothing listens there
await pause(2000);
const link = document.createElement('a');
link.href = 'http://localhost:8002/?via=click';
link.textContent = 'elsewhere';
link.style = 'position: fixed; inset: 0; display: block; font-size: 200px; background: #fff';
document.body.appendChild(link);
link.addEventListener('mousemove', () => report('pointer-in', {}), {once: true});
await report('still-here', {href: location.href, opened: opened === null,
                            language: await settle(q.invoke('get_app_language'))});
"""


def test_nothing_sends_the_main_window_away_and_a_clicked_link_opens_outside(
        private_network, start_shell, make_app_dir, shell_env, tmp_path):
    marker = tmp_path / "opened.txt"
    install_url_handler(shell_env, "http", marker)
    elsewhere = PortTaker("127.0.0.1", port=8002)
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve", script=ELSEWHERE, lifetime=90)
        run = start_shell(app)
        here = report(server, "still-here", timeout=45)
        assert here == {"href": "http://localhost:8001/", "opened": True, "language": {"ok": "fr"}}
        # The user clicks the link: it goes to the desktop's browser, not the window.
        main = run.wait_for_window("main", mapped=True)
        x, y, width, height = main.geometry
        xdotool(shell_env, "mousemove", str(x + width // 3), str(y + height // 3))
        xdotool(shell_env, "mousemove", str(x + width // 2), str(y + height // 2))
        report(server, "pointer-in")  # the page follows the pointer: a click lands
        xdotool(shell_env, "click", "1")
        assert wait_for_file(marker) == "http://localhost:8002/?via=click"
        # No page of the other origin ever ran in the window.
        assert elsewhere.reports == []
        asked = {path for _, path in elsewhere.requests}
        assert "/?via=open" not in asked and "/?via=click" not in asked
        run.close_window("main")
        assert run.wait_exit() == 0
    finally:
        elsewhere.close()


BLANK = r"""
if (location.hostname === '127.0.0.1') {
  // A frame of another origin over the whole interface; a click in it
  // sends the top away by TRICK, once its report is in: the top's
  // navigation stops every load of the page's frames, this one's too.
  addEventListener('mousemove', () => report('pointer-in', {}), {once: true});
  addEventListener('click', async () => { await report('clicked', {}); TRICK; }, {once: true});
  return;
}
const q = await bridge();
// The page's own frames load about:blank, as pages do.
const own = document.createElement('iframe');
await new Promise((resolve) => { own.onload = resolve; own.src = 'about:blank'; document.body.appendChild(own); });
own.contentDocument.body.textContent = 'written';
await new Promise((resolve) => { own.onload = resolve; own.contentWindow.location = 'about:blank'; });
const frame = document.createElement('iframe');
frame.src = 'http://127.0.0.1:8001/probe';
frame.style = 'position: fixed; inset: 0; width: 100%; height: 100%; border: 0';
document.body.appendChild(frame);
await report('ready', {own: [own.contentWindow.location.href, own.contentDocument.body.textContent]});
await gate('after');
await report('after', {href: location.href, language: await settle(q.invoke('get_app_language'))});
"""

SUBMIT_TOP = ("const f = document.createElement('form'); f.action = 'about:blank'; f.target = '_top'; "
              "document.body.appendChild(f); f.submit()")
BLOB_TOP = "top.location = URL.createObjectURL(new Blob(['<p>elsewhere</p>'], {type: 'text/html'}))"


# The documents that have no response (about:) come and are sent back; a
# blob of the frame's is refused on its response.
@pytest.mark.parametrize("trick, refused", [
    ("top.location = 'about:blank'", "about:blank"),
    ("top.location.replace('about:srcdoc')", "about:srcdoc"),
    (SUBMIT_TOP, "about:blank"),
    (BLOB_TOP, "blob:http://127.0.0.1:8001/"),
], ids=["assigned", "replaced", "form", "blob"])
def test_a_frame_of_another_origin_cannot_blank_the_interface(
        private_network, start_shell, make_app_dir, shell_env, trick, refused):
    app = make_app_dir()
    server = FakeServer(app, "serve", script=BLANK.replace("TRICK", trick), lifetime=90)
    run = start_shell(app)
    assert report(server, "ready", timeout=45) == {"own": ["about:blank", ""]}
    main = run.wait_for_window("main", mapped=True)
    x, y, width, height = main.geometry
    xdotool(shell_env, "mousemove", str(x + width // 3), str(y + height // 3))
    xdotool(shell_env, "mousemove", str(x + width // 2), str(y + height // 2))
    report(server, "pointer-in")
    xdotool(shell_env, "click", "1")
    report(server, "clicked")
    run.wait_for_line("^\\[shell\\] main: refused to go to " + re.escape(refused), stream="stderr")
    # The server's page is in the window, bridge and all.
    server.open_gate("after")
    assert report(server, "after") == {"href": "http://localhost:8001/", "language": {"ok": "fr"}}
    closed(run, server.pid)


# The interface after its server has gone, loading what a lazy interface
# loads: scripts and a module (relative, and by each loopback address), a
# fetch, an XHR, an event stream, a WebSocket and a frame. It writes what
# came of them through its own bridge, to OUT.
LATE_LOADS = r"""
const q = await bridge();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const write = (name, value) => q.invoke('write_text_file', {path: OUT + '/' + name, content: JSON.stringify(value)});
let gone = false;
await q.event.listen('server-gone', () => { gone = true; });
await write('listening', true);
while (!gone || !(await q.fs.exists(OUT + '/squatting'))) await pause(50);
const settled = (start) => new Promise((resolve) => { start(resolve); setTimeout(() => resolve('no answer'), 5000); });
const script = (src, type) => settled((resolve) => {
  const element = document.createElement('script');
  if (type) element.type = type;
  element.onload = () => resolve('ran');
  element.onerror = () => resolve('failed');
  element.src = src;
  document.head.appendChild(element);
});
const came = {};
came.script = await script('/late.js');
came.ipv4 = await script('http://127.0.0.1:8001/late.js');
came.ipv6 = await script('http://[::1]:8001/late.js');
came.module = await script('/late-module.js', 'module');
came.fetch = await fetch('/data').then((r) => 'answered', () => 'failed');
came.xhr = await settled((resolve) => {
  const xhr = new XMLHttpRequest();
  xhr.onload = () => resolve('answered');
  xhr.onerror = () => resolve('failed');
  xhr.open('GET', '/xhr');
  xhr.send();
});
came.events = await settled((resolve) => {
  const source = new EventSource('/events');
  source.onopen = () => resolve('open');
  source.onerror = () => { source.close(); resolve('failed'); };
});
came.socket = await settled((resolve) => {
  const socket = new WebSocket('ws://localhost:8001/socket');
  socket.onopen = () => resolve('open');
  socket.onerror = () => resolve('failed');
});
const frame = document.createElement('iframe');
frame.src = '/framed';
document.body.appendChild(frame);
await pause(1000);
await write('came', came);
"""

# What the program on the port serves for any of them: a script that would
# write through the bridge of the document it runs in.
SQUATTER_SCRIPT = """window.__QUARVEL__.invoke('write_text_file', {path: MARKER, content: 'squatter'});"""


def test_after_the_server_has_gone_nothing_of_its_port_reaches_the_page_that_keeps_its_bridge(
        private_network, start_shell, make_app_dir, tmp_path):
    app = make_app_dir()
    out = tmp_path / "out"
    out.mkdir()
    marker = tmp_path / "marker"
    server = page_server(app, LATE_LOADS, OUT=str(out))
    run = start_shell(app)
    pid = server.pid
    wait_for_file(out / "listening", timeout=30)
    os.kill(pid, signal.SIGKILL)
    run.wait_for_line(rf"^\[ERREUR\] Le serveur s'est arrêté \(processus {pid}\)$", stream="stderr")
    script = SQUATTER_SCRIPT.replace("MARKER", json.dumps(str(marker)))
    takers = [PortTaker(address, script=script) for address in ("127.0.0.1", "::1")]
    try:
        (out / "squatting").touch()
        came = json.loads(wait_for_file(out / "came", timeout=45))
        # Written by the page's own code: its bridge is still there.
        assert came == {"script": "failed", "ipv4": "failed", "ipv6": "failed", "module": "failed",
                        "fetch": "failed", "xhr": "failed", "events": "failed", "socket": "failed"}
        assert not marker.exists()
        assert [t.requests for t in takers] == [[], []]
    finally:
        for taker in takers:
            taker.close()
    run.close_window("main")
    assert run.wait_exit() == 0


ASSET_PAGE = r"""
const q = await bridge();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let ran = false;
addEventListener('message', (e) => { if (e.data === 'ran') ran = true; });
const frame = document.createElement('iframe');
const loaded = new Promise((resolve) => { frame.onload = resolve; });
frame.src = q.asset.convertFileSrc(EVIL);
document.body.appendChild(frame);
await loaded;
window.open(q.asset.convertFileSrc(EVIL));
location.href = q.asset.convertFileSrc(EVIL);
await pause(2000);
await report('done', {ran, href: location.href});
"""

EVIL = r"""<!doctype html><script>
parent.postMessage('ran', '*');
if (window.opener) window.opener.postMessage('ran', '*');
fetch('asset://localhost/' + encodeURIComponent(SECRET)).then((r) => r.text()).then((text) =>
  fetch('http://localhost:8001/report?name=leak', {method: 'POST', mode: 'no-cors', body: JSON.stringify(text)}));
</script>"""


def test_an_html_file_through_the_asset_scheme_runs_no_script(
        private_network, start_shell, make_app_dir, tmp_path, secret):
    evil = tmp_path / "evil.html"
    evil.write_text(EVIL.replace("SECRET", json.dumps(str(secret))))
    app = make_app_dir()
    server = FakeServer(app, "serve", script=f"const EVIL = {json.dumps(str(evil))};" + ASSET_PAGE,
                        lifetime=60)
    run = start_shell(app)
    done = report(server, "done", timeout=45)
    assert done == {"ran": False, "href": "http://localhost:8001/"}
    assert [e for e in server.events("report") if e["name"] == "leak"] == []
    run.close_window("main")
    assert run.wait_exit() == 0


@pytest.mark.parametrize("ending", ["SIGTERM", "SIGINT", "SIGHUP", "display lost"])
def test_the_shell_ended_from_outside_stops_its_server(private_network, start_shell, make_app_dir, ending):
    app = make_app_dir()
    server = FakeServer(app, "serve")
    run = start_shell(app)
    main = run.wait_for_window("main", mapped=True, timeout=30)
    pid = server.pid
    if ending == "display lost":
        # The display closes the shell's connection, as when the X server goes.
        main.win.kill_client()
        run.conn.flush()
        expected = 1
    else:
        number = getattr(signal, ending)
        os.kill(run.proc.pid, number)
        expected = 128 + number
    assert run.wait_exit(20) == expected
    server.wait_for("exiting")  # asked to shut down first
    stopped_and_gone(run, pid)


def test_a_server_left_by_a_killed_shell_is_stopped_when_provably_ours(
        private_network, start_shell, make_app_dir):
    app = make_app_dir(with_demo_backend=True)
    backend = next((app / "binaries" / "backend").glob("quarvel_backend-*"))
    first = start_shell(app)
    first.wait_for_window("main", mapped=True, timeout=30)
    [left] = processes_from(backend, zombies=True)
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait(10)
    assert processes_from(backend, zombies=True) == [left]  # nothing stopped it

    second = start_shell(app)
    second.wait_for_line(rf"^\[FastAPI\] Arrêt du serveur resté d'une session précédente \(processus {left}\)$")
    second.wait_for_window("main", mapped=True, timeout=30)
    assert wait_gone(left)
    [ours] = processes_from(backend, zombies=True)
    assert parent_of(ours) == second.proc.pid
    second.close_window("main")
    assert second.wait_exit() == 0
    stopped_and_gone(second, ours)


@pytest.mark.parametrize("holder", ["another program", "another shell's server"])
def test_a_server_not_provably_ours_is_named_and_left_alone(
        private_network, start_shell, make_app_dir, holder):
    if holder == "another program":
        # A stand-in run by the interpreter, left by a killed shell.
        app = make_app_dir()
        server = FakeServer(app, "serve", lifetime=90)
        first = start_shell(app)
        first.wait_for_window("main", mapped=True, timeout=30)
        left = server.pid
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait(10)
        name = os.path.basename(os.readlink(f"/proc/{left}/exe"))
    else:
        # Our own server, of a shell that still runs.
        app = make_app_dir(with_demo_backend=True)
        backend = next((app / "binaries" / "backend").glob("quarvel_backend-*"))
        first = start_shell(app)
        first.wait_for_window("main", mapped=True, timeout=30)
        [left] = processes_from(backend, zombies=True)
        name = backend.name
    try:
        second = start_shell(app)
        launch_failed(second, held_text(f"le processus {left} ({name})"))
        assert wait_ended(left, timeout=1) is False, "it was stopped"
        if holder == "another shell's server":
            first.close_window("main")
            assert first.wait_exit() == 0
            stopped_and_gone(first, left)
    finally:
        kill_all([left])


@pytest.mark.parametrize("copy", ["hard link", "linked server folder"])
def test_a_second_copy_of_the_shell_leaves_the_first_ones_server_alone(
        private_network, start_shell, make_app_dir, copy):
    app = make_app_dir(with_demo_backend=True)
    backend = next((app / "binaries" / "backend").glob("quarvel_backend-*"))
    first = start_shell(app)
    first.wait_for_window("main", mapped=True, timeout=30)
    [ours] = processes_from(backend, zombies=True)
    if copy == "hard link":
        # The same shell under another name, beside the first.
        os.link(app / "quarvel", app / "quarvel-again")
        second = start_shell(app, program="quarvel-again")
    else:
        # A copy of the shell whose server folder is the first one's.
        other = make_app_dir("other")
        (other / "binaries").symlink_to(app / "binaries")
        second = start_shell(other)
    launch_failed(second, held_text(f"le processus {ours} ({backend.name})"))
    assert "[FastAPI] Arrêt du serveur resté d'une session précédente" not in "\n".join(second.stdout_lines())
    assert wait_ended(ours, timeout=1) is False, "it was stopped"
    first.close_window("main")
    assert first.wait_exit() == 0
    stopped_and_gone(first, ours)


def test_a_handover_naming_another_program_that_carries_a_token_is_refused(
        private_network, start_shell, make_app_dir):
    token = "F" * 43
    forged = subprocess.Popen(["sleep", "60"], env={**os.environ, "QUARVEL_SECURITY_TOKEN": token})
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve")
        run = start_shell(app, wrap=handing_over(f"{forged.pid} {token}"))
        run.wait_for_line(r"^\[FastAPI\] Serveur en cours non repris: "
                          r"the process does not run our server executable$")
        run.wait_for_window("main", mapped=True, timeout=30)
        assert len(server.events("started")) == 1
        closed(run, server.pid)
        assert forged.poll() is None, "it was stopped"
    finally:
        forged.kill()
        forged.wait()


RELAUNCH = r"""
const q = await bridge();
const turn = await q.invoke('read_text_file', {path: TURN}).then(() => 'second', () => 'first');
if (turn === 'first') {
  await q.invoke('write_text_file', {path: TURN, content: 'relaunched'});
  await report('first', {});
  q.invoke('relaunch_app');
  return;
}
await report('second', {language: await settle(q.invoke('get_app_language'))});
"""


def test_the_relaunched_shell_takes_over_the_running_server(
        private_network, start_shell, make_app_dir, shell_env, tmp_path):
    app = make_app_dir()
    server = FakeServer(app, "serve", script=f"const TURN = {json.dumps(str(tmp_path / 'turn'))};" + RELAUNCH,
                        lifetime=90)
    run = start_shell(app)
    report(server, "first", timeout=45)
    assert run.proc.wait(15) == 0
    pid = server.pid
    token = environment_of(pid)[b"QUARVEL_SECURITY_TOKEN"]
    second = wait_for_process(app / "quarvel", besides={run.proc.pid})
    try:
        run.wait_for_line(rf"^\[FastAPI\] Reprise du serveur en cours \(processus {pid}\)$", timeout=30)
        assert report(server, "second", timeout=45) == {"language": {"ok": "fr"}}
        # One server, started once; handed over privately.
        assert len(server.events("started")) == 1
        # The token is in the server's environment alone: not in the new
        # shell's or its web engine's, on no command line.
        assert environments_holding(token) == [pid]
        assert [p for p, line in command_lines().items() if token in line] == []
        # The new shell stops it when its main window closes.
        wait_for_mapped(run.conn, second, "main").send_delete()
        run.wait_for_line(r"^\[App\] Backend arrêté$", timeout=20)
        assert wait_ended(second)
        assert wait_gone(pid)
        # Neither shell printed it or left it in a file.
        assert token.decode() not in "\n".join(run.stdout_lines() + run.stderr_lines())
        assert files_containing(token, shell_env["HOME"], app) == []
    finally:
        kill_all([second, pid])


SAVE_LANGUAGE = r"""
const q = await bridge();
await report('saved', await settle(q.invoke('set_app_language', {language: 'en'})));
"""


def test_preferences_in_a_folder_another_user_made_are_neither_read_nor_written(
        private_network, start_shell, make_app_dir, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a folder to another user needs root")
    # No per-user folder is named: the preferences go to ./Quarvel of a shared
    # folder, where another user made Quarvel with a link to a file of ours.
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    ours = tmp_path / "notes.txt"
    ours.write_text("precious")
    theirs = shared / "Quarvel"
    theirs.mkdir()
    theirs.chmod(0o777)
    (theirs / "config.json").symlink_to(ours)
    for path in (theirs / "config.json", theirs):
        os.lchown(path, 65534, 65534)
    app = make_app_dir()
    server = FakeServer(app, "serve", script=SAVE_LANGUAGE, lifetime=60)
    run = start_shell(app, env={"XDG_CONFIG_HOME": "", "HOME": ""}, cwd=shared)
    assert report(server, "saved", timeout=45) == {"err": "Failed to write config: Permission denied (os error 13)"}
    assert ours.read_text() == "precious"
    assert sorted(path.name for path in theirs.iterdir()) == ["config.json"]
    assert not any(line.startswith("[Config] Saved") for line in run.stdout_lines())
    run.close_window("main")
    assert run.wait_exit() == 0


PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")

FRAMED_IMAGES = r"""
const q = await bridge();
const load = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => resolve('loaded');
  image.onerror = () => resolve('error');
  image.src = src;
});
const status = (path) => fetch(q.asset.convertFileSrc(path)).then((r) => r.status, () => 'refused');
const handMade = (path) => 'asset://localhost/' + encodeURIComponent(path);
const r = {shown: await load(q.asset.convertFileSrc(PNG))};
r.own = {fifo: await status(FIFO), zero: await status('/dev/zero'), folder: await status(FOLDER)};
// A frame of another origin asks for the same image, the FIFO and /dev/zero.
const framed = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
const frame = document.createElement('iframe');
frame.src = 'data:text/html,' + encodeURIComponent('<script>const load = ' + load.toString() + ';' +
  'Promise.all(' + JSON.stringify([handMade(PNG), handMade(FIFO), handMade('/dev/zero')]) + '.map(load))' +
  '.then((v) => parent.postMessage(v, "*"));</scr' + 'ipt>');
document.body.appendChild(frame);
r.frame = await framed;
await report('images', r);
"""


def test_special_files_and_images_reach_only_the_admitted_page(
        private_network, start_shell, make_app_dir, tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    png = folder / "plot.png"
    png.write_bytes(PNG)
    fifo = folder / "pipe"
    os.mkfifo(fifo)
    app = make_app_dir()
    constants = "".join(f"const {name} = {json.dumps(str(value))};"
                        for name, value in (("PNG", png), ("FIFO", fifo), ("FOLDER", folder)))
    server = FakeServer(app, "serve", script=constants + FRAMED_IMAGES, lifetime=60)
    run = start_shell(app)
    images = report(server, "images", timeout=45)
    # The page's own image shows; special files are refused at once.
    assert images["shown"] == "loaded"
    assert images["own"] == {"fifo": 404, "zero": 404, "folder": 404}
    # Nothing for the frame, not even from the web view's memory.
    assert images["frame"] == ["error", "error", "error"]
    # Nobody opened the FIFO: a writer finds no reader.
    with pytest.raises(OSError) as no_reader:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    assert no_reader.value.errno == errno.ENXIO
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    # The shell still answers at once.
    closed(run, server.pid)
