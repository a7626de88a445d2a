"""A close request for the shown main window starts the close path whenever
it comes: WM_DELETE_WINDOW at several moments after the window maps, on a
display of the test's own, without a window manager (the request sent
straight to the window, as a window manager's close button sends it) and
under openbox (the manager asked to close the window, so that it sends the
request itself). Each case in a network of its own: the shell's real server
is on port 8001."""

import time
from contextlib import contextmanager

import pytest
from Xlib import X, protocol

from support import Display, ShellRun, copy_app, until

# Seconds after the map: before and while the interface paints, and once it
# has settled.
MOMENTS = (0.05, 0.5, 1.2, 2.0)
CLOSE_LINE = r"^\[App\] Fermeture demandée - arrêt du backend\.\.\.$"


@contextmanager
def own_display(window_manager):
    display = Display(window_manager=window_manager)
    try:
        yield display.name
    finally:
        display.close()


def wait_for_map(run, window, timeout=30):
    """The moment the X server reports `window` mapped (it exists, hidden,
    from the start)."""
    window.win.change_attributes(event_mask=X.StructureNotifyMask)
    run.conn.sync()
    if window.mapped:
        return time.monotonic()

    def mapped():
        while run.conn.pending_events():
            event = run.conn.next_event()
            if event.type == X.MapNotify and event.window.id == window.win.id:
                return time.monotonic()
        return None
    return until(mapped, timeout, interval=0.002,
                 message=lambda: f"the main window was never mapped; stdout={run.stdout_lines()[-20:]!r}")


def ask_window_manager_to_close(run, window):
    """What a pager or a task bar asks of the manager; it then sends the
    window WM_DELETE_WINDOW itself."""
    root = run.conn.screen().root
    event = protocol.event.ClientMessage(window=window.win, client_type=run.conn.intern_atom("_NET_CLOSE_WINDOW"),
                                         data=(32, [X.CurrentTime, 2, 0, 0, 0]))
    root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    run.conn.flush()


@pytest.mark.parametrize("moment", MOMENTS, ids=lambda m: f"{m}s")
@pytest.mark.parametrize("window_manager", [False, True], ids=["no-wm", "openbox"])
def test_a_close_request_after_the_map_starts_the_close_path(private_network, shell_env, tmp_path, window_manager,
                                                             moment):
    app = copy_app(tmp_path / "app", with_demo_backend=True)
    with own_display(window_manager) as name:
        run = ShellRun([str(app / "quarvel")], {**shell_env, "DISPLAY": name}, tmp_path, name)
        try:
            main = run.wait_for_window("main", mapped=None, timeout=30)
            mapped_at = wait_for_map(run, main)
            time.sleep(max(0.0, mapped_at + moment - time.monotonic()))
            if window_manager:
                ask_window_manager_to_close(run, main)
            else:
                main.send_delete()
            try:
                run.wait_for_line(CLOSE_LINE, timeout=10)
            except AssertionError as error:
                raise AssertionError(f"the close request sent {moment} s after the map was not answered; "
                                     f"stderr={run.stderr_lines()[-30:]!r}") from error
            assert run.wait_exit(30) == 0
            lines = run.stdout_lines()
            assert "[App] Backend arrêté" in lines[lines.index("[App] Fermeture demandée - arrêt du backend..."):]
        finally:
            run.stop()
