"""End-to-end harness: the real shell in real windows on a virtual display.

One Xvfb display with a window manager serves the whole session (of each
worker, when the suite runs in parallel). Each test starts the shell with
its own per-user folders, reads its output as it comes, and looks at its
windows through the X server, as a user's desktop would. The helpers are
in the `support` package beside this file; these are its fixtures.
"""

from pathlib import Path

import pytest

import support


def pytest_configure(config):
    if not support.SHELL.exists():
        raise pytest.UsageError(f"{support.SHELL} is missing: build first (make build)")


@pytest.fixture(scope="session")
def x_display():
    """A virtual display with a window manager, shared by the session."""
    display = support.Display()
    yield display.name
    display.close()


@pytest.fixture
def private_network(x_display):
    """A loopback of this test's own: port 8001 and every other port are its
    alone, so that tests run side by side never meet another's server.
    Whatever the test starts from here on lives in it; the display is
    relayed into it. Without the right to make one (not root), the
    machine's own loopback, once port 8001 is free."""
    with support.private_network(x_display):
        yield


@pytest.fixture
def port_8001_free():
    """Port 8001 free before the test, and again after it: nothing of the
    test's may keep it."""
    support.wait_port_free()
    yield
    support.wait_port_free()


@pytest.fixture
def shell_env(tmp_path, x_display):
    """Environment for one shell run: its own home and per-user folders."""
    return support.user_environment(tmp_path / "home", x_display)


@pytest.fixture
def a11y(shell_env):
    """A private accessibility bus for the test; request it before a fixture
    that starts shells, so that it ends after them (a shell whose bus went
    first waits for it on the way out)."""
    bus = support.A11yBus(shell_env)
    yield bus
    bus.close()


@pytest.fixture
def make_app_dir(tmp_path):
    def make(name="app", with_demo_backend=False):
        return support.copy_app(tmp_path / name, with_demo_backend)
    return make


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets fixtures see whether the test itself failed.
    report = (yield).get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture
def shell_runs(request):
    """The ShellRuns a test appends here are ended when it ends; when it has
    failed, what each printed is shown (the server's and the window shell's
    trace included), to tell where things stopped."""
    runs = []
    yield runs
    for run in runs:
        run.stop()
    call = getattr(request.node, "report_call", None)
    if call is not None and call.failed:
        for number, run in enumerate(runs, 1):
            print(f"--- run {number} ({run.proc.args[0]}), exit status {run.proc.returncode}")
            print("stdout:", *run.stdout_lines()[-60:], sep="\n  ")
            print("stderr:", *run.stderr_lines()[-60:], sep="\n  ")


@pytest.fixture
def start_shell(shell_env, make_app_dir, tmp_path, x_display, shell_runs):
    """Starts the shell, as a ShellRun of `shell_runs`."""
    def start(app_dir=None, env=None, args=(), cwd=None, wrap=(), program="quarvel"):
        app = Path(app_dir) if app_dir else make_app_dir()
        run_env = dict(shell_env)
        run_env.update(env or {})
        run = support.ShellRun([*wrap, str(app / program), *args], run_env, cwd or tmp_path, x_display)
        shell_runs.append(run)
        return run

    return start
