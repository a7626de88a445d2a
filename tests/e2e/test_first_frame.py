"""The start a person sees, frame by frame on the screen: the splash window
in the splash's look from its very first frame, its page taking over
without anything moving, and the main window never blank, white, black or
showing the placeholder page on the way to the interface."""

import re
import time

from support import ROOT, FakeServer, wait_port_free
from support.frames import FrameRecorder
from support.looks import (INTERFACE_BACKGROUND, INTERFACE_HEADER, bright_box, classify_main, classify_splash,
                           close, toolkit_background)

# The boxes of the product name and of the version label in the splash.
LOGO_BAND = (60, 40, 440, 157)
VERSION_BAND = (120, 300, 380, 345)
# The main window's menu bar is shorter than this; the page starts below it.
MENU_BAR = 30
# An interface background neither compiled in nor the toolkit's.
OWN_COLOUR = (0xd8, 0xe4, 0xf0)


def test_splash_looks_like_its_page_from_the_first_frame(start_shell, make_app_dir, x_display):
    wait_port_free()
    app = make_app_dir(with_demo_backend=True)
    # The server never gets ready: the splash stays up.
    run = start_shell(app, env={"QUARVEL_DEMO_HEALTH_DELAY_MS": "600000"})
    with FrameRecorder(x_display, run.proc.pid, {"splashscreen"}, classify=classify_splash) as recorder:
        recorder.wait_for("splashscreen", "page", timeout=60)

    kinds = [seen.kind for seen in recorder.of("splashscreen")]
    # Not one frame without the splash's colours: the very first one already
    # has them, before the page has painted.
    assert kinds[0] == "splash", kinds[:5]
    assert "blank" not in kinds, kinds
    assert kinds.index("page") > 0

    # The page takes over with the product name and the version label
    # where the first frame had them.
    kept = recorder.kept_of("splashscreen")
    native = [f for f in kept if classify_splash(f) == "splash"][-1]
    page = next(f for f in kept if classify_splash(f) == "page")
    for band, threshold in ((LOGO_BAND, 150), (VERSION_BAND, 40)):
        before, after = bright_box(native, band, threshold), bright_box(page, band, threshold)
        assert before and after, (band, before, after)
        assert all(abs(a - b) <= 3 for a, b in zip(before, after)), (band, before, after)


def compiled_background():
    """The interface background compiled into the shell (the product
    identity in CMakeLists.txt)."""
    text = (ROOT / "CMakeLists.txt").read_text()
    value = re.search(r'set\(QUARVEL_INTERFACE_BACKGROUND "#([0-9a-fA-F]{6})"\)', text).group(1)
    return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))


def colour_kind(colour):
    """How classify_main names a picture all in `colour`."""
    return "neutral" if all(abs(a - b) <= 3 for a, b in zip(colour, INTERFACE_BACKGROUND)) else \
        "blank: all #%02x%02x%02x" % colour


def switch_pictures(run, x_display, interface=INTERFACE_BACKGROUND):
    """The main window's pictures from its map until the interface has
    painted, and a little after; "neutral" ones are all in `interface`."""
    toolkit = toolkit_background(x_display)
    with FrameRecorder(x_display, run.proc.pid, {"main"}, regions={"main": (0, 0, 700, 320)},
                       classify=lambda frame: classify_main(frame, MENU_BAR, toolkit, interface)) as recorder:
        recorder.wait_for("main", "page", timeout=60)
        time.sleep(0.3)
    return [seen.kind for seen in recorder.of("main")]


def test_main_window_is_never_blank_on_the_way_to_the_interface(start_shell, make_app_dir, x_display):
    # A first start (no colour remembered), and the demo interface takes its
    # background from a linked style sheet, which may come after the
    # document has been parsed.
    wait_port_free()
    app = make_app_dir(with_demo_backend=True)
    run = start_shell(app, env={"QUARVEL_DEMO_HEALTH_DELAY_MS": "1500", "QUARVEL_SHELL_TRACE": "1"})
    kinds = switch_pictures(run, x_display)
    page = kinds.index("page")
    # Until the page has painted: its background colour once told, the
    # compiled one before (on a machine so slow that the page had not told
    # it when the window was shown); never the toolkit's.
    assert set(kinds[:page]) <= {"neutral", colour_kind(compiled_background())}, (kinds, run.stderr_lines())
    # After the page has come, nothing blank either.
    assert not any(kind.startswith("blank") for kind in kinds[page:]), kinds


def test_a_very_first_start_waits_for_a_slow_interface_in_the_compiled_colour(start_shell, make_app_dir,
                                                                              x_display):
    # The main window is shown 800 ms after it was sent to the interface; a
    # page that takes longer leaves it on the placeholder page, which must
    # not be revealed meanwhile. Nothing from the page can tell its colour
    # before it has come, and no colour is kept yet (a fresh home): the
    # product's compiled interface background, never the toolkit's window
    # colour, the placeholder's text or white.
    wait_port_free()
    app = make_app_dir()
    header = "rgb(%d, %d, %d)" % INTERFACE_HEADER
    FakeServer(app, "serve", page_delay=3, script=f"document.body.style.background = '{header}';")
    run = start_shell(app)
    kinds = switch_pictures(run, x_display, compiled_background())
    before = kinds[:kinds.index("page")]
    assert before and set(before) == {"neutral"}, kinds


def test_the_next_start_waits_for_a_slow_interface_in_its_colour(start_shell, make_app_dir, x_display):
    # The interface's colour is remembered from the start before: the next
    # start shows it while its page is still on the way, not the compiled
    # one (an interface in a colour of its own).
    wait_port_free()
    app = make_app_dir()
    assert OWN_COLOUR != compiled_background()
    script = ("document.body.style.background = 'rgb(%d, %d, %d)';" % OWN_COLOUR +
              "const header = document.createElement('div');"
              "header.style.cssText = 'height: 80px; background: rgb(%d, %d, %d)';" % INTERFACE_HEADER +
              "document.body.prepend(header);")
    FakeServer(app, "serve", page_delay=3, script=script)
    first = start_shell(app)
    switch_pictures(first, x_display)
    first.close_window("main")
    first.wait_exit(timeout=30)

    wait_port_free()
    kinds = switch_pictures(start_shell(app), x_display, OWN_COLOUR)
    before = kinds[:kinds.index("page")]
    assert before and set(before) <= {"neutral"}, kinds


def test_the_menu_bar_in_its_own_colour_from_the_first_picture(start_shell, make_app_dir, x_display):
    # A dark theme under a light page: the menu bar's place never shows the
    # page's colour, not even at the moment the window maps, before the
    # toolkit has drawn it.
    wait_port_free()
    app = make_app_dir()
    page = (244, 246, 248)
    FakeServer(app, "serve", script="document.documentElement.style.background = 'rgb(%d, %d, %d)';" % page)
    run = start_shell(app, env={"GTK_THEME": "Adwaita:dark"})

    def classify(frame):
        bar = frame.colours(step=3, box=(0, 2, frame.width, MENU_BAR - 8))
        return "page colour" if any(close(colour, page, 3) for colour in bar) else "bar"

    with FrameRecorder(x_display, run.proc.pid, {"main"}, regions={"main": (0, 0, 700, MENU_BAR)},
                       classify=classify) as recorder:
        run.wait_for_line(r"^\[shell\] main: painted$", timeout=60, stream="stderr")
        time.sleep(0.3)
    kinds = [seen.kind for seen in recorder.of("main")]
    assert kinds and set(kinds) == {"bar"}, kinds
