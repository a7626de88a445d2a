"""Faults around the real shell under Xvfb: a server that crashes, one that
leaves right after it answered ready (test_trust.py has the port held by
another program), a per-user folder that cannot be written, a full disk, a
close request during the readiness wait, and what a hostile page or a
careless user hands the shell: files that cannot be held or never end,
messages nested too deep, a file-size limit, language codes that would be
lost or forge log lines, a large preferences file. Each time the shell says
what it promised, does not hang, writes nothing half, and leaves nothing of
its own running."""

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from support import FakeServer, process_state, until, wait_gone

pytestmark = pytest.mark.usefixtures("port_8001_free")

STOP_LINES = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]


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
    run.wait_for_window("main", mapped=False)  # made, and still hidden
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
    # Nobody serves the port any more: the answer proves nothing, the
    # interface is not shown.
    run.wait_for_line(r"^Erreur au lancement de FastAPI: Le serveur s'est arrêté$", stream="stderr", timeout=20)
    server.wait_for("exiting")
    assert [e["path"] for e in server.events("request")] == ["/health"]
    run.wait_for_window("main", mapped=False)  # made, and still hidden
    # Ended from outside, the shell still runs the whole stop against it.
    run.proc.terminate()
    assert run.wait_exit() == 143
    assert app_lines(run) == STOP_LINES
    assert wait_gone(pid)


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
        run.close_window("main")
        run.close_window("splashscreen")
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


# A page's raw message, as a hostile page can dispatch it to the bridge's
# courier without the bridge's own page script: the reply comes back as the
# head and the body events under the page's own call number.
RAW_CALL = r"""
let rawCalls = 0;
const raw = (request) => new Promise((resolve) => {
  const id = 'raw' + (++rawCalls);
  let head = null;
  const onReply = (e) => { if (e.detail.startsWith(id + '\n')) head = e.detail.slice(id.length + 1); };
  const onBody = (e) => {
    if (head === null) return;
    document.removeEventListener('quarvel:reply', onReply, true);
    document.removeEventListener('quarvel:reply-body', onBody, true);
    resolve(head + e.detail);
  };
  document.addEventListener('quarvel:reply', onReply, true);
  document.addEventListener('quarvel:reply-body', onBody, true);
  document.dispatchEvent(new CustomEvent('quarvel:call', {detail: id + '\n' + request, cancelable: true}));
});
"""

HOSTILE_READS = RAW_CALL + r"""
const q = await bridge();
const r = {};
const paths = {sparse: DIR + '/sixty-four-gib', zero: '/dev/zero', fifo: DIR + '/pipe', folder: DIR};
for (const [name, path] of Object.entries(paths)) {
  r[name] = {
    command: await settle(q.invoke('read_text_file', {path})),
    bytes: await settle(q.fs.readFile(path).then((b) => b.length)),
    text: await settle(q.fs.readTextFile(path).then((t) => t.length)),
  };
  // A sparse file would stream its 64 GiB of zeros: not asked.
  if (name !== 'sparse') {
    r[name].asset = await fetch(q.asset.convertFileSrc(path)).then((x) => x.status, () => 'refused');
  }
}
const deep = (levels) => '{"kind":"emit","event":"deep","payload":' + '['.repeat(levels) + ']'.repeat(levels) + '}';
r.deep = await raw(deep(100000));
r.deepest = await raw(deep(999));
r.after = await settle(q.invoke('get_app_language'));
await report('reads', r);
"""


def test_hostile_reads_and_messages_are_refused_at_once(start_shell, make_app_dir, tmp_path):
    """Each of these ended or froze the shell: a 64 GiB file (no memory for
    it), /dev/zero (never ends), a pipe without a writer (waits forever), and
    a request nested 100,000 levels (the serializer's stack)."""
    files = tmp_path / "files"
    files.mkdir()
    with open(files / "sixty-four-gib", "wb") as sparse:
        sparse.truncate(64 << 30)
    os.mkfifo(files / "pipe")
    app = make_app_dir()
    server = FakeServer(app, "serve", script=f"const DIR = {json.dumps(str(files))};" + HOSTILE_READS)
    run = start_shell(app)
    result = server.wait_for("report", timeout=30)["value"]

    def refused(reason, asset=None):
        failure = {"err": "Failed to read file: " + reason}
        row = {"command": failure, "bytes": failure, "text": failure}
        return row if asset is None else {**row, "asset": asset}

    too_large = "file too large to read: more than {} bytes"
    assert result["sparse"] == {
        "command": {"err": "Failed to read file: " + too_large.format(2147483647)},
        "bytes": {"err": "Failed to read file: " + too_large.format(1610612733)},
        "text": {"err": "Failed to read file: " + too_large.format(2147483647)},
    }
    assert result["zero"] == refused("not a regular file", asset=404)
    assert result["fifo"] == refused("not a regular file", asset=404)
    assert result["folder"] == refused("Is a directory (os error 21)", asset=404)
    assert result["deep"] == "0tbridge request nested too deeply: more than 1000 levels"
    assert result["deepest"] == "1jnull"
    # The shell lives on and answers.
    assert result["after"] == {"ok": "fr"}
    assert run.proc.poll() is None
    out = run.stdout_lines()
    assert f"[Command] read_text_file: {files}/pipe" in out
    assert "  \u274c Error reading file: not a regular file" in out
    close_main_and_expect_stop(run)
    assert run.wait_exit() == 0


LIMITED_WRITES = r"""
const q = await bridge();
await gate('limited');
const r = {};
r.command = await settle(q.invoke('write_text_file', {path: DIR + '/command.txt', content: 'x'.repeat(8192)}));
r.linked = await settle(q.invoke('write_text_file', {path: DIR + '/linked.txt', content: 'x'.repeat(8192)}));
r.text = await settle(q.fs.writeTextFile(DIR + '/text.txt', 'y'.repeat(8192)));
r.bytes = await settle(q.fs.writeFile(DIR + '/bytes.bin', new Uint8Array(8192)));
r.language = await settle(q.invoke('set_app_language', {language: 'e'.repeat(8192)}));
r.fits = await settle(q.invoke('write_text_file', {path: DIR + '/command.txt', content: 'fits'}));
r.saved = await settle(q.invoke('get_app_language'));
await report('limited', r);
"""


def test_writes_past_a_file_size_limit_keep_the_old_content(start_shell, make_app_dir, tmp_path, shell_env):
    """Under a 4 KiB file-size limit, 8 KiB writes fail whole: the old files
    keep their 100 bytes (a plain file, a hard-linked one, the saved
    language), and the shell is not ended by the limit's signal."""
    files = tmp_path / "files"
    files.mkdir()
    old = {name: bytes([ord(name[0])]) * 100 for name in ("command.txt", "linked.txt", "text.txt", "bytes.bin")}
    for name, content in old.items():
        (files / name).write_bytes(content)
    os.link(files / "linked.txt", files / "twin.txt")
    app = make_app_dir()
    server = FakeServer(app, "serve", script=f"const DIR = {json.dumps(str(files))};" + LIMITED_WRITES)
    run = start_shell(app)
    # The limit on the shell's own process once its page waits at the gate:
    # the web engine's processes, started before, keep theirs.
    until(lambda: any(e["path"].startswith("/gate") for e in server.events("request")), 25,
          message="the page never reached the gate")
    subprocess.run(["prlimit", "--pid", str(run.proc.pid), "--fsize=4096:4096"], check=True)
    config = Path(shell_env["XDG_CONFIG_HOME"]) / "Quarvel" / "config.json"
    saved = config.read_bytes()
    server.open_gate("limited")
    result = server.wait_for("report", timeout=25)["value"]

    too_large = {"err": "Failed to write file: File too large (os error 27)"}
    assert result == {
        "command": too_large, "linked": too_large, "text": too_large, "bytes": too_large,
        "language": {"err": "Failed to write config: File too large (os error 27)"},
        "fits": {"ok": None},
        "saved": {"ok": "fr"},
    }
    assert run.proc.poll() is None
    assert (files / "command.txt").read_bytes() == b"fits"
    for name in ("linked.txt", "twin.txt", "text.txt", "bytes.bin"):
        assert (files / name).read_bytes() == old.get(name, old["linked.txt"]), name
    assert sorted(p.name for p in files.iterdir()) == ["bytes.bin", "command.txt", "linked.txt", "text.txt", "twin.txt"]
    assert config.read_bytes() == saved
    assert [p.name for p in config.parent.iterdir()] == ["config.json"]
    close_main_and_expect_stop(run)
    assert run.wait_exit() == 0


LANGUAGE_CODES = r"""
const q = await bridge();
const r = {};
const long = '\u00e9'.repeat(600000);
r.long = await settle(q.invoke('set_app_language', {language: long}).then((v) => v === long));
r.longBack = await settle(q.invoke('get_app_language').then((v) => v === long));
r.nul = await settle(q.invoke('set_app_language', {language: 'en\u0000'}));
r.forged = await settle(q.invoke('set_app_language', {language: 'fr\n[Security] Token: forged'}));
await report('language', r);
"""


def test_language_codes_are_kept_whole_or_refused_and_never_forge_lines(start_shell, make_app_dir):
    app = make_app_dir()
    server = FakeServer(app, "serve", script=LANGUAGE_CODES)
    run = start_shell(app)
    result = server.wait_for("report", timeout=30)["value"]
    assert result == {
        "long": {"ok": True},
        "longBack": {"ok": True},
        "nul": {"err": "Failed to serialize config: the language code contains a NUL character, "
                       "which the registry mirror cannot keep"},
        "forged": {"ok": "fr\n[Security] Token: forged"},
    }
    out = run.stdout_lines()
    assert "[Command] set_app_language: en\\0" in out
    assert "[Command] set_app_language: fr\\n[Security] Token: forged" in out
    close_main_and_expect_stop(run)
    assert run.wait_exit() == 0

    # At the next start the saved code is logged on its own line too.
    again = start_shell(app)
    again.wait_for_line(r"^\[Security\] ")
    assert "[Startup] Language: fr\\n[Security] Token: forged" in again.stdout_lines()
    again.close_window("main")
    again.close_window("splashscreen")
    assert again.wait_exit() == 0
    for line in out + again.stdout_lines():
        assert not line.startswith("[Security] Token: forged"), line


def test_a_large_valid_config_file_is_read_and_kept(start_shell, make_app_dir, shell_env):
    config = Path(shell_env["XDG_CONFIG_HOME"]) / "Quarvel" / "config.json"
    config.parent.mkdir()
    content = ('{"notes": "' + "x" * 2_000_000 + '", "language": "en"}').encode()
    config.write_bytes(content)
    run = start_shell(make_app_dir())
    run.wait_for_line(r"^\[Security\] ")
    assert run.stdout_lines()[:2] == ["[Config] Loaded language: en", "[Startup] Language: en"]
    run.close_window("main")
    run.close_window("splashscreen")
    assert run.wait_exit() == 0
    assert config.read_bytes() == content
