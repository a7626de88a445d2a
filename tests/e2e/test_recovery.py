"""What the user is left with when a part fails under the real shell: a
start that does not come, a server that ends under the shown interface.
Each test has a network of its own (private_network), so that port 8001 is
its alone."""

import json
import os
import signal

import pytest

from bridge_support import page_server, wait_for_file
from fault_support import FakeServer, port_free, process_state
from trust_support import PortTaker

STOP_LINES = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]
TIMEOUT_TEXT = "Le serveur n'a pas pu démarrer dans le temps imparti"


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

    # Another program takes the port: the page loaded again is not shown
    # and gets no bridge; the page there keeps its own.
    taker = PortTaker("127.0.0.1", secret=tmp_path / "nothing")
    try:
        (out / "reload").touch()
        run.wait_for_line(r"^\[shell\] main: refused to go to http://localhost:8001/$", stream="stderr")
        (out / "after-reload").touch()
        after = json.loads(wait_for_file(out / "after-reload-written"))
        assert after == {"document": "the first", "language": "fr"}
        # It answered the reload, and was not shown.
        assert ("GET", "/") in taker.requests and taker.reports == []
    finally:
        taker.close()

    # The close path as ever: the dead server collected, both lines.
    run.close_window("main")
    assert run.wait_exit() == 0
    assert [l for l in run.stdout_lines() if l.startswith("[App]")] == STOP_LINES
    assert process_state(pid) == "gone"
