"""The page bridge as the analysis server's page meets it: the real shell,
a stand-in server on port 8001, real files, a real desktop handler."""

import json

from support import (A11yBus, command_line, environment_of, install_url_handler, kill_all, page_server,
                     processes_from, report, until, wait_for_file, wait_for_process, xdotool)

# Runs on http://localhost:8001/ in the main window, then shows the same
# page from http://127.0.0.1:8001/ in a frame, where it must find nothing.
EVERY_CALL = r"""
if (location.hostname !== 'localhost') {
  const r = { hasBridge: typeof window.__QUARVEL__ !== 'undefined', channel: channelHere() };
  r.asset = await assetStatus(TEXT);
  await report('remote', r);
  return;
}
const q = await bridge();
const r = { hasBridge: !!q, channel: channelHere() };
// The shell's commands.
r.read = await settle(q.invoke('read_text_file', { path: TEXT }));
r.write = await settle(q.invoke('write_text_file', { path: OUT, content: '\u00e9t\u00e9' }));
r.readBack = await settle(q.invoke('read_text_file', { path: OUT }));
r.big = await settle(q.invoke('read_text_file', { path: BIG }).then(
  (t) => [t.length, t.indexOf('\u20ac'), t.indexOf('\u00e9'), t.slice(-3)]));
r.empty = await settle(q.invoke('read_text_file', { path: EMPTY }));
r.latin1 = await settle(q.invoke('read_text_file', { path: LATIN1 }));
r.folder = await settle(q.invoke('read_text_file', { path: DIR }));
r.noFolder = await settle(q.invoke('write_text_file', { path: DIR + '/none/x.txt', content: 'x' }));
r.numberPath = await settle(q.invoke('read_text_file', { path: 5 }));
r.noContent = await settle(q.invoke('write_text_file', { path: OUT }));
r.notObject = await settle(q.invoke('read_text_file', [TEXT]));
r.wrongCase = await settle(q.invoke('Read_Text_File', { path: TEXT }));
r.language = await settle(q.invoke('get_app_language', { extra: true }));
r.setLanguage = await settle(q.invoke('set_app_language', { language: 'de' }));
r.languageAfter = await settle(q.invoke('get_app_language'));
// The built-in groups.
r.name = await settle(q.app.getName());
r.version = await settle(q.app.getVersion());
r.mkdir = await settle(q.fs.mkdir(DIR + '/made/deep', { recursive: true }));
r.copy = await settle(q.fs.copyFile(TEXT, DIR + '/made/copy.txt'));
r.rename = await settle(q.fs.rename(DIR + '/made/copy.txt', DIR + '/made/moved.txt'));
r.listing = await settle(q.fs.readDir(DIR + '/made').then((l) => l.map((e) => e.name)));
r.bytes = await settle(q.fs.readFile(DIR + '/made/moved.txt').then((b) => Array.from(b)));
r.remove = await settle(q.fs.remove(DIR + '/made', { recursive: true }));
r.exists = await settle(q.fs.exists(DIR + '/made'));
r.asset = await settle(fetch(q.asset.convertFileSrc(TEXT)).then((x) => x.text()));
r.openMail = await settle(q.shell.open(MAIL));
r.openProgram = await settle(q.shell.open('/usr/bin/xterm'));
r.openShortTel = await settle(q.shell.open('tel:1'));
r.windowClose = await settle(q.window.close());
r.permission = await settle(q.notification.requestPermission());
r.webPermission = await settle(Notification.requestPermission());
await report('main', r);
r.dialog = await settle(q.dialog.open({ defaultPath: TEXT }));
await report('dialog', r.dialog);
const frame = document.createElement('iframe');
frame.src = 'http://127.0.0.1:8001/probe';
document.body.appendChild(frame);
"""


def test_localhost_page_in_main_uses_every_command_and_group(start_shell, make_app_dir, shell_env, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "notes.txt").write_bytes("caf\u00e9 \u20ac\n".encode())
    (files / "empty.txt").write_bytes(b"")
    (files / "latin1.txt").write_bytes("caf\u00e9".encode("latin-1"))
    # In parts, most of ASCII; a character straddles the line of two of them.
    big = "x" * ((4 << 20) - 1) + "\u20ac" + "y" * ((4 << 20) - 3) + "\u00e9" + "z" * 100
    (files / "big.txt").write_bytes(big.encode())
    # What a write of out.txt killed between its link and its rename left;
    # beside it, a name of another form.
    leftover = files / ".out.txt.0123456789abcdef.tmp"
    leftover.write_bytes(b"N" * 4096)
    (files / ".out.txt.0123456789abcdef.tmp.keep").write_bytes(b"kept")
    marker = tmp_path / "opened.txt"
    install_url_handler(shell_env, "mailto", marker)

    app = make_app_dir()
    server = page_server(app, EVERY_CALL, TEXT=str(files / "notes.txt"), OUT=str(files / "out.txt"),
                         BIG=str(files / "big.txt"), EMPTY=str(files / "empty.txt"),
                         LATIN1=str(files / "latin1.txt"), DIR=str(files),
                         MAIL="mailto:someone@example.org")
    run = start_shell(app)
    main = report(server, "main", timeout=30)

    ok = lambda value: {"ok": value}
    err = lambda text: {"err": text}
    assert main["hasBridge"] is True
    assert main["channel"] is False  # the channel lives in the shell's own world only
    assert main["read"] == ok("caf\u00e9 \u20ac\n")
    assert main["write"] == ok(None)
    assert (files / "out.txt").read_bytes() == "\u00e9t\u00e9".encode()
    assert not leftover.exists() and (files / ".out.txt.0123456789abcdef.tmp.keep").exists()
    assert main["readBack"] == ok("\u00e9t\u00e9")
    assert main["big"] == ok([len(big), big.index("\u20ac"), big.index("\u00e9"), "zzz"])
    assert main["empty"] == ok("")
    assert main["latin1"] == err("Failed to read file: stream did not contain valid UTF-8")
    assert main["folder"] == err("Failed to read file: Is a directory (os error 21)")
    assert main["noFolder"] == err("Failed to write file: No such file or directory (os error 2)")
    assert not (files / "none").exists()
    assert main["numberPath"] == err(
        "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string")
    assert main["noContent"] == err("invalid args `content` for command `write_text_file`: "
                                    "command write_text_file missing required key content")
    assert main["notObject"] == err("invalid args `path` for command `read_text_file`: "
                                    "command read_text_file missing required key path")
    assert main["wrongCase"] == err("command Read_Text_File not found")
    assert main["language"] == ok("fr")
    assert main["setLanguage"] == ok("de")
    assert main["languageAfter"] == ok("de")
    config = shell_env["XDG_CONFIG_HOME"] + "/Quarvel/config.json"
    assert json.load(open(config)) == {"language": "de"}

    assert main["name"] == ok("Quarvel")
    assert main["version"] == ok("1.0.0")
    assert main["mkdir"] == main["copy"] == main["rename"] == main["remove"] == ok(None)
    assert main["listing"] == ok(["deep", "moved.txt"])
    assert main["bytes"] == ok(list("caf\u00e9 \u20ac\n".encode()))
    assert main["exists"] == ok(False)
    assert main["asset"] == ok("caf\u00e9 \u20ac\n")
    assert main["openMail"] == ok(None)
    assert wait_for_file(marker) == "mailto:someone@example.org"
    assert main["openProgram"] == err("shell.open not allowed")
    assert main["openShortTel"] == err("shell.open not allowed")
    assert main["windowClose"] == err("window.close not allowed")
    assert main["permission"] == ok("denied")
    assert main["webPermission"] == ok("denied")

    # The open dialog, chosen with the keyboard: it starts on the file.
    chooser = run.wait_for_window("GtkFileChooserDialog")
    # The chooser reads its folder and selects the file after it is mapped;
    # a Return before that does nothing, so it is pressed until one counts.
    for _ in range(10):
        xdotool(shell_env, "windowactivate", "--sync", str(chooser.win.id))
        xdotool(shell_env, "key", "--delay", "100", "Return")
        if run.wait_for_no_window("GtkFileChooserDialog", timeout=3, fail=False):
            break
    assert report(server, "dialog") == ok(str(files / "notes.txt"))

    # The same page from another host, in a frame of it: refused.
    remote = report(server, "remote")
    assert remote == {"hasBridge": False, "channel": False, "asset": "refused"}

    # The commands' lines, in order, with byte counts in UTF-8.
    lines = run.stdout_lines()
    start = lines.index("[Command] read_text_file: " + str(files / "notes.txt"))
    assert lines[start:start + 5] == [
        "[Command] read_text_file: " + str(files / "notes.txt"),
        "  \u2705 File read: 10 bytes",
        "[Command] write_text_file: " + str(files / "out.txt") + " (5 bytes)",
        "  \u2705 File written successfully",
        "[Command] read_text_file: " + str(files / "out.txt"),
    ]
    assert "  \u274c Error reading file: stream did not contain valid UTF-8" in lines
    assert "  \u274c Error reading file: Is a directory (os error 21)" in lines
    assert "[Command] set_app_language: de" in lines
    # Bad arguments and unknown commands print nothing.
    assert not any("Read_Text_File" in line for line in lines)
    assert run.proc.poll() is None  # nothing stopped the shell


RELAUNCH = r"""
if (location.hostname !== 'localhost') return;
const q = await bridge();
const language = await q.invoke('get_app_language');
if (language === 'en') {
  await report('second', { language });
  return;
}
await report('first', { set: await settle(q.invoke('set_app_language', { language: 'en' })) });
await q.invoke('relaunch_app');
"""


def test_set_language_then_relaunch_starts_a_second_shell_in_that_language(
        start_shell, make_app_dir, shell_env, tmp_path):
    app = make_app_dir()
    server = page_server(app, RELAUNCH)
    bus = A11yBus(shell_env)
    second = None
    try:
        run = start_shell(app, env=bus.env, args=("--first", "two words"))
        run.wait_for_line(r"^\[Startup\] Language: fr$")
        assert report(server, "first") == {"set": {"ok": "en"}}
        # The first shell ends at once, with status 0.
        assert run.proc.wait(15) == 0
        run.wait_for_line(r"^\[Command\] relaunch_app$")

        second = wait_for_process(app / "quarvel", besides={run.proc.pid})
        assert command_line(second) == [str(app / "quarvel").encode(), b"--first", b"two words"]
        # The environment the first one was started with, nothing of what it
        # set for its own web engine; besides, the number of the descriptor
        # that hands the running server over (the new shell removes it).
        environment = environment_of(second)
        assert environment.pop(b"QUARVEL_INHERITED_FD").isdigit()
        assert environment == {k.encode(): v.encode() for k, v in run.env.items()}
        # It writes to the same output, and starts in the new language.
        run.wait_for_line(r"^\[Startup\] Language: en$")
        assert report(server, "second") == {"language": "en"}
        # The splash frame shows up first; the main window's bar follows.
        bars = until(lambda: [bar for frame in bus.frames(second) for bar in frame["bars"]], 20,
                     interval=0.2, raises=False)
        assert bars, "the second shell's menu bar never showed on the accessibility bus"
        assert [menu["name"] for menu in bars[0]][:3] == ["File", "Tessel", "Edit"]
    finally:
        # Neither the second shell nor the first one's server is ours to keep.
        kill_all(processes_from(app / "quarvel"))
        kill_all([e["pid"] for e in server.events("started")])
        bus.close()
