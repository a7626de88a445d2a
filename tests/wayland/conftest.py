"""Fixtures of the Wayland suite: a GNOME session on Wayland of the test's
own (wayland_support.Desktop), and the shell started in it."""

import os
from pathlib import Path

import pytest

from .wayland_support import A11yBus, Desktop, e2e, note, save_png

# Run only through scripts/test-wayland.sh: each case in namespaces of its own.
RUNNER = "QUARVEL_WAYLAND_CASE"


def pytest_configure(config):
    if not e2e.SHELL.exists():
        raise pytest.UsageError(f"{e2e.SHELL} is missing: build first (make build)")
    if os.environ.get(RUNNER) != "1":
        raise pytest.UsageError("run the Wayland suite through scripts/test-wayland.sh (each case in "
                                "namespaces of its own, with a private /tmp/.X11-unix)")


@pytest.fixture
def desktop(tmp_path, request):
    """desktop(outputs=((w, h), ...), scale=1): a GNOME session on Wayland."""
    made = []

    def make(outputs=((1920, 1080),), scale=1):
        session = Desktop(tmp_path / f"desktop{len(made)}", outputs, scale)
        made.append(session)
        note(request, session.description())
        return session

    yield make
    for session in made:
        session.close()


@pytest.fixture
def a11y_bus(tmp_path):
    bus = A11yBus({**os.environ, "XDG_RUNTIME_DIR": str(tmp_path)})
    yield bus
    bus.close()


@pytest.fixture
def start_shell(tmp_path, request, desktop, a11y_bus):
    """start_shell(session, app_dir, backend=None, env={}): the shell as a
    client of `session`, with its own home and per-user folders; `backend`
    "wayland" is the user's own GDK_BACKEND, None leaves the choice to the
    shell. Every run is ended when the test ends; a failed test shows what
    each printed, what the compositor printed, and leaves the last picture of
    the screen in the build folder."""
    runs, sessions = [], []

    def start(session, app_dir, backend=None, env=None):
        home = tmp_path / f"home{len(runs)}"
        for sub in ("config", "data", "cache"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        run_env = {k: v for k, v in a11y_bus.env.items()
                   if k not in ("GDK_BACKEND", "LOCALAPPDATA", "APPDATA", "QUARVEL_SECURITY_TOKEN")}
        run_env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                       XDG_CACHE_HOME=str(home / "cache"), QUARVEL_SHELL_TRACE="1")
        run_env = session.client_env(run_env)
        if backend:
            run_env["GDK_BACKEND"] = backend
        run_env.update(env or {})
        run = e2e.ShellRun([str(Path(app_dir) / "quarvel")], run_env, tmp_path, session.xwayland)
        runs.append(run)
        sessions.append(session)
        return run

    yield start
    call = getattr(request.node, "report_call", None)
    failed = call is not None and call.failed
    if failed and sessions:
        out = e2e.BUILD / "wayland-failures"
        out.mkdir(exist_ok=True)
        try:
            save_png(sessions[-1].screenshot(), out / f"{request.node.name}.png")
        except Exception as error:  # the compositor may be gone: nothing to see
            print(f"no screenshot: {error}")
    for run in runs:
        run.stop()
    if failed:
        for number, run in enumerate(runs, 1):
            print(f"--- run {number} of the shell, exit status {run.proc.returncode}")
            print("stdout:", *run.stdout_lines()[-60:], sep="\n  ")
            print("stderr:", *run.stderr_lines()[-60:], sep="\n  ")
        for session in set(sessions):
            print("compositor:", *session.log[-40:], sep="\n  ")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    setattr(item, "report_" + report.when, report)
