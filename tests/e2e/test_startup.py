"""Start-up as a user sees it: the splash window right away, the main window
created hidden on the placeholder page, the start-up lines in order."""

import re
from pathlib import Path

import pytest

from support import children_of, environment_of, exe_of, page_server, report, until


def test_splash_window_then_hidden_main_window(start_shell, make_app_dir):
    # No analysis server in this app folder: the windows are what we look at.
    run = start_shell(make_app_dir(), env={"QUARVEL_SHELL_TRACE": "1"})

    splash = run.wait_for_window("splashscreen", mapped=True)
    x, y, width, height = splash.geometry
    assert (width, height) == (500, 350)
    assert not splash.decorated
    assert splash.above
    assert splash.title == "Quarvel"
    splash_icon = product_icon(splash)
    # Centred on the 1920x1080 screen.
    assert abs(x - (1920 - 500) // 2) <= 1 and abs(y - (1080 - 350) // 2) <= 1

    main = run.wait_for_window("main", mapped=False)
    assert not main.mapped
    assert main.decorated
    assert not main.above
    assert product_icon(main) == splash_icon
    run.wait_for_line(r"^\[shell\] main: loaded quarvel://app/index\.html$", stream="stderr")
    run.wait_for_line(r"^\[shell\] splashscreen: loaded quarvel://app/splash\.html$", stream="stderr")

    # The preference load comes first, then the start-up line, then the token's.
    lines = run.stdout_lines()
    startup = [i for i, line in enumerate(lines) if line.startswith("[Startup]")]
    security = [i for i, line in enumerate(lines) if line.startswith("[Security]")]
    assert [lines[i] for i in startup] == ["[Startup] Language: fr"]
    assert [lines[i] for i in security] == ["[Security] Token de securite genere"]
    assert all(line.startswith("[Config]") for line in lines[:startup[0]])
    assert startup[0] < security[0]


def test_closing_the_splash_after_a_failed_launch_ends_the_shell(start_shell, make_app_dir):
    run = start_shell(make_app_dir())  # no server to start
    run.wait_for_line(r"^Erreur au lancement de FastAPI: Backend introuvable", stream="stderr")
    run.wait_for_window("splashscreen", mapped=True)
    # The hidden main window would keep an invisible shell: it closes with
    # the splash, through the close path, which has no server to stop.
    run.close_window("splashscreen")
    assert run.wait_exit() == 0
    assert [line for line in run.stdout_lines() if line.startswith("[App]")] == [
        "[App] Fermeture demandée - arrêt du backend..."]


def test_no_display_is_a_fatal_start_error(start_shell, make_app_dir):
    run = start_shell(make_app_dir(), env={"DISPLAY": ":9999"})
    assert run.wait_exit() != 0
    assert re.search(r"error while running", run.stderr_text())



# What a GL driver's libraries are called once mapped into a process.
GL_DRIVER = re.compile(r"(_dri\.so|libgallium|libLLVM)")
EGL_VENDORS = "__EGL_VENDOR_LIBRARY_FILENAMES"


@pytest.mark.parametrize("own_vendors", [False, True], ids=["machine's drivers", "user's own list"])
def test_without_a_render_node_only_the_web_process_loads_a_gl_driver(start_shell, make_app_dir, own_vendors):
    if any(Path("/dev/dri").glob("renderD*")):
        pytest.skip("this machine has a render node: its views draw through it")
    env = {}
    if own_vendors:
        vendors = sorted(Path("/usr/share/glvnd/egl_vendor.d").glob("*.json"))
        if not vendors:
            pytest.skip("no EGL vendor files here")
        env[EGL_VENDORS] = str(vendors[0])
    app = make_app_dir()
    server = page_server(app, "await report('viewport', {width: innerWidth, height: innerHeight});")
    run = start_shell(app, env=env)
    run.wait_for_line(r"^\[shell\] main: painted$", timeout=30, stream="stderr")
    assert report(server, "viewport") == {"width": 1400, "height": 900}

    found = GL_DRIVER.search(Path(f"/proc/{run.proc.pid}/maps").read_text())
    assert not found, found.group(0)

    # Every process the shell started (the web engine's, the server) has the
    # user's own list of drivers, or none.
    def started():
        children = children_of(run.proc.pid)
        return children if any(str(exe_of(pid)).endswith("WebKitWebProcess") for pid in children) else None

    for pid in until(started, 10):
        assert environment_of(pid).get(EGL_VENDORS.encode()) == (env[EGL_VENDORS].encode() if own_vendors else None), \
            exe_of(pid)


def product_icon(window):
    """The window's icon pixels (ARGB), after checking it is the 256x198 one."""
    # The window is found by its label as soon as it exists; the toolkit
    # writes the icon (200 KB) in requests of its own while realizing it.
    icon = until(lambda: window.prop("_NET_WM_ICON"), 5, raises=False)
    assert icon is not None and list(icon[:2]) == [256, 198] and len(icon) == 2 + 256 * 198
    pixels = icon[2:]
    assert len(set(pixels)) > 16 and any(p >> 24 == 0xFF for p in pixels), "an empty picture"
    return list(pixels)


def test_main_window_gives_the_server_page_1400x900_centred_with_the_icon(start_shell, make_app_dir):
    app = make_app_dir()
    server = page_server(app, "await report('viewport', {width: innerWidth, height: innerHeight});")
    run = start_shell(app)
    main = run.wait_for_window("main", mapped=True, timeout=30)
    # The page's area is the inner size; the menu bar sits above it.
    assert report(server, "viewport") == {"width": 1400, "height": 900}
    assert main.title == "Quarvel"
    x, y, width, height = main.geometry
    assert width == 1400 and 900 < height < 960
    # Centred on the 1920x1080 screen, frame included, within what the
    # window manager's frame adds on one side.
    left, right, top, bottom = main.prop("_NET_FRAME_EXTENTS")
    outer = (x - left, y - top, width + left + right, height + top + bottom)
    assert abs(outer[0] + outer[2] / 2 - 960) <= (left + right) / 2 + 1, outer
    assert abs(outer[1] + outer[3] / 2 - 540) <= (top + bottom) / 2 + 1, outer
    product_icon(main)
