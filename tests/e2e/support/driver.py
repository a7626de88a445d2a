"""WebKit's own WebDriver service driving the real shell, as the analysis
server's page authors do it (docs/automation.md).

The driver starts the shell itself, as `binary` plus the capabilities'
`args`, with WEBKIT_INSPECTOR_SERVER added to the environment it was given;
the shell writes to the driver's standard streams, which the run reads.
"""

import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

from .network import unused_port, wait_listening
from .processes import processes_from
from .shell import ShellRun

DRIVER = "WebKitWebDriver"


def shell_options(binary, args=("--automation",)):
    options = Options()
    options.binary_location = str(binary)
    for arg in args:
        options.add_argument(arg)
    # The driver checks this against the name the shell gives the session.
    options.set_capability("browserName", "Quarvel")
    return options


class DriverRun(ShellRun):
    """One WebKitWebDriver process (and whatever it starts), its output read
    as it comes."""

    def __init__(self, env, cwd, x_display, target=None):
        self.port = unused_port()
        args = [DRIVER, f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        super().__init__(args, env, cwd, x_display)
        wait_listening(self.port)
        self.session = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start_session(self, options):
        """A session; the seconds it took to start."""
        started = time.monotonic()
        self.session = webdriver.Remote(command_executor=self.url, options=options)
        return time.monotonic() - started

    def stop(self):
        if self.session is not None:
            try:
                self.session.quit()
                self.session = None
            except Exception:
                pass
        super().stop()


def status_recorder(app, status_file):
    """A program that runs the shell in `app` with its arguments and writes
    its exit status to `status_file`: the driver's own child cannot be
    waited for by the test."""
    wrapper = Path(app) / "quarvel-with-status"
    wrapper.write_text(f'#!/bin/sh\n"{Path(app) / "quarvel"}" "$@"\necho $? > "{status_file}"\n')
    wrapper.chmod(0o755)
    return wrapper


def start_driven_shell(env, cwd, x_display, app, args=("--automation",), binary=None):
    """The driver, a session on the shell in `app` (started as `binary`,
    by default the shell itself), and the shell's pid; the run's windows
    are the shell's."""
    run = DriverRun(env, cwd, x_display)
    run.session_seconds = run.start_session(shell_options(binary or Path(app) / "quarvel", args))
    pids = processes_from(Path(app) / "quarvel")
    assert len(pids) == 1, pids
    run.window_pid = run.shell_pid = pids[0]
    return run
