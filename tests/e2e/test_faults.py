"""Faults around the real shell under Xvfb: a server that crashes, one that
leaves right after it was found ready, a port held by another program, a
per-user folder that cannot be written, a full disk, and a close request
during the readiness wait. Each time the shell says what it promised, does
not hang, writes nothing half, and leaves nothing of its own running."""

import json
import subprocess
import time
from pathlib import Path

import pytest

from fault_support import FakeServer, Squatter, process_state, wait_for_free_port, wait_until_gone

STOP_LINES = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]


@pytest.fixture(autouse=True)
def free_port():
    wait_for_free_port()
    yield
    # Nothing of the test's may keep the port.
    wait_for_free_port()


def app_lines(run):
    return [line for line in run.stdout_lines() if line.startswith("[App]")]


def close_main_and_expect_stop(run):
    run.close_window("main")
    run.wait_for_line(r"^\[App\] Backend arrêté$")
    run.wait_for_no_window("main")
    assert app_lines(run) == STOP_LINES


def test_server_crashing_during_the_readiness_wait(start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "crash", delay=0.3)
    run = start_shell(app)
    pid = server.pid
    server.wait_for("crashing")
    run.wait_for_line(r"^\[FastAPI\] Lancement backend: ")
    # The shell goes on waiting on the splash; it is not a launch failure.
    time.sleep(1)
    assert run.proc.poll() is None
    assert run.wait_for_window("splashscreen").mapped
    assert not run.windows()["main"].mapped
    assert "Erreur" not in run.stderr_text()
    # The dead server is only collected by the close handler.
    assert process_state(pid) == "zombie"
    close_main_and_expect_stop(run)
    assert process_state(pid) == "gone"
    run.close_window("splashscreen")
    assert run.wait_exit() == 0


def test_server_leaving_right_after_answering_ready(start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "ready-once")
    run = start_shell(app)
    pid = server.pid
    # The switch happens as promised: main shown, splash gone.
    run.wait_for_window("main", mapped=True, timeout=20)
    run.wait_for_no_window("splashscreen")
    server.wait_for("exiting")
    assert [e["path"] for e in server.events("request")][:1] == ["/health"]
    assert run.proc.poll() is None
    # Closing still runs the whole stop against a server that is gone.
    close_main_and_expect_stop(run)
    assert run.wait_exit() == 0
    assert wait_until_gone(pid)


def test_port_held_by_another_program_answering_500(start_shell, make_app_dir):
    squatter = Squatter(status=500)
    try:
        app = make_app_dir()
        server = FakeServer(app, "bind-or-exit")
        run = start_shell(app)
        server.wait_for("bind-failed")
        deadline = time.monotonic() + 10
        while squatter.requests.count(("GET", "/health")) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert squatter.requests.count(("GET", "/health")) >= 3
        # 500 is not ready: no switch to the other program's pages.
        assert run.windows()["splashscreen"].mapped
        assert not run.windows()["main"].mapped
        close_main_and_expect_stop(run)
        run.close_window("splashscreen")
        assert run.wait_exit() == 0
        # The shell only ever asked; the other program was not ended.
        assert set(squatter.requests) <= {("GET", "/health"), ("POST", "/api/shutdown")}
        assert squatter.thread.is_alive()
        assert wait_until_gone(server.pid)
    finally:
        squatter.close()


PREFS_SCRIPT = """
const q = await bridge();
const r = {bridge: !!q};
r.before = await settle(q.invoke('get_app_language'));
r.set = await settle(q.invoke('set_app_language', {language: 'fr'}));
r.after = await settle(q.invoke('get_app_language'));
await report('prefs', r);
"""


def chattr(flag, *paths):
    subprocess.run(["chattr", flag, *map(str, paths)], check=True)


def test_read_only_per_user_folder_keeps_the_saved_language(start_shell, make_app_dir, shell_env):
    folder = Path(shell_env["XDG_CONFIG_HOME"]) / "Quarvel"
    folder.mkdir()
    saved = b'{\n  "language": "en"\n}'
    (folder / "config.json").write_bytes(saved)
    try:
        chattr("+i", folder / "config.json", folder)
    except (subprocess.CalledProcessError, FileNotFoundError):
        pytest.skip("this file system has no immutable flag")
    try:
        app = make_app_dir()
        server = FakeServer(app, "serve", script=PREFS_SCRIPT)
        run = start_shell(app)
        run.wait_for_line(r"^\[Startup\] Language: en$")
        result = server.wait_for("report", timeout=25)["value"]
        assert result == {
            "bridge": True,
            "before": {"ok": "en"},
            "set": {"err": "Failed to write config: Operation not permitted (os error 1)"},
            "after": {"ok": "en"},
        }
        assert run.proc.poll() is None
        close_main_and_expect_stop(run)
        assert run.wait_exit() == 0
    finally:
        chattr("-i", folder, folder / "config.json")
    # Nothing half written: the file as it was, no temporary file beside it.
    assert (folder / "config.json").read_bytes() == saved
    assert [p.name for p in folder.iterdir()] == ["config.json"]


def test_read_only_per_user_folder_at_first_start(start_shell, make_app_dir, shell_env):
    base = Path(shell_env["XDG_CONFIG_HOME"])
    try:
        chattr("+i", base)
    except (subprocess.CalledProcessError, FileNotFoundError):
        pytest.skip("this file system has no immutable flag")
    try:
        run = start_shell(make_app_dir())
        run.wait_for_line(r"^\[Security\] ")
        run.wait_for_window("splashscreen")
        lines = [line for line in run.stdout_lines() if line.startswith(("[Config]", "[Startup]"))]
        assert lines[:2] == ["[Config] Aucun config.json, creation du defaut (fr)", "[Startup] Language: fr"]
        assert not any(line.startswith("[Config] Saved") for line in run.stdout_lines())
        run.close_window("splashscreen")
        run.close_window("main")
        assert run.wait_exit() == 0
    finally:
        chattr("-i", base)
    assert list(base.iterdir()) == []


@pytest.fixture
def full_disk(tmp_path):
    """A small file system filled to the last byte, holding one file."""
    mount = tmp_path / "full"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777", "tmpfs", str(mount)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a small file system here: " + done.stderr.decode().strip())
    try:
        (mount / "keep.txt").write_text("précieux\n")
        try:
            with open(mount / "filler", "wb", buffering=0) as filler:
                while True:
                    filler.write(b"\0" * 4096)
        except OSError:
            pass
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


DISK_SCRIPT = """
const q = await bridge();
const r = {};
r.created = await settle(q.invoke('write_text_file', {path: DIR + '/new.txt', content: 'é'.repeat(50000)}));
r.replaced = await settle(q.invoke('write_text_file', {path: DIR + '/keep.txt', content: 'x'.repeat(100000)}));
r.kept = await settle(q.invoke('read_text_file', {path: DIR + '/keep.txt'}));
await report('disk', r);
"""


def test_full_disk_when_writing_a_file(start_shell, make_app_dir, full_disk):
    app = make_app_dir()
    server = FakeServer(app, "serve", script=f"const DIR = {json.dumps(str(full_disk))};" + DISK_SCRIPT)
    run = start_shell(app)
    result = server.wait_for("report", timeout=25)["value"]
    full = "Failed to write file: No space left on device (os error 28)"
    assert result == {"created": {"err": full}, "replaced": {"err": full}, "kept": {"ok": "précieux\n"}}
    # Nothing half written: the old file whole, no new or temporary file.
    assert (full_disk / "keep.txt").read_text() == "précieux\n"
    assert sorted(p.name for p in full_disk.iterdir()) == ["filler", "keep.txt"]
    out = run.stdout_lines()
    assert f"[Command] write_text_file: {full_disk}/new.txt (100000 bytes)" in out
    assert out.count("  \u274c Error writing file: No space left on device (os error 28)") == 2
    close_main_and_expect_stop(run)
    assert run.wait_exit() == 0


def test_main_window_closed_during_the_readiness_wait(start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "silent")
    run = start_shell(app)
    pid = server.pid
    run.wait_for_line(r"^\[FastAPI\] Lancement backend: ")
    assert process_state(pid) == "running"
    close_main_and_expect_stop(run)
    # The server is ended and collected; the splash stays until closed.
    assert process_state(pid) == "gone"
    assert run.wait_for_window("splashscreen").mapped
    run.close_window("splashscreen")
    assert run.wait_exit() == 0
