"""Who reaches the shell's commands, built-in groups and asset scheme, seen
through the real shell's web view; and the security token, which must show
up nowhere but in the server's environment."""

import time

import pytest

from fault_support import FakeServer, wait_for_free_port, wait_until_gone
from security_support import chain_script, command_lines, environment_of, files_containing


@pytest.fixture(autouse=True)
def free_port():
    wait_for_free_port()
    yield
    wait_for_free_port()


ADMITTED = {"hasBridge": True, "channel": False, "command": {"ok": "fr"}, "group": {"ok": "Quarvel"},
            "asset": "asset file\n"}
REFUSED = {"hasBridge": False, "channel": False, "asset": "refused"}


def test_access_rule_over_origins_in_the_main_window(start_shell, make_app_dir):
    app = make_app_dir()
    asset = app / "asset.txt"
    asset.write_text("asset file\n")
    expected = {
        "localhost": ADMITTED,
        # Frames of the admitted page: another origin each, or none.
        "data-frame": REFUSED,
        "ipv4": REFUSED,
        "ipv6": REFUSED,
        "blob": REFUSED,
    }
    server = FakeServer(app, "serve", script=chain_script(asset))
    run = start_shell(app)
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline and len(server.events("report")) < len(expected):
        assert run.proc.poll() is None
        time.sleep(0.1)
    reports = {e["name"]: e["value"] for e in server.events("report")}
    assert set(reports) == set(expected), [e["host"] + e["path"] for e in server.events("request")]
    for name, want in expected.items():
        got = {k: v for k, v in reports[name].items() if k != "url"}
        assert got == want, (name, reports[name])
    assert reports["blob"]["url"].startswith("blob:http://localhost:8001/")
    # Refused calls are not errors of the shell: it goes on and stops cleanly.
    run.close_window("main")
    run.wait_for_line(r"^\[App\] Backend arrêté$")
    assert run.wait_exit() == 0


TOKEN_SCRIPT = """
const q = await bridge();
await q.invoke('write_text_file', {path: NOTE, content: 'note'});
await q.invoke('set_app_language', {language: 'fr'});
await report('done', {language: await q.invoke('get_app_language')});
"""


def test_token_shows_in_no_output_command_line_or_file(start_shell, make_app_dir, shell_env, tmp_path):
    app = make_app_dir()
    note = tmp_path / "home" / "note.txt"
    server = FakeServer(app, "serve", script=f"const NOTE = {str(note)!r};" + TOKEN_SCRIPT)
    run = start_shell(app, env={"QUARVEL_SHELL_TRACE": "1"})
    pid = server.pid
    token = environment_of(pid)[b"QUARVEL_SECURITY_TOKEN"]
    assert len(token) == 43
    server.wait_for("report", timeout=25)
    run.wait_for_window("main", mapped=True)
    # While everything runs: the shell, the server, the web view's processes.
    lines = command_lines()
    assert run.proc.pid in lines and pid in lines
    assert [p for p, line in lines.items() if token in line] == []

    run.close_window("main")
    run.wait_for_line(r"^\[App\] Backend arrêté$")
    assert run.wait_exit() == 0
    assert wait_until_gone(pid)
    output = "\n".join(run.stdout_lines() + run.stderr_lines())
    assert "[Security] Token de securite genere" in output
    assert token.decode() not in output
    # The per-user folders (configuration, the web view's caches and data),
    # the app folder with the server's notes, and the file the page wrote.
    assert note.read_text() == "note"
    assert files_containing(token, shell_env["HOME"], app) == []
