"""Start-up as a user sees it: the splash window right away, the main window
created hidden on the placeholder page, the start-up lines in order."""

import re


def test_splash_window_then_hidden_main_window(start_shell, make_app_dir):
    # No analysis server in this app folder: the windows are what we look at.
    run = start_shell(make_app_dir(), env={"QUARVEL_SHELL_TRACE": "1"})

    splash = run.wait_for_window("splashscreen", mapped=True)
    x, y, width, height = splash.geometry
    assert (width, height) == (500, 350)
    assert not splash.decorated
    assert splash.above
    assert splash.title == "Quarvel"
    # Centred on the 1920x1080 screen.
    assert abs(x - (1920 - 500) // 2) <= 1 and abs(y - (1080 - 350) // 2) <= 1

    main = run.wait_for_window("main", mapped=False)
    assert not main.mapped
    assert main.decorated
    assert not main.above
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


def test_closing_the_splash_leaves_the_hidden_main_window_running(start_shell, make_app_dir):
    run = start_shell(make_app_dir())
    run.wait_for_window("splashscreen", mapped=True)
    run.close_window("splashscreen")
    run.wait_for_no_window("splashscreen")
    # The hidden main window still counts as open: the shell keeps running
    # until it closes too, then ends with status 0.
    assert run.proc.poll() is None
    run.close_window("main")
    assert run.wait_exit() == 0


def test_no_display_is_a_fatal_start_error(start_shell, make_app_dir):
    run = start_shell(make_app_dir(), env={"DISPLAY": ":9999"})
    assert run.wait_exit() != 0
    assert re.search(r"error while running", run.stderr_text())
