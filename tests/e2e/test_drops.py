"""Dragging onto the server's page through the display: files dragged from
another program reach the page as the bridge's event, with the place of the
drop; a link or a text dragged within the page stays the page's own drag and
drop."""

import subprocess
import sys
import time
from pathlib import Path

from support import page_server, report, until, windows_of, xdotool

HERE = Path(__file__).resolve().parent

# A link, a text and a place to drop them, at fixed places in the page.
PAGE = r"""
const q = await bridge();
await q.event.listen('files-dropped', (e) => report('files', e.payload));
document.body.insertAdjacentHTML('beforeend', `
  <a id="link" href="http://localhost:8001/linked" style="position:fixed;left:100px;top:100px;font:40px sans-serif">a link</a>
  <p id="text" style="position:fixed;left:100px;top:200px;margin:0;font:40px sans-serif">dragged</p>
  <div style="position:fixed;left:600px;top:300px;width:400px;height:300px;background:#ddd"></div>`);
const drops = [];
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drops.push({ uri: e.dataTransfer.getData('text/uri-list'), text: e.dataTransfer.getData('text/plain'),
               files: e.dataTransfer.files.length });
  report('drops', drops);
});
getSelection().selectAllChildren(document.getElementById('text'));
await report('ready', { inner: window.innerHeight });
"""


def drag(env, start, end, steps=15):
    """Presses the first button at `start`, moves to `end` and lets go, as a
    hand would: in small steps, with time for the drag to follow."""
    xdotool(env, "mousemove", str(start[0]), str(start[1]))
    time.sleep(0.2)
    xdotool(env, "mousedown", "1")
    for step in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * step // steps
        y = start[1] + (end[1] - start[1]) * step // steps
        xdotool(env, "mousemove", str(x), str(y))
        time.sleep(0.04)
    time.sleep(0.3)
    xdotool(env, "mouseup", "1")


def wait_for_report(server, name, count):
    def reported():
        found = [e["value"] for e in server.events("report") if e["name"] == name]
        return found[-1] if found and len(found[-1]) >= count else None
    return until(reported, 15, message=lambda: f"no {count} {name!r}; events: {server.events('report')}")


def test_files_dropped_reach_the_page_and_its_own_drags_stay_its(start_shell, make_app_dir, shell_env, tmp_path):
    app = make_app_dir()
    server = page_server(app, PAGE)
    run = start_shell(app)
    inner = report(server, "ready")["inner"]
    main = run.wait_for_window("main")
    x, y, width, height = main.geometry
    top = y + height - inner  # the page's top, under the menu bar

    def on_screen(page_x, page_y):
        return x + page_x, top + page_y

    # A link, then the selected word, dragged to the grey place: the page's
    # own drops.
    drag(shell_env, on_screen(150, 225), on_screen(800, 450))
    assert wait_for_report(server, "drops", 1)[0] == {"uri": "", "text": "dragged", "files": 0}
    drag(shell_env, on_screen(130, 125), on_screen(800, 450))
    assert wait_for_report(server, "drops", 2)[1]["uri"] == "http://localhost:8001/linked"

    # Files from another program: to the page through the bridge, where they
    # were dropped; never as the page's own drop.
    files = [tmp_path / "run 1.csv", tmp_path / "r\u00e9sum\u00e9 \u03b418O.txt"]
    for path in files:
        path.write_text("x")
    source = subprocess.Popen([sys.executable, str(HERE / "drag_source.py"), *(p.as_uri() for p in files)],
                              env=shell_env, stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "ready"
        until(lambda: "drag-source" in windows_of(run.conn, source.pid), 10, raises=False)
        sx, sy, swidth, sheight = windows_of(run.conn, source.pid)["drag-source"].geometry
        drag(shell_env, (sx + swidth // 2, sy + sheight // 2), on_screen(700, 400))
        dropped = report(server, "files")
        assert dropped["paths"] == [str(p) for p in files]
        assert abs(dropped["x"] - 700) <= 1 and abs(dropped["y"] - 400) <= 1, dropped
        assert source.stdout.readline().strip() == "ended"
    finally:
        source.kill()
        source.wait(5)
    assert len(wait_for_report(server, "drops", 2)) == 2
