"""The analysis server's life as the user and the server see it: started with
a fresh token, waited for behind the splash window, shown in the main window,
stopped when the main window closes."""

import re

import pytest

from support import (FakeServer, environ_entries, environment_of, install_logging_server, port_in_use,
                     private_hosts, process_alive, read_log, server_names, until, wait_for_entry, wait_port_free)

TOKEN = re.compile(r"^[A-Za-z0-9_-]{43}$")


@pytest.fixture
def server_app(make_app_dir, tmp_path):
    """An app folder with the fake server installed, and its log file."""
    wait_port_free()
    app = make_app_dir()
    install_logging_server(app)
    log = tmp_path / "server.log"
    yield app, log
    # Whatever happened, no server of ours may outlive the test.
    for entry in read_log(log):
        if entry.get("event") == "start":
            assert not process_alive(entry["pid"]), "the fake server outlived the test"


def wait_focused(window, timeout=10):
    return until(lambda: window.focused, timeout, raises=False)


def close_and_check_stop(run, log, start):
    run.close_window("main")
    assert run.wait_exit() == 0
    lines = run.stdout_lines()
    first = lines.index("[App] Fermeture demandée - arrêt du backend...")
    assert lines[first + 1:] == ["[App] Backend arrêté"]
    posts = [e for e in read_log(log) if e.get("method") == "POST"]
    assert [(e["path"], e["body"]) for e in posts] == [("/api/shutdown", "")]
    assert not process_alive(start["pid"])
    assert not port_in_use()


def test_splash_then_interface_then_stop_on_close(start_shell, server_app):
    app, log = server_app
    run = start_shell(app, env={
        "FAKE_SERVER_LOG": str(log),
        "FAKE_SERVER_HEALTH_DELAY_MS": "700",
        "QUARVEL_SHELL_TRACE": "1",
        # Inherited in two letter cases: neither may reach the server.
        "QUARVEL_SECURITY_TOKEN": "inherited-token-upper",
        "Quarvel_Security_Token": "inherited-token-mixed",
        # The toolkit takes this one out of the shell's environment at start.
        "DESKTOP_STARTUP_ID": "quarvel-test_TIME0",
    })

    run.wait_for_window("splashscreen", mapped=True)
    start = wait_for_entry(log, lambda e: e.get("event") == "start")
    # Exactly the environment the shell was started with, plus the token:
    # what the shell changes in its own (its web engine's renderer, the
    # toolkit's start-up id) is not passed on.
    shell_entries = environ_entries(run.proc.pid)
    assert environment_of(run.proc.pid) == {k.encode(): v.encode() for k, v in run.env.items()}
    assert environ_entries(start["pid"]) == [
        entry for entry in shell_entries
        if entry.split(b"=", 1)[0].lower() != b"quarvel_security_token"
    ] + [b"QUARVEL_SECURITY_TOKEN=" + start["token"].encode()]
    main = run.wait_for_window("main", mapped=True, timeout=20)
    run.wait_for_no_window("splashscreen")
    assert wait_focused(main), "the main window did not get the focus"
    run.wait_for_line(r"^\[shell\] main: loaded http://localhost:8001/$", stream="stderr")

    # Started without arguments, in its own folder, with a fresh token only.
    server = app / "binaries" / "backend" / server_names()[0]
    assert start["argv"] == [str(server)]
    assert start["cwd"] == str(server.parent)
    assert TOKEN.match(start["token"]), start["token"]
    assert start["token_names"] == ["QUARVEL_SECURITY_TOKEN"]

    lines = run.stdout_lines()
    assert f'[FastAPI] Repertoire application: "{app}"' in lines
    at = lines.index(f'[FastAPI] Mode STANDALONE detecte: "{server.parent}"')
    assert lines[at - 1] == "[FastAPI] Mode PRODUCTION (release build)"
    assert lines[at + 1] == f'[FastAPI] Lancement backend: "{server}"'
    assert not any(start["token"] in line for line in lines + run.stderr_lines())

    # Polled until ready, then the page at the root; the token never sent.
    requests = [e for e in read_log(log) if "method" in e]
    health = [e for e in requests if e["path"] == "/health"]
    assert [e["status"] for e in health][-1] == 200
    assert all(e["status"] == 503 for e in health[:-1]) and len(health) >= 2
    assert any(e["method"] == "GET" and e["path"] == "/" for e in requests)
    for entry in requests:
        assert start["token"] not in " ".join(f"{k}: {v}" for k, v in entry["headers"].items())

    close_and_check_stop(run, log, start)


def test_each_start_hands_the_server_a_new_token(start_shell, server_app, tmp_path):
    app, _ = server_app
    tokens = []
    for attempt in range(2):
        wait_port_free()
        log = tmp_path / f"server-{attempt}.log"
        run = start_shell(app, env={"FAKE_SERVER_LOG": str(log)})
        start = wait_for_entry(log, lambda e: e.get("event") == "start")
        tokens.append(start["token"])
        run.wait_for_window("main", mapped=True, timeout=20)
        close_and_check_stop(run, log, start)
    assert all(TOKEN.match(token) for token in tokens), tokens
    assert tokens[0] != tokens[1]


def test_a_server_that_ignores_the_shutdown_request_is_ended(start_shell, server_app):
    app, log = server_app
    run = start_shell(app, env={"FAKE_SERVER_LOG": str(log), "FAKE_SERVER_SHUTDOWN": "ignore"})
    start = wait_for_entry(log, lambda e: e.get("event") == "start")
    run.wait_for_window("main", mapped=True, timeout=20)
    close_and_check_stop(run, log, start)
    assert not any(e.get("event") == "exit" for e in read_log(log))


def test_without_a_server_the_splash_reports_it_and_closing_stops_nothing(start_shell, make_app_dir):
    app = make_app_dir()
    run = start_shell(app)
    error = f'Backend introuvable (ni standalone ni onefile) dans "{app}"'
    run.wait_for_line(re.escape(f"Erreur au lancement de FastAPI: {error}") + "$", stream="stderr")
    assert run.stderr_lines().count(f"[ERREUR] {error}") == 1
    run.wait_for_window("splashscreen", mapped=True)
    assert not run.wait_for_window("main", mapped=None).mapped

    run.close_window("main")
    run.wait_for_line(r"^\[App\] Fermeture demandée - arrêt du backend\.\.\.$")
    # The splash window is still open, so the shell runs on until it closes too.
    run.close_window("splashscreen")
    assert run.wait_exit() == 0
    assert "[App] Backend arrêté" not in run.stdout_lines()


def test_a_name_that_does_not_resolve_is_named_once_at_the_time_out(
        private_network, start_shell, make_app_dir, tmp_path):
    # A machine whose /etc/hosts does not name localhost; its network has
    # no name server either.
    app = make_app_dir()
    server = FakeServer(app, "serve")
    run = start_shell(app, wrap=private_hosts(tmp_path, "127.0.0.1 elsewhere\n"))
    timeout = "Le serveur n'a pas pu démarrer dans le temps imparti"
    run.wait_for_line(f"^Erreur au démarrage du serveur: {timeout}$", stream="stderr", timeout=60)
    cause = "[FastAPI] Aucune réponse de http://localhost:8001/health: le nom localhost ne se résout pas"
    run.wait_for_line(f"^{re.escape(cause)}$")
    assert run.stdout_lines().count(cause) == 1
    # Listening all along, and never reached.
    assert server.events("listening") and not server.events("request")
