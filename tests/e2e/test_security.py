"""Who reaches the shell's commands, built-in groups and asset scheme, seen
through the real shell's web view; and the security token, which must show
up nowhere but in the server's environment."""

import json

import pytest

from support import FakeServer, command_lines, environment_of, files_containing, until, wait_gone

pytestmark = pytest.mark.usefixtures("port_8001_free")

# Runs in every probe page (served by the fake server at / and /probe, and
# copied into data and blob frames): reports what the page can reach.
PROBE_SCRIPT = r"""
const REPORT = 'http://localhost:8001/report?name=';
const send = (name, value) => fetch(REPORT + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(value)});
async function probe(name) {
  const q = window.__QUARVEL__;
  const r = {url: location.href, hasBridge: !!q,
             channel: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel)};
  const settle = (p) => Promise.resolve().then(() => p).then((v) => ({ok: v}), (e) => ({err: String(e)}));
  if (q) {
    r.command = await settle(q.invoke('get_app_language'));
    r.group = await settle(q.app.getName());
  }
  r.asset = await fetch(q ? q.asset.convertFileSrc(ASSET) : 'asset://localhost/' + encodeURIComponent(ASSET))
    .then((x) => x.status === 200 ? x.text() : x.status, () => 'refused');
  await send(name, r);
}
"""

CHAIN_SCRIPT = r"""
const name = new URLSearchParams(location.search).get('n') || 'localhost';
await probe(name);
if (name === 'localhost') {
  // Frames inside the admitted page: a data URL, the same server under its
  // other names, and a blob page the page made. None may go further.
  const frames = [
    'data:text/html,' + encodeURIComponent('<script>const ASSET = ' + JSON.stringify(ASSET) + ';' + PROBE +
      'probe("data-frame");</scr' + 'ipt>'),
    'http://127.0.0.1:8001/probe?n=ipv4',
    'http://[::1]:8001/probe?n=ipv6',
    URL.createObjectURL(new Blob(['<!doctype html><script>const ASSET = ' + JSON.stringify(ASSET) + ';' + PROBE +
      'probe("blob");</scr' + 'ipt>'], {type: 'text/html'})),
  ];
  for (const src of frames) {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  }
}
"""


def chain_script(asset):
    return (f"const ASSET = {json.dumps(str(asset))};"
            f"const PROBE = {json.dumps(PROBE_SCRIPT)};" + PROBE_SCRIPT + CHAIN_SCRIPT)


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

    def all_reported():
        assert run.proc.poll() is None
        return len(server.events("report")) >= len(expected)
    until(all_reported, 40, interval=0.1, raises=False)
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
    assert wait_gone(pid)
    output = "\n".join(run.stdout_lines() + run.stderr_lines())
    assert "[Security] Token de securite genere" in output
    assert token.decode() not in output
    # The per-user folders (configuration, the web view's caches and data),
    # the app folder with the server's notes, and the file the page wrote.
    assert note.read_text() == "note"
    assert files_containing(token, shell_env["HOME"], app) == []
