"""Cookies of the server's page outlive the shell: kept in the web view's
data folder, they are sent again after a restart and after a relaunch."""

from support import kill_all, page_server, processes_from, report, wait_for_process

# Each run counts itself in a cookie of the page's own; the first also gets
# one from the server. The second relaunches the shell.
RUNS = r"""
const q = await bridge();
const run = Number((document.cookie.match(/(?:^|; )runs=(\d+)/) || [0, 0])[1]) + 1;
document.cookie = `runs=${run}; max-age=86400`;
if (run === 1) {
  await fetch('/set-cookie?value=from-the-server');
  await report('first', document.cookie);
} else if (run === 2) {
  await report('second', document.cookie);
  q.invoke('relaunch_app');
} else {
  await report('third', document.cookie);
}
"""


def cookies(header):
    return dict(part.split("=", 1) for part in header.split("; ")) if header else {}


def test_cookies_are_sent_again_after_a_restart_and_a_relaunch(start_shell, make_app_dir):
    app = make_app_dir()
    server = page_server(app, RUNS)
    try:
        run = start_shell(app)
        assert cookies(report(server, "first")) == {"runs": "1", "server": "from-the-server"}
        run.close_window("main")
        assert run.wait_exit(15) == 0

        second = start_shell(app)
        report(server, "second", timeout=30)
        assert second.wait_exit(15) == 0
        wait_for_process(app / "quarvel", besides={run.proc.pid, second.proc.pid})
        report(server, "third", timeout=30)

        # What the page's document was asked with each time.
        sent = [cookies(e["cookie"]) for e in server.events("request") if e["path"] == "/"]
        assert sent == [{}, {"runs": "1", "server": "from-the-server"}, {"runs": "2", "server": "from-the-server"}]
    finally:
        kill_all(processes_from(app / "quarvel"))
        kill_all([e["pid"] for e in server.events("started")])
