"""What the main window's web view gives its user, tried as a user would in
the real shell: keys and the wheel typed through the display (XTEST), the
mouse's buttons, the context menu read through the accessibility bus, on a
page of a stand-in server on port 8001 that reports what it sees."""

import re
import signal

import pytest

from support import install_url_handler, page_server, until, wait_for_file, xdotool


def reported(server, name):
    return [e["value"] for e in server.events("report") if e["name"] == name]


def wait_report(server, name, check=lambda value: True, timeout=15):
    """The first report `name` whose value passes `check`."""
    def found():
        exceptions = reported(server, "exception")
        assert not exceptions, f"the page failed: {exceptions}"
        return next((v for v in reported(server, name) if check(v)), None)
    return until(found, timeout,
                 message=lambda: f"no report {name!r} as wanted; reports: {server.events('report')[-20:]}")


def main_widgets(a11y, pid, role):
    return [w for frame in a11y.widgets(pid) if frame["role"] == "frame" and frame["name"] == "Quarvel"
            for w in frame["widgets"] if w["role"] == role and w["showing"]]


def find_bar(a11y, pid):
    """The find bar's text field, when it shows."""
    return [w for w in main_widgets(a11y, pid, "text") if w["name"] == "Search"]


def popup_items(a11y, pid):
    """The items of the open context menu, as [(name, enabled)]; none when
    no menu is open."""
    return [(w["name"], w["enabled"]) for frame in a11y.widgets(pid) if frame["role"] == "window"
            for w in frame["widgets"] if w["role"] == "menu item" and w["showing"]]


def start(start_shell, make_app_dir, a11y, script, ready="load", **values):
    """The shell on a page running `script`, once that page has reported
    `ready` and the main window is painted and active."""
    app = make_app_dir()
    server = page_server(app, script, **values)
    run = start_shell(app, env=a11y.env)
    main = run.wait_for_window("main", mapped=True, timeout=30)
    first = wait_report(server, ready, timeout=30)
    run.wait_for_line(r"^\[shell\] main: painted$", stream="stderr")
    xdotool(a11y.env, "windowactivate", "--sync", str(main.win.id))
    return server, run, main, first


def keys(env, *chords):
    xdotool(env, "key", "--clearmodifiers", "--delay", "60", *chords)


def page_gets(server, check, timeout=15):
    """Waits for the page's report of a keydown."""
    return wait_report(server, "key", check, timeout)


# Reports each load (with the count of loads in this tab), each keydown and
# what became of it, and each change of the page's width; a page opened with
# the "keep" gate open prevents every keydown's default.
KEYS_PAGE = r"""
const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', String(loads));
let keep = sessionStorage.getItem('keep') === 'yes';
let count = 0;
const tell = (name, value) => report(name, Object.assign(value, {loads, n: ++count}));
if (window !== top) {
  // A frame of the page, where the keyboard may be.
  const field = document.createElement('textarea');
  field.style = 'position: fixed; inset: 0; width: 100%; height: 100%';
  document.body.appendChild(field);
  addEventListener('keydown', (e) => tell('key', {key: e.key, inFrame: true, prevented: e.defaultPrevented}));
  field.addEventListener('focus', () => tell('frame', {focused: true}));
  return tell('frame', {focused: false});
}
addEventListener('keydown', (e) => {
  if (keep) e.preventDefault();
  tell('key', {key: e.key, ctrl: e.ctrlKey, prevented: e.defaultPrevented});
});
addEventListener('resize', () => tell('width', {width: innerWidth}));
if (location.search === '?frame') {
  const frame = document.createElement('iframe');
  frame.src = '/probe';
  frame.style = 'position: fixed; inset: 0; width: 100%; height: 100%; border: 0';
  document.body.appendChild(frame);
}
tell('load', {width: innerWidth, height: innerHeight, path: location.pathname + location.search});
gate('keep').then(() => {
  keep = true;
  sessionStorage.setItem('keep', 'yes');
  tell('keeping', {});
});
"""


def test_reload_and_zoom_keys_and_the_page_keeps_what_it_prevents(start_shell, make_app_dir, a11y):
    server, run, main, first = start(start_shell, make_app_dir, a11y, KEYS_PAGE)
    env = a11y.env
    width = first["width"]

    def loaded(count):
        page = wait_report(server, "load", lambda v: v["loads"] == count)
        asked = [e for e in server.events("request") if e["path"] == "/"]
        return page, asked[-1]["cache"]

    # F5 and Ctrl+R reload; with Shift, past the caches (a reload after
    # that asks past them too: the engine keeps the document's request).
    expected = {"F5": None, "ctrl+r": None, "shift+F5": "no-cache", "ctrl+shift+r": "no-cache"}
    for count, (chord, cache) in enumerate(expected.items(), 2):
        keys(env, chord)
        page, asked = loaded(count)
        assert asked == cache, chord

    # The usual steps, from 100 %: up, up, down, reset; the wheel with Ctrl.
    def zoomed(factor):
        wait_report(server, "width", lambda v: abs(v["width"] - width / factor) < 1)
    for chord, factor in [("ctrl+plus", 1.1), ("ctrl+equal", 1.25), ("ctrl+minus", 1.1), ("ctrl+0", 1),
                          ("ctrl+KP_Add", 1.1)]:
        keys(env, chord)
        zoomed(factor)
    xdotool(env, "keydown", "Control_L", "click", "4", "click", "4", "keyup", "Control_L")
    zoomed(1.5)
    xdotool(env, "keydown", "Control_L", "click", "5", "keyup", "Control_L")
    zoomed(1.25)
    # Kept for the pages that follow.
    keys(env, "F5")
    page, _ = loaded(6)
    assert abs(page["width"] - width / 1.25) < 1
    # Down to 25 % and no further; up to 500 % and no further.
    keys(env, *["ctrl+minus"] * 10)
    zoomed(0.25)
    keys(env, *["ctrl+plus"] * 18)
    zoomed(5)
    keys(env, "ctrl+0")
    zoomed(1)

    # A page that prevents a keydown's default keeps its chord: nothing more
    # happens, whatever the chord.
    server.open_gate("keep")
    wait_report(server, "keeping", lambda v: v["loads"] == 6)
    kept = ["F5", "shift+F5", "ctrl+r", "ctrl+plus", "ctrl+minus", "ctrl+f", "ctrl+p", "alt+Left"]
    before = len(reported(server, "key"))
    keys(env, *kept)
    until(lambda: len([k for k in reported(server, "key")[before:] if k["prevented"]]) >= len(kept),
          message=lambda: f"keydowns: {reported(server, 'key')[before:]}")
    assert all(k["loads"] == 6 for k in reported(server, "key")[before:])
    # No find bar, no print dialog, no other page, the zoom as it was.
    assert find_bar(a11y, run.proc.pid) == []
    assert [w["name"] for w in a11y.widgets(run.proc.pid)] == ["Quarvel"]
    assert reported(server, "load")[-1]["loads"] == 6
    widths = [v["width"] for v in reported(server, "width")]
    assert widths[-1] == width


def test_keys_in_a_frame_of_the_page_are_the_windows(start_shell, make_app_dir, a11y):
    server, run, main, _ = start(start_shell, make_app_dir, a11y, KEYS_PAGE + """
if (loads === 1) location.replace('/?frame');""")
    wait_report(server, "frame")
    x, y, w, h = main.geometry
    xdotool(a11y.env, "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
    wait_report(server, "frame", lambda v: v["focused"])
    keys(a11y.env, "ctrl+plus")
    page_gets(server, lambda k: k.get("inFrame") and k["key"] == "+")
    width = wait_report(server, "load", lambda v: v["loads"] == 2)["width"]
    wait_report(server, "width", lambda v: abs(v["width"] - width / 1.1) < 1)


# Three matches of "isotope", in three paragraphs; each change of the
# selection is reported with the paragraph it is in.
FIND_PAGE = r"""
document.body.insertAdjacentHTML('beforeend',
  '<p id="one">isotope ratio</p><p id="two">Isotope</p><p id="three">an ISOTOPE standard</p>');
document.addEventListener('selectionchange', () => {
  const node = getSelection().anchorNode;
  tell('selection', {at: node && node.parentElement ? node.parentElement.id : null, text: String(getSelection())});
});
let count = 0;
const tell = (name, value) => report(name, Object.assign(value, {n: ++count}));
addEventListener('keydown', (e) => tell('key', {key: e.key}));
tell('load', {});
"""


def test_find_bar_searches_as_typed_steps_through_matches_and_gives_the_keyboard_back(
        start_shell, make_app_dir, a11y):
    server, run, main, _ = start(start_shell, make_app_dir, a11y, FIND_PAGE)
    env = a11y.env
    pid = run.proc.pid
    assert find_bar(a11y, pid) == []
    keys(env, "ctrl+f")
    page_gets(server, lambda k: k["key"] == "f")
    until(lambda: find_bar(a11y, pid), message="no find bar")
    xdotool(env, "type", "--delay", "60", "isotope")

    def count():
        return [w["text"] for w in main_widgets(a11y, pid, "label") if w["text"].isdigit()]
    until(lambda: count() == ["3"], message=lambda: f"the count shows {count()}")
    # Typed into the bar, not the page.
    assert [k["key"] for k in reported(server, "key")] == ["Control", "f"]

    def selected(where):
        before = len(reported(server, "selection"))
        return lambda: any(v["at"] == where and v["text"].lower() == "isotope"
                           for v in reported(server, "selection")[before:])
    for chord, where in [("Return", "two"), ("Return", "three"), ("shift+Return", "two"), ("Return", "three"),
                         ("Return", "one")]:
        moved = selected(where)
        keys(env, chord)
        until(moved, message=lambda: f"{chord}: not on {where}: {reported(server, 'selection')[-3:]}")
    xdotool(env, "type", "--delay", "60", "x")
    until(lambda: count() == ["0"], message=lambda: f"the count shows {count()}")

    # Escape closes it; what is typed next reaches the page.
    keys(env, "Escape")
    until(lambda: not find_bar(a11y, pid), message="the find bar stays")
    keys(env, "k")
    page_gets(server, lambda k: k["key"] == "k")


PRINT_PAGE = r"""
let count = 0;
const tell = (name, value) => report(name, Object.assign(value, {n: ++count}));
addEventListener('keydown', (e) => tell('key', {key: e.key}));
tell('load', {});
"""


def test_ctrl_p_opens_the_print_dialog_which_goes_with_its_window(start_shell, make_app_dir, a11y):
    server, run, main, _ = start(start_shell, make_app_dir, a11y, PRINT_PAGE)
    pid = run.proc.pid

    def dialogs():
        return [w for w in a11y.widgets(pid) if w["role"] == "dialog"]
    assert dialogs() == []
    keys(a11y.env, "ctrl+p")
    dialog = until(dialogs, message="no print dialog")
    assert dialog[0]["name"] == "Print"
    keys(a11y.env, "Escape")
    until(lambda: not dialogs(), message="the print dialog stays")
    assert [k["key"] for k in reported(server, "key")] == ["Control", "p"]
    # The dialog runs a loop of its own: the end of the session still ends
    # the shell, the dialog going with its window.
    keys(a11y.env, "ctrl+p")
    until(dialogs, message="no print dialog")
    run.proc.send_signal(signal.SIGTERM)
    assert run.wait_exit(timeout=20) == 128 + signal.SIGTERM
    assert "[App] Backend arrêté" in run.stdout_lines()


# Reports each time a page of the interface shows (from the engine's cache
# too) and each history state it pops. Typed "n", it goes on to a second
# page; typed "s" there, it pushes a state of its own.
HISTORY_PAGE = r"""
const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', String(loads));
let count = 0;
const tell = (name, value) => report(name, Object.assign(value, {loads, n: ++count}));
const here = () => location.pathname + location.search;
addEventListener('pageshow', () => tell('shown', {path: here(), length: history.length}));
addEventListener('popstate', () => tell('popped', {path: here()}));
for (const type of ['mousedown', 'mouseup', 'click', 'auxclick']) addEventListener(type, (e) => tell(type, {button: e.button}));
addEventListener('keydown', (e) => {
  tell('key', {key: e.key});
  if (e.key === 'n') location.href = '/probe';
  if (e.key === 's') history.pushState({}, '', '/probe?pushed'), tell('pushed', {});
});
tell('load', {path: here()});
"""


def test_history_keys_and_buttons_move_within_the_interface_only(start_shell, make_app_dir, a11y):
    server, run, main, first = start(start_shell, make_app_dir, a11y, HISTORY_PAGE)
    env = a11y.env

    def shown(path, after):
        wait_report(server, "shown", lambda v: v["path"] == path and v["n"] and v not in after)
        return list(reported(server, "shown"))

    # The interface's first page has nothing behind it: the placeholder it
    # replaced is not the interface's.
    seen = shown("/", [])
    assert seen[-1]["length"] == 1
    keys(env, "alt+Left")
    run.wait_for_line(r"^\[shell\] main: no history move -1$", stream="stderr")
    xdotool(env, "click", "8")
    until(lambda: len([x for x in run.stderr_lines() if x.endswith("main: no history move -1")]) == 2,
          message="the back button went somewhere")
    assert reported(server, "shown") == seen

    keys(env, "n")
    seen = shown("/probe", seen)
    for move, path in [(("key", "alt+Left"), "/"), (("key", "alt+Right"), "/probe"), (("click", "8"), "/"),
                       (("click", "9"), "/probe")]:
        xdotool(env, *move) if move[0] == "click" else keys(env, move[1])
        seen = shown(path, seen)
    # States the page pushed are its history too.
    keys(env, "s")
    wait_report(server, "pushed")
    keys(env, "alt+Left")
    wait_report(server, "popped", lambda v: v["path"] == "/probe")
    keys(env, "alt+Right")
    wait_report(server, "popped", lambda v: v["path"] == "/probe?pushed")
    keys(env, "alt+Right")
    run.wait_for_line(r"^\[shell\] main: no history move 1$", stream="stderr")
    # The buttons are the shell's: the page never saw them (the engine gave
    # it a left mousedown and mouseup for each).
    assert not [e for e in server.events("report") if e["name"] in ("mousedown", "mouseup", "click", "auxclick")]


PERMISSIONS_PAGE = r"""
const names = ['notifications', 'push', 'geolocation', 'camera', 'microphone'];
const asked = async () => Object.fromEntries(await Promise.all(names.map(async (name) =>
  [name, await navigator.permissions.query({name}).then((s) => s.state, (e) => String(e))])));
const r = {before: Notification.permission, queried: await asked()};
r.requested = await settle(Notification.requestPermission());
r.after = Notification.permission;
r.position = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
  () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));
r.media = navigator.mediaDevices ? await navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(
  () => 'granted', (e) => e.name) : 'none';
r.queriedAfter = await asked();
await report('permissions', r);
"""


def test_permissions_answer_the_same_through_every_interface(start_shell, make_app_dir):
    app = make_app_dir()
    server = page_server(app, PERMISSIONS_PAGE)
    run = start_shell(app)
    denied = {name: "denied" for name in ["notifications", "push", "geolocation", "camera", "microphone"]}
    got = wait_report(server, "permissions", timeout=40)

    assert got["queried"] == denied and got["queriedAfter"] == denied
    assert (got["before"], got["requested"], got["after"], got["position"]) == \
        ("denied", {"ok": "denied"}, "denied", "denied")
    # This machine has no camera, so the engine refuses before it asks.
    assert got["media"] in ("NotAllowedError", "NotFoundError", "OverconstrainedError", "none"), got


# Bands of 120 pixels, top to bottom: a link to another page of the
# interface, a link that opens outside, a link that goes nowhere, an image,
# plain text, and a band whose context menu the page keeps for itself.
MENU_PAGE = r"""
let count = 0;
const tell = (name, value) => report(name, Object.assign(value, {n: ++count}));
const band = (html) => '<div style="height: 120px; overflow: hidden">' + html + '</div>';
const link = (href, text) => band('<a style="display: block; height: 120px" href="' + href + '">' + text + '</a>');
document.body.style.margin = '0';
document.body.innerHTML = link('/probe', 'inside') + link(OUTSIDE, 'outside') + link('file:///etc/hostname', 'file')
  + band('<img style="height: 120px; width: 300px" src="data:image/png;base64,' + PIXEL + '">')
  + band('<p>plain</p>') + band('<p id="own">the page own menu</p>');
document.getElementById('own').parentElement.addEventListener('contextmenu', (e) => {
  e.preventDefault();
  tell('contextmenu', {});
});
addEventListener('pageshow', () => tell('shown', {path: location.pathname, height: innerHeight}));
"""
PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="


def test_context_menu_has_no_dead_items_and_opens_outside_links_outside(
        start_shell, make_app_dir, a11y, shell_env, tmp_path):
    marker = tmp_path / "opened.txt"
    install_url_handler(shell_env, "https", marker)
    outside = "https://example.org/manual"
    server, run, main, shown = start(start_shell, make_app_dir, a11y, MENU_PAGE, ready="shown",
                                     OUTSIDE=outside, PIXEL=PIXEL)
    env = a11y.env
    pid = run.proc.pid
    x, y, width, height = main.geometry
    top = y + height - shown["height"]  # the menu bar is above the page

    def menu_on(band):
        xdotool(env, "mousemove", str(x + 100), str(top + 120 * band + 60), "click", "3")
        return until(lambda: popup_items(a11y, pid), message=f"no menu on band {band}")

    def close():
        keys(env, "Escape")
        until(lambda: not popup_items(a11y, pid), message="the menu stays")

    def names(items):
        assert all(enabled for _, enabled in items), items
        return [name for name, _ in items]

    page = ["Reload"]  # the first page: nothing to go back to, no load to stop
    expected = [["Open Link", "Download Linked File", "Copy Link Location"],
                ["Open Link", "Open Link in New Window", "Download Linked File", "Copy Link Location"],
                ["Download Linked File", "Copy Link Location"],
                ["Save Image As", "Copy Image", "Copy Image Address"],
                page]
    for band, want in enumerate(expected):
        assert names(menu_on(band)) == want, band
        close()

    # The page's own handler wins: no menu at all.
    xdotool(env, "mousemove", str(x + 100), str(top + 120 * 5 + 60), "click", "3")
    wait_report(server, "contextmenu")
    assert popup_items(a11y, pid) == []

    # An outside link opens in the desktop's browser, as a click on it does,
    # from either item; the window stays.
    for steps in (["Down", "Down"], ["Down"]):
        marker.unlink(missing_ok=True)
        menu_on(1)
        keys(env, *steps, "Return")
        assert wait_for_file(marker) == outside
    # "Open Link" on the interface's own link goes there; the page after it
    # can go back.
    menu_on(0)
    keys(env, "Down", "Return")
    wait_report(server, "shown", lambda v: v["path"] == "/probe")
    assert names(menu_on(4)) == ["Back", "Reload"]
    keys(env, "Down", "Return")
    until(lambda: len(reported(server, "shown")) == 3, message="the page did not go back")
    assert [v["path"] for v in reported(server, "shown")] == ["/", "/probe", "/"]


def test_the_splash_takes_none_of_it(start_shell, make_app_dir, a11y):
    # No server: the splash stays, with the launch error.
    run = start_shell(make_app_dir(), env=a11y.env)
    splash = run.wait_for_window("splashscreen", mapped=True)
    run.wait_for_line(r"Backend introuvable", stream="stderr")
    run.wait_for_line(r"^\[shell\] splashscreen: painted$", stream="stderr")
    xdotool(a11y.env, "windowactivate", "--sync", str(splash.win.id))
    chords = ["F5", "ctrl+r", "ctrl+plus", "ctrl+f", "ctrl+p", "alt+Left"]
    keys(a11y.env, *chords)
    for key in ["F5", "r", "+", "f", "p", "ArrowLeft"]:
        run.wait_for_line(rf"^\[shell\] splashscreen: {re.escape(key)} left to the page$", stream="stderr")
    xdotool(a11y.env, "keydown", "Control_L", "click", "4", "keyup", "Control_L")
    assert [w["role"] for w in a11y.widgets(run.proc.pid)] == ["frame"]
    assert not [w for frame in a11y.widgets(run.proc.pid) for w in frame["widgets"] if w["name"] == "Search"]
    loads = [line for line in run.stderr_lines() if line.endswith("splashscreen: loaded quarvel://app/splash.html")]
    assert len(loads) == 1
