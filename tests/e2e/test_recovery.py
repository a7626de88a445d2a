"""What the user is left with when a part fails under the real shell: a web
process that dies under a window, a start that does not come, a server that
ends under the shown interface. Each test has a network of its own
(private_network), so that port 8001 is its alone."""

import json
import os
import re
import signal

import pytest

from support import (FakeServer, PortTaker, children_of, exe_of, page_server, port_free, process_state, until,
                     wait_for_file, wait_gone)

STOP_LINES = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]
TIMEOUT_TEXT = "Le serveur n'a pas pu démarrer dans le temps imparti"
SUBTITLE_FR = "SYSTÈME D'ANALYSE ISOTOPIQUE"  # the page upper-cases it


def web_processes(shell_pid):
    """The web engine's page processes that the shell started."""
    return [pid for pid in children_of(shell_pid) if (exe_of(pid) or "").endswith("/WebKitWebProcess")]


def kill_web_processes(run):
    pids = web_processes(run.proc.pid)
    assert pids, "the shell has no web process"
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    for pid in pids:
        assert wait_gone(pid), pid


def reload_line(label, url):
    return f"[App] Processus web de la fenêtre {label} arrêté: rechargement de {url}"


def count(run, line, stream="stdout"):
    lines = run.stdout_lines() if stream == "stdout" else run.stderr_lines()
    return lines.count(line)


def wait_for_count(run, line, n, stream="stdout", timeout=20):
    def seen():
        if count(run, line, stream) >= n:
            return True
        assert run.proc.poll() is None, "the shell ended"
        return False
    until(seen, timeout, message=lambda: f"{line!r} seen {count(run, line, stream)} times, not {n}")


def splash_texts(a11y, run):
    """The texts of the splash page on the accessibility bus, top to bottom;
    none while it is not there."""
    for frame in a11y.page_texts(run.proc.pid):
        if any(t["text"] == "Version 1.0.5" for t in frame["texts"]):
            return [t["text"] for t in sorted(frame["texts"], key=lambda t: t["y"])]
    return []


def test_the_start_goes_on_when_the_web_process_dies_under_the_splash(
        private_network, a11y, start_shell, make_app_dir, tmp_path):
    app = make_app_dir(with_demo_backend=True)
    ready = tmp_path / "ready"  # the demo server is not ready before it exists
    run = start_shell(app, env={**a11y.env, "QUARVEL_DEMO_READY_FILE": str(ready)})
    loaded = "[shell] splashscreen: loaded quarvel://app/splash.html"
    wait_for_count(run, loaded, 1, "stderr")
    # The splash and the hidden main window's placeholder share it.
    kill_web_processes(run)
    run.wait_for_line("^" + re.escape(reload_line("splashscreen", "quarvel://app/splash.html")) + "$")
    run.wait_for_line("^" + re.escape(reload_line("main", "quarvel://app/index.html")) + "$")
    wait_for_count(run, loaded, 2, "stderr")
    assert run.wait_for_window("splashscreen").mapped
    # The splash loaded again speaks the language the lost one was told,
    # its fixed texts as its status lines.
    until(lambda: splash_texts(a11y, run)[1:2] == [SUBTITLE_FR], 20, interval=0.2,
          message=lambda: splash_texts(a11y, run))
    # The switch then reaches the main window's page loaded again.
    ready.touch()
    run.wait_for_window("main", mapped=True, timeout=30)
    run.wait_for_line(r"^\[shell\] main: loaded http://localhost:8001/$", stream="stderr")
    run.wait_for_no_window("splashscreen")
    run.close_window("main")
    assert run.wait_exit() == 0
    assert [l for l in run.stdout_lines() if l.startswith("[App] Fermeture") or l == STOP_LINES[1]] == STOP_LINES


# Reports each load of the page, with what the bridge answers there.
LOADS = """
const q = await bridge();
await report('load', {language: q ? await q.invoke('get_app_language') : null});
"""


def test_the_interface_is_loaded_again_when_its_web_process_dies_a_few_times_a_minute(
        private_network, start_shell, make_app_dir):
    app = make_app_dir()
    server = page_server(app, LOADS)
    run = start_shell(app)
    run.wait_for_window("main", mapped=True, timeout=30)

    def loads():
        return [e["value"] for e in server.events("report") if e["name"] == "load"]

    def wait_for_loads(n):
        until(lambda: len(loads()) >= n, 20, message=lambda: f"{len(loads())} loads, not {n}")

    wait_for_loads(1)
    # The page as it was: the server's, with its bridge.
    line = reload_line("main", "http://localhost:8001/")
    for crash in range(1, 4):
        kill_web_processes(run)
        wait_for_count(run, line, crash)
        wait_for_loads(crash + 1)
    assert loads() == [{"language": "fr"}] * 4
    # A fourth time within the minute: the window is left as it is.
    kill_web_processes(run)
    run.wait_for_line(r"^\[App\] Processus web de la fenêtre main arrêté 4 fois en moins de 60 s: "
                      r"la page reste en l'état$")
    assert count(run, line) == 3
    assert web_processes(run.proc.pid) == []
    # The window still closes as ever.
    run.close_window("main")
    assert run.wait_exit() == 0
    assert [l for l in run.stdout_lines() if l.startswith("[App] Fermeture") or l == STOP_LINES[1]] == STOP_LINES
    assert len(loads()) == 4


@pytest.mark.parametrize("closed", ["after the time-out", "during the wait"])
def test_closing_the_splash_of_a_start_that_timed_out_stops_the_server_and_ends(
        private_network, start_shell, make_app_dir, closed):
    app = make_app_dir()
    server = FakeServer(app, "unready", lifetime=90)
    run = start_shell(app)
    pid = server.pid
    server.wait_for("listening")
    if closed == "during the wait":
        run.close_window("splashscreen")
        run.wait_for_no_window("splashscreen")
        # The start goes on, the main window hidden, until it fails.
        assert run.proc.poll() is None
    run.wait_for_line("^Erreur au démarrage du serveur: " + TIMEOUT_TEXT + "$", stream="stderr", timeout=60)
    if closed == "after the time-out":
        # The error stays on the splash; the server still holds the port.
        assert run.wait_for_window("splashscreen").mapped
        assert not run.wait_for_window("main", mapped=None).mapped
        assert process_state(pid) == "running" and not port_free()
        run.close_window("splashscreen")
    assert run.wait_exit() == 0
    assert [l for l in run.stdout_lines() if l.startswith("[App]")] == STOP_LINES
    assert process_state(pid) == "gone"
    assert port_free()


# The interface as the user leaves it when its server ends: it listens for
# the shell's word, and writes through the bridge (its server cannot take
# anything now) what it saw, to OUT.
SERVER_GONE = """
const q = await bridge();
const write = (name, value) => q.invoke('write_text_file', {path: OUT + '/' + name, content: JSON.stringify(value)});
const until = async (name) => {
  while (!(await q.fs.exists(OUT + '/' + name))) await new Promise((r) => setTimeout(r, 50));
};
let gone = null;
await q.event.listen('server-gone', (e) => { gone = e; });
window.sameDocument = 'the first';
await write('listening', true);
while (!gone) await new Promise((r) => setTimeout(r, 50));
await write('gone', gone);
await until('reload');
location.reload();
await until('after-reload');
await write('after-reload-written', {document: window.sameDocument, language: await q.invoke('get_app_language')});
"""


def test_a_server_ending_under_the_interface_leaves_the_page_its_bridge_and_tells_it(
        private_network, start_shell, make_app_dir, tmp_path):
    app = make_app_dir()
    out = tmp_path / "out"
    out.mkdir()
    server = page_server(app, SERVER_GONE, OUT=str(out))
    run = start_shell(app)
    pid = server.pid
    wait_for_file(out / "listening", timeout=30)

    os.kill(pid, signal.SIGKILL)
    told = json.loads(wait_for_file(out / "gone"))
    assert told == {"event": "server-gone", "payload": None, "windowLabel": "main"}
    assert f"[ERREUR] Le serveur s'est arrêté (processus {pid})" in run.stderr_lines()

    # Another program takes the port: the reload does not reach it, and the
    # page there keeps its own bridge.
    taker = PortTaker("127.0.0.1", secret=tmp_path / "nothing")
    try:
        (out / "reload").touch()
        run.wait_for_line(r"^\[shell\] main: refused to go to http://localhost:8001/$", stream="stderr")
        (out / "after-reload").touch()
        after = json.loads(wait_for_file(out / "after-reload-written"))
        assert after == {"document": "the first", "language": "fr"}
        # The port is closed to the page: nothing asked it.
        assert taker.requests == [] and taker.reports == []
    finally:
        taker.close()

    # The close path as ever: the dead server collected, both lines.
    run.close_window("main")
    assert run.wait_exit() == 0
    assert [l for l in run.stdout_lines() if l.startswith("[App]")] == STOP_LINES
    assert process_state(pid) == "gone"
