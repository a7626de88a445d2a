"""What the benchmarks share: a display, an environment with per-user
folders of its own on the renderer the shell picks for this machine, and
the way figures are printed."""

import os
import statistics
import subprocess
import tempfile
from pathlib import Path


def open_display(requested=None, private=False, listen=()):
    """The display to use and the virtual one started for it, if any
    (always one of its own when `private`; `listen`: Xvfb's -nolisten
    options). It never resets: a benchmark's programs come and go, and a
    connection made while the server resets after the last client left is
    refused."""
    display = None if private else requested or os.environ.get("DISPLAY")
    if display:
        return display, None
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-noreset",
                             *listen],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    return ":" + os.fdopen(read_fd).readline().strip(), xvfb


def user_env(display, **extra):
    """A fresh home folder (the caller removes it) and the environment that
    uses it. Without a GPU render node the shell turns WebKit's DMA-BUF
    renderer off (gtk_native.cc); so does this environment, so that a
    baseline program draws the same way."""
    home = Path(tempfile.mkdtemp(prefix="quarvel-bench-"))
    env = {**os.environ, "DISPLAY": display, "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
           "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
           "NO_AT_BRIDGE": "1", **extra}
    if not any(Path("/dev/dri").glob("renderD*")):
        env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
    return home, env


def figures(values, unit, scale=1.0, digits=1):
    """Median, min and max of `values` times `scale`, in `unit`."""
    values = [v * scale for v in values]
    return (f"median {statistics.median(values):8.{digits}f} {unit}  "
            f"(min {min(values):.{digits}f}, max {max(values):.{digits}f})")
