"""The shell in a GNOME session on Wayland, as most Linux users run it: the
start with its splash, the switch to the interface, the menu bar, the close,
the loss of the compositor, two monitors, a HiDPI screen, a dark theme.

Each case runs twice where the display backend matters: with the shell's
own choice ("auto": X11 through Xwayland, where GNOME gives every session
an X display) and with the user's own GDK_BACKEND=wayland (native Wayland)."""

import time

import pytest

from .wayland_support import (SPLASH_SIZE, FakeServer, ScreenRecorder, View, backend_of,
                              bright_box_at_device_pixels, classify_splash, colour_box, e2e, find_splash,
                              menu_choice, page_calls, save_png, server_pids, shell_facts, splash_on_screen, until,
                              wait_for_server)

BACKENDS = [pytest.param(None, id="auto"), pytest.param("wayland", id="wayland")]
CLOSING = ["[App] Fermeture demandée - arrêt du backend...", "[App] Backend arrêté"]


def demo_app(tmp_path, name="app"):
    return e2e.copy_app(tmp_path / name, with_demo_backend=True)


def start_held(start_shell, session, tmp_path, backend, env=None):
    """The shell with the stand-in server, whose readiness waits for a file:
    the splash stays up until `release()`."""
    ready = tmp_path / "server-ready"
    run = start_shell(session, demo_app(tmp_path), backend,
                      env={"QUARVEL_DEMO_READY_FILE": str(ready), **(env or {})})
    run.release = lambda: ready.touch()
    return run


def expect_closed(run, status):
    assert run.wait_exit(timeout=30) == status, run.stderr_lines()[-20:]
    # The shell's own lines; the server's come between.
    lines = [line for line in run.stdout_lines() if line.startswith("[App]")]
    assert lines == CLOSING, run.stdout_lines()
    until(lambda: not server_pids(), 10, "the server's end")


@pytest.mark.parametrize("backend", BACKENDS)
def test_start_splash_switch_menu_and_close(desktop, start_shell, a11y_bus, tmp_path, request, backend):
    session = desktop()
    # Off the windows: a menu that opens under the pointer selects the item
    # there, and the keyboard's choice below would start from it.
    session.pointer_to(session.width - 5, session.height - 5)
    run = start_held(start_shell, session, tmp_path, backend)
    until(lambda: splash_on_screen(session), 30, "the splash on the screen")
    # The server gives up 20 s after its start: shown when that is near.
    print(f"splash on the screen {time.monotonic() - run.started:.1f} s after the start")
    used = backend_of(run)
    if backend is None:
        # Under Xwayland the splash can be centred and kept above, which a
        # Wayland client cannot ask for.
        assert used == "x11", run.stderr_lines()[-20:]
        window = run.wait_for_window("splashscreen")
        assert window.above
        assert window.geometry[2:] == SPLASH_SIZE
        assert centre(window.geometry) == (session.width / 2, session.height / 2), window.geometry
    else:
        assert used == "wayland"

    run.release()
    run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
    until(lambda: not splash_on_screen(session), 10, "the splash's end")
    shell_facts(request, run, session)

    # A menu choice through the accessibility bus, as a screen reader makes
    # it, then one with the keyboard through the compositor.
    menu_choice(a11y_bus, run, "Fichier", "Enregistrer")
    until(lambda: "menuHandlers.save()" in page_calls(a11y_bus, run), 15, "the page's save call")
    session.keys("F10", "Right", "Right", "Down", "Down", "Return")  # Édition > Rétablir
    until(lambda: "menuHandlers.redo()" in page_calls(a11y_bus, run), 15, "the page's redo call")
    noise = [line for line in run.stderr_lines() if "WARNING" in line or "CRITICAL" in line]
    assert not noise, noise

    # Alt+F4, to the compositor, closes the focused window: the close path
    # stops the server.
    session.keys("alt+F4")
    expect_closed(run, 0)


@pytest.mark.parametrize("moment", ["splash", "interface"])
@pytest.mark.parametrize("backend", BACKENDS)
def test_losing_the_compositor_runs_the_close_path(desktop, start_shell, tmp_path, request, backend, moment):
    session = desktop()
    run = start_held(start_shell, session, tmp_path, backend)
    if moment == "splash":
        # While the splash's bar moves: the toolkit has frames to send. Its
        # page painted first: the web engine aborts the whole process when
        # a web process it is starting cannot open the display, so a loss
        # in that moment would not test the shell's close path.
        until(lambda: splash_on_screen(session), 30, "the splash on the screen")
        run.wait_for_line(r"^\[shell\] splashscreen: painted$", timeout=60, stream="stderr")
    else:
        run.release()
        run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
    wait_for_server()
    shell_facts(request, run, session)
    session.kill_compositor()
    # As the toolkit ends a program whose display is gone, after the close
    # path has stopped the server.
    expect_closed(run, 1)


def centre(box):
    x, y, width, height = box[:4]
    return x + width / 2, y + height / 2


def centred_on(window, monitor):
    """Whether the window is centred on the monitor as the toolkit centres
    windows: its client area, less the shadow of client-side decorations,
    so that the frame the window manager adds on top is off by its half."""
    x, y, width, height = window.geometry
    left, right, top, bottom = window.prop("_GTK_FRAME_EXTENTS") or (0, 0, 0, 0)
    frame_left, frame_right, frame_top, frame_bottom = window.prop("_NET_FRAME_EXTENTS") or (0, 0, 0, 0)
    cx, cy = x + left + (width - left - right) / 2, y + top + (height - top - bottom) / 2
    mx, my = centre(monitor)
    return (abs(cx + (frame_right - frame_left) / 2 - mx) <= 1 and
            abs(cy + (frame_bottom - frame_top) / 2 - my) <= (frame_top + frame_bottom) / 2 + 1)


@pytest.mark.parametrize("pointer", ["on-primary", "on-secondary"])
def test_two_monitors_each_window_centred_on_the_primary(desktop, start_shell, tmp_path, request, pointer):
    session = desktop(outputs=((1920, 1080), (1920, 1080)))
    monitors = session.monitors()
    primary = next(m for m in monitors if m[4])
    other = next(m for m in monitors if not m[4])
    session.pointer_to(*map(int, centre(primary if pointer == "on-primary" else other)))
    # Where a window can be placed at all: on X11.
    run = start_held(start_shell, session, tmp_path, "x11")
    splash = run.wait_for_window("splashscreen")
    until(lambda: splash.mapped, 10, "the splash mapped")
    time.sleep(0.3)  # the compositor's placement, if it makes one
    assert centred_on(splash, primary), (splash.geometry, monitors)

    run.release()
    run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
    shell_facts(request, run, session)
    main = run.wait_for_window("main")
    time.sleep(0.3)
    assert centred_on(main, primary), (main.geometry, main.prop("_NET_FRAME_EXTENTS"), monitors)
    assert main.focused


# A colour of the interface's page found nowhere else on the screen.
PAGE_COLOUR = (200, 30, 140)
PAINT_PAGE = "document.documentElement.style.background = 'rgb(%d, %d, %d)';" % PAGE_COLOUR
REPORT_SIZE = ("report('size', {width: innerWidth, height: innerHeight, ratio: devicePixelRatio,"
               " screen: [screen.width, screen.height]});")


@pytest.mark.parametrize("scale", [1, 2])
@pytest.mark.parametrize("backend", BACKENDS)
def test_the_page_colour_only_where_the_page_is(desktop, start_shell, tmp_path, request, backend, scale):
    # A dark theme, whose menu bar shows well against a light page; on
    # Wayland the window's shadow is drawn by the shell itself, in a margin
    # around it where the desktop must show through.
    session = desktop(outputs=((1920 * scale, 1080 * scale),), scale=scale)
    app = e2e.copy_app(tmp_path / "app")
    server = FakeServer(app, "serve", script=PAINT_PAGE + REPORT_SIZE, lifetime=120)
    limit = (1400 * scale, 900 * scale)

    def too_large(box):
        return box is not None and (box[2] - box[0] > limit[0] or box[3] - box[1] > limit[1])

    with ScreenRecorder(session, colour_box(PAGE_COLOUR), key=lambda box: too_large(box) or None) as recorder:
        run = start_shell(session, app, backend, env={"GTK_THEME": "Adwaita:dark"})
        run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
        time.sleep(1)
    shell_facts(request, run, session)
    size = server.wait_for("report")["value"]
    assert (size["width"], size["height"], size["ratio"]) == (1400, 900, scale), size

    boxes = [box for _, box in recorder.seen if box]
    assert boxes, "the page's colour was never on the screen"
    wrong = [box for box in boxes if too_large(box)]
    for frame in recorder.kept.values():
        save_png(frame, e2e.BUILD / "wayland-failures" / f"{request.node.name}-band.png")
    assert not wrong, f"the page's colour over {wrong[:5]} (of {len(boxes)} pictures), larger than {limit}"
    run.close_window("main") if backend is None else session.keys("alt+F4")
    expect_closed(run, 0)


# The product name and the version label in the splash (as in
# tests/e2e/test_first_frame.py), in its logical pixels.
LOGO_BAND = (60, 40, 440, 157)
VERSION_BAND = (120, 300, 380, 345)


@pytest.mark.parametrize("backend", BACKENDS)
def test_hidpi_first_frame_in_place_at_the_screen_resolution(desktop, start_shell, tmp_path, request, backend):
    session = desktop(outputs=((3840, 2160),), scale=2)

    def kind(frame):
        origin = find_splash(frame, 2)
        return (classify_splash(View(frame, *origin, *SPLASH_SIZE, 2)), origin) if origin else None

    with ScreenRecorder(session, kind, key=lambda value: value and value[0]) as recorder:
        run = start_held(start_shell, session, tmp_path, backend)
        until(lambda: "page" in recorder.kept, 60, "the splash page's picture")
    shell_facts(request, run, session)
    kinds = [value[0] for _, value in recorder.seen if value]
    # The splash's look from its first picture on, drawn by the shell
    # until the page has painted, at the screen's scale.
    assert kinds[0] == "splash", kinds[:5]
    assert "blank" not in kinds, kinds
    native, page = recorder.kept["splash"], recorder.kept["page"]
    for band, threshold in ((LOGO_BAND, 150), (VERSION_BAND, 40)):
        before = bright_box_at_device_pixels(native, find_splash(native, 2), band, 2, threshold)
        after = bright_box_at_device_pixels(page, find_splash(page, 2), band, 2, threshold)
        assert before and after, (band, before, after)
        # Within 3 of the splash's pixels (6 of the screen's), as at scale 1.
        assert all(abs(a - b) <= 3 * 2 for a, b in zip(before, after)), (band, before, after)
    run.release()
    run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
