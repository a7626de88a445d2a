"""Downloads from the server's page in the real shell: each way a page starts
one, into a folder where files of the same name are already there, one that
the server breaks off part way, and one that the shell's end cuts short."""

import os
from pathlib import Path

import pytest
from Xlib import X, error as xerror

from support import page_server, report, until, xdotool

# Every file of the test's that a download must leave as it was.
OLD = 1_500_000_000  # their mtime

# Listens for the bridge's download events, then starts the downloads one
# after another, each once the one before has ended; the test drives the
# context menu's download on the link the page shows for it.
DOWNLOADS = r"""
const q = await bridge();
const events = [];
for (const name of ['download-started', 'download-finished', 'download-failed']) {
  await q.event.listen(name, (e) => { events.push([e.event, e.payload]); report('events', events); });
}
const ended = (count) => new Promise((resolve) => {
  const deadline = Date.now() + 10000;
  const look = () => events.filter(([name]) => name !== 'download-started').length >= count ||
    Date.now() > deadline ? resolve() : setTimeout(look, 50);
  look();
});
const link = (href, download) => {
  const a = document.createElement('a');
  a.href = href;
  a.textContent = 'the linked file';
  a.style = 'display:block;font-size:40px;padding:20px';
  if (download !== undefined) a.download = download;
  document.body.appendChild(a);
  return a;
};
link('/file?size=3000&fill=anchor,', 'export.csv').click();
await ended(1);
link('/file?size=3000&fill=attachment,&name=export.csv').click();
await ended(2);
const blob = new Blob(['blob,'.repeat(600)], { type: 'text/csv' });
link(URL.createObjectURL(blob), 'export.csv').click();
await ended(3);
const menu = link('/file?size=3000&fill=menu,&name=export.csv');
const box = menu.getBoundingClientRect();
await report('menu-link', { x: box.x + 60, y: box.y + box.height / 2, inner: window.innerHeight });
await ended(4);
menu.remove();
link('/file?size=300000&fill=broken,&drop=20000&name=broken.csv').click();
await ended(5);
await report('done', events);
"""


def downloads_folder(env, named):
    """The folder downloads go to: the desktop's Downloads folder, named as
    the XDG user folders name it, or the home folder when none is named."""
    home = Path(env["HOME"])
    if not named:
        return home
    folder = home / "T\u00e9l\u00e9chargements"
    folder.mkdir()
    (Path(env["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
        'XDG_DOWNLOAD_DIR="$HOME/T\u00e9l\u00e9chargements"\n')
    return folder


def users_file(path, content):
    path.write_bytes(content)
    os.utime(path, (OLD, OLD))


def files_in(folder):
    """Name -> bytes of the regular files directly in `folder`."""
    return {entry.name: entry.read_bytes() for entry in folder.iterdir() if entry.is_file()}


def unchanged(path, content):
    return path.read_bytes() == content and path.stat().st_mtime == OLD


def choose_download_linked_file(run, env, server):
    """Right-clicks the page's link and picks the context menu's item."""
    where = report(server, "menu-link", timeout=45)
    x, y, width, height = run.wait_for_window("main").geometry
    bar = height - where["inner"]  # the menu bar above the page
    xdotool(env, "mousemove", str(x + int(where["x"])), str(y + bar + int(where["y"])))
    before = popups(run.conn)
    xdotool(env, "click", "3")
    # The engine's own item, by its access key, once its menu is up.
    until(lambda: popups(run.conn) - before, 10, message="no context menu")
    xdotool(env, "key", "d")


def popups(conn):
    """The mapped windows that no window manager frames: menus, among others."""
    found = set()
    for child in conn.screen().root.query_tree().children:
        try:
            attributes = child.get_attributes()
        except xerror.XError:
            continue
        if attributes.override_redirect and attributes.map_state == X.IsViewable:
            found.add(child.id)
    return found


@pytest.mark.parametrize("named", [True, False], ids=["downloads-folder", "home"])
def test_downloads_never_replace_a_file_and_the_page_hears_of_each(start_shell, make_app_dir, shell_env, named):
    folder = downloads_folder(shell_env, named)
    mine = b"the user's own export\n"
    users_file(folder / "export.csv", mine)
    users_file(folder / "export (1).csv", b"an older one\n")
    users_file(folder / "broken.csv", b"kept\n")
    before = files_in(folder)

    app = make_app_dir()
    server = page_server(app, DOWNLOADS)
    run = start_shell(app)
    choose_download_linked_file(run, shell_env, server)
    events = report(server, "done", timeout=60)

    # Each download under the next free name, whole; what was there is kept.
    saved = {name: content for name, content in files_in(folder).items() if name not in before}
    assert saved == {
        "export (2).csv": b"anchor," * 428 + b"anch",
        "export (3).csv": (b"attachment," * 273)[:3000],
        "export (4).csv": b"blob," * 600,
        "export (5).csv": (b"menu," * 600)[:3000],
    }
    assert unchanged(folder / "export.csv", mine)
    assert unchanged(folder / "export (1).csv", b"an older one\n")
    # The broken download left nothing: no partial file, the old one kept.
    assert unchanged(folder / "broken.csv", b"kept\n")
    assert not [entry.name for entry in folder.iterdir() if entry.name.startswith(".") and entry.is_file()]

    # Started, then finished with the saved path, or failed, in that order.
    base = "http://localhost:8001"
    urls = [f"{base}/file?size=3000&fill=anchor,", f"{base}/file?size=3000&fill=attachment,&name=export.csv",
            None, f"{base}/file?size=3000&fill=menu,&name=export.csv"]
    by_id = {}
    for name, payload in events:
        by_id.setdefault(payload["id"], []).append((name, payload))
    assert len(by_id) == 5
    for (id, seen), url, number in zip(by_id.items(), urls, range(2, 6)):
        assert [name for name, _ in seen] == ["download-started", "download-finished"]
        started, finished = seen[0][1], seen[1][1]
        assert started["name"] == "export.csv"
        assert finished == {**started, "path": str(folder / f"export ({number}).csv")}
        if url:
            assert started["url"] == url
        else:
            assert started["url"].startswith("blob:" + base + "/")
    broken = list(by_id.values())[4]
    assert [name for name, _ in broken] == ["download-started", "download-failed"]
    assert broken[0][1]["name"] == "broken.csv"
    assert broken[1][1]["error"].startswith("Failed to download: ") and len(broken[1][1]["error"]) > 20

    run.close_window("main")
    assert run.wait_exit(15) == 0


# A download that the server holds part way; the test ends the shell then.
HELD = r"""
const q = await bridge();
await q.event.listen('download-started', (e) => report('started', e.payload));
const a = document.createElement('a');
a.href = '/file?size=200000&fill=held,&at=30000&hold=never&name=held.csv';
document.body.appendChild(a);
a.click();
"""


def test_a_download_cut_short_by_the_shell_leaves_nothing_behind(start_shell, make_app_dir, shell_env):
    folder = downloads_folder(shell_env, True)
    users_file(folder / "held.csv", b"mine\n")
    app = make_app_dir()
    server = page_server(app, HELD)
    run = start_shell(app)
    assert report(server, "started")["name"] == "held.csv"
    server.wait_for("holding")
    run.close_window("main")
    assert run.wait_exit(15) == 0
    assert files_in(folder) == {"held.csv": b"mine\n"}
    assert unchanged(folder / "held.csv", b"mine\n")
