"""A GNOME session on Wayland for one test, as most Linux users have it.

GNOME's own compositor (mutter) runs as a Wayland display server nested in
a virtual X display (Xvfb), which only serves as its screen: everything the
compositor shows is read back from there, frame by frame, and the keyboard
and pointer go in there. Mutter starts Xwayland for X11 clients, as in
every GNOME session. It makes each requested output (one or more monitors,
side by side, the first one primary) at the requested scale; at scale 2 an
XSETTINGS manager tells X11 clients the window scale, as GNOME's settings
daemon does in a real session.

Everything is private to the test: the runtime folder (Wayland and
accessibility sockets), the session bus, the displays. Xvfb listens on its
abstract socket only. Mutter's Xwayland also makes socket files in
/tmp/.X11-unix, which all namespaces share: scripts/test-wayland.sh gives
each case a folder of its own there. Its lock files in /tmp keep two
servers of the machine off one display number; the ones a killed compositor
leaves are taken away here.
"""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
# What this suite takes from the end-to-end suite's helpers (its support
# package, as `e2e`), all here: the shell's runs, the scripted server, the
# accessibility readers, the screen grabber and the splash's looks.
sys.path.insert(0, str(HERE.parent / "e2e"))

from Xlib import X, display as xdisplay, error as xerror  # noqa: E402
import support as e2e  # noqa: E402  (abstract sockets first, once imported)
from support import XVFB_LISTEN, A11yBus, FakeServer  # noqa: E402,F401
from support.a11y import READER_PRELUDE  # noqa: E402
from support.frames import Frame, ScreenGrabber  # noqa: E402
from support.looks import classify_splash, splash_background  # noqa: E402

WAYLAND_NAME = "wayland-quarvel"


def _reader(stream, into, cond):
    for raw in iter(stream.readline, b""):
        with cond:
            into.append(raw.decode("utf-8", "replace").rstrip("\n"))
            cond.notify_all()


def until(condition, timeout, what):
    """The first true value of `condition()`, asked until `timeout` s."""
    return e2e.until(condition, timeout, message=f"{what}: not within {timeout} s")


class Desktop:
    """The compositor and its displays, for one test.

    `outputs`: the monitors' sizes in device pixels, left to right, the
    first one primary; `scale`: their scale factor."""

    def __init__(self, folder, outputs=((1920, 1080),), scale=1):
        assert len(set(outputs)) == 1, "the compositor's dummy monitors all have one size"
        self.outputs, self.scale = tuple(outputs), scale
        self.folder = Path(folder)
        self.runtime = self.folder / "runtime"
        self.runtime.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        self.width = sum(w for w, _ in self.outputs)
        self.height = max(h for _, h in self.outputs)
        self._procs = []
        self.log, self._cond = [], threading.Condition()
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    # -- start and end --------------------------------------------------

    def _spawn(self, args, env, capture=False, **kwargs):
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                                stderr=subprocess.STDOUT if capture else subprocess.DEVNULL,
                                start_new_session=True, **kwargs)
        self._procs.append(proc)
        if capture:
            threading.Thread(target=_reader, args=(proc.stdout, self.log, self._cond), daemon=True).start()
        return proc

    def _start(self):
        read_fd, write_fd = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
                     *XVFB_LISTEN, "-noreset"], os.environ, pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.screen = ":" + pipe.readline().strip()

        base = {k: v for k, v in os.environ.items()
                if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "GDK_BACKEND")}
        base["XDG_RUNTIME_DIR"] = str(self.runtime)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=base,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self._procs.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        assert self.bus_address, "dbus-daemon gave no address"

        env = dict(base, DISPLAY=self.screen, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                   # Each picture one that a client drew: no window zoomed in
                   # as it opens.
                   MUTTER_DEBUG_DISABLE_ANIMATIONS="1",
                   MUTTER_DEBUG_NUM_DUMMY_MONITORS=str(len(self.outputs)),
                   # Every dummy monitor offers these modes and takes the first.
                   MUTTER_DEBUG_DUMMY_MODE_SPECS="%dx%d" % self.outputs[0],
                   MUTTER_DEBUG_DUMMY_MONITOR_SCALES=",".join([str(self.scale)] * len(self.outputs)))
        self.compositor = self._spawn(["mutter", "--nested", "--wayland", "--wayland-display", WAYLAND_NAME,
                                       "--sm-disable"], env, capture=True)
        line = self.wait_for_log(r"Using public X11 display :\d+", 30)
        # The public display, and the one for the compositor's own services.
        found = re.search(r"X11 display :(\d+), \(using :(\d+)", line)
        self._display_numbers = [int(found.group(1)), int(found.group(2))]
        self.xwayland = f":{self._display_numbers[0]}"
        until(lambda: (self.runtime / WAYLAND_NAME).exists(), 10, "the Wayland socket")
        # The cookie that the session hands its clients.
        self.xauthority = str(until(lambda: next(self.runtime.glob(".mutter-Xwaylandauth.*"), None), 10,
                                    "Xwayland's authority file"))
        self._xwayland_conn = until(self._connect_xwayland, 20, "Xwayland")
        if self.scale != 1:
            # What GNOME's settings daemon tells X11 clients at this scale.
            conf = self.folder / "xsettingsd.conf"
            conf.write_text(f"Gdk/WindowScalingFactor {self.scale}\nGdk/UnscaledDPI {96 * 1024}\n"
                            f"Xft/DPI {96 * 1024 * self.scale}\n")
            self._spawn(["xsettingsd", "-c", str(conf)], self.client_env(base))
            until(self._xsettings_owned, 10, "the XSETTINGS manager")

    def client_env(self, env):
        """`env` as a client of this session has it."""
        return dict(env, DISPLAY=self.xwayland, XAUTHORITY=self.xauthority, WAYLAND_DISPLAY=WAYLAND_NAME,
                    XDG_RUNTIME_DIR=str(self.runtime), XDG_SESSION_TYPE="wayland",
                    XDG_CURRENT_DESKTOP="GNOME")

    def _connect_xwayland(self):
        os.environ["XAUTHORITY"] = self.xauthority  # python-xlib reads only this
        try:
            return xdisplay.Display(self.xwayland)
        except (xerror.DisplayError, xerror.DisplayConnectionError, ConnectionError, OSError):
            return None

    def _xsettings_owned(self):
        owner = self._xwayland_conn.get_selection_owner(self._xwayland_conn.intern_atom("_XSETTINGS_S0"))
        return owner != X.NONE

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self._procs):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(5)
        conn = getattr(self, "_xwayland_conn", None)
        if conn:
            try:
                conn.close()
            except Exception:  # the server went first: nothing left to close
                pass
        for number in getattr(self, "_display_numbers", ()):
            lock = Path(f"/tmp/.X{number}-lock")
            try:
                if int(lock.read_text().split()[0]) == self.compositor.pid:
                    lock.unlink()
            except (OSError, ValueError, IndexError):
                pass

    def kill_compositor(self):
        """The compositor dies, as in a crash: its clients lose their display."""
        os.kill(self.compositor.pid, signal.SIGKILL)
        self.compositor.wait(10)

    # -- what it tells ---------------------------------------------------

    def wait_for_log(self, pattern, timeout):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.log:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.compositor.poll() is not None:
                    raise AssertionError(f"compositor: no line {pattern!r}; it printed {self.log[-30:]!r}")
                self._cond.wait(min(left, 0.1))

    def description(self):
        """What this desktop is, for the suite's log."""
        version = subprocess.run(["mutter", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
        outputs = " + ".join("%dx%d" % o for o in self.outputs)
        return f"{version} nested in Xvfb, outputs {outputs} at scale {self.scale}, GL {self.gl_driver()}"

    def gl_driver(self):
        """The GL driver the compositor loaded (from its memory map)."""
        try:
            maps = Path(f"/proc/{self.compositor.pid}/maps").read_text()
        except OSError:
            return "unknown"
        found = sorted({Path(line.split()[-1]).name for line in maps.splitlines()
                        if "/dri/" in line and line.split()[-1].endswith(".so")})
        return ", ".join(found) or "none loaded"

    def monitors(self):
        """The logical monitors as X11 clients see them: (x, y, width,
        height, primary), left to right, in device pixels."""
        root = self._xwayland_conn.screen().root
        found = root.xrandr_get_monitors(is_active=True).monitors
        return sorted((m.x, m.y, m.width_in_pixels, m.height_in_pixels, bool(m.primary)) for m in found)

    # -- the screen, the pointer, the keyboard ---------------------------

    def grabber(self):
        return ScreenGrabber(self.screen, self.width, self.height)

    def screenshot(self, grabber=None):
        own = grabber is None
        grabber = grabber or self.grabber()
        try:
            data = grabber.grab(0, 0, self.width, self.height)
        finally:
            if own:
                grabber.close()
        return Frame(time.monotonic(), "screen", self.width, self.height, data, 4 * self.width)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.screen), check=True, timeout=15,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def pointer_to(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def keys(self, *keys):
        self.xdotool("key", "--delay", "80", *keys)


def save_png(frame, path):
    """The frame as a PNG file, to look at when a test fails."""
    rows = []
    for y in range(frame.height):
        raw = frame._data[y * frame._stride:y * frame._stride + 4 * frame.width]
        rgb = bytearray(3 * frame.width)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        rows.append(b"\x00" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", frame.width, frame.height,
                                                                             8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(b"".join(rows), 3)) + chunk(b"IEND", b""))


# -- the shell in the session ----------------------------------------------

SPLASH_SIZE = (500, 350)


def backend_of(run):
    """"x11" when the shell's windows are on Xwayland, else "wayland"."""
    return "x11" if e2e.windows_of(run.conn, run.proc.pid) else "wayland"


def _processes():
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in "ZX":
            yield int(entry.name), Path(argv[0].decode(errors="replace")).name


def server_pids():
    """The analysis servers running (this case's: its processes are alone)."""
    return [pid for pid, name in _processes() if name.startswith("quarvel_backend")]


def wait_for_server(timeout=10):
    """The running servers' ids, once there is one."""
    try:
        return until(server_pids, timeout, "the server's start")
    except AssertionError as error:
        raise AssertionError(f"{error}; running: {sorted(name for _, name in _processes())}") from None


def web_renderer():
    """How the web processes draw: their engine's setting, as inherited."""
    for pid, name in _processes():
        if name == "WebKitWebProcess":
            environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
            if b"WEBKIT_DISABLE_DMABUF_RENDERER=1" in environ:
                return "shared memory"
            return "DMA-BUF"
    return "no web process"


def shell_facts(request, run, session):
    """Notes in the suite's log the display backend and the renderer that
    the shell used in this case."""
    backend = backend_of(run)
    where = f"Xwayland {session.xwayland}" if backend == "x11" else "native Wayland"
    note(request, f"shell on {where}, web renderer {web_renderer()}")


def note(request, text):
    """A line in the suite's log, whether the case passes or fails."""
    line = f"[wayland] {request.node.name}: {text}"
    capture = request.config.pluginmanager.get_plugin("capturemanager")
    reporter = request.config.pluginmanager.get_plugin("terminalreporter")
    if capture and reporter:
        with capture.global_and_fixture_disabled():
            reporter.write_line(line)
    print(line)


class View:
    """A `width` x `height` box of a frame at (x, y), read in logical pixels
    of the given scale: what the splash's looks take for a frame."""

    def __init__(self, frame, x, y, width, height, scale=1):
        self.frame, self.x, self.y, self.scale = frame, x, y, scale
        self.width, self.height = width, height

    def pixel(self, x, y):
        return self.frame.pixel(self.x + x * self.scale, self.y + y * self.scale)


def find_splash(frame, scale=1):
    """Where the splash is on the screen (its top left corner, in device
    pixels), or None: found by its gradient's last colour, which only its
    bottom right corner has, then checked edge by edge."""
    width, height = SPLASH_SIZE
    corner = colour_box(splash_background(width - 5, height - 5), tolerance=12)(frame)
    if not corner:
        return None
    # The corner's colour reaches the edges but for the rounding of the
    # gradient's steps: look a few pixels around.
    for right in range(corner[2] - 1, corner[2] + 3):
        for bottom in range(corner[3] - 1, corner[3] + 3):
            x0, y0 = right - width * scale, bottom - height * scale
            if x0 >= 0 and y0 >= 0 and classify_splash(View(frame, x0, y0, width, height, scale)) != "blank":
                return x0, y0
    return None


def splash_on_screen(session):
    return find_splash(session.screenshot(), session.scale)


CHOOSER = READER_PRELUDE + r'''
def find(node, role, name):
    for child in children(node):
        if child.get_role_name() == role and child.get_name() == name:
            return child
        if child.get_role_name() in ("frame", "filler", "panel", "menu bar", "menu"):
            found = find(child, role, name)
            if found:
                return found

pid, menu, item = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for app in children(Atspi.get_desktop(0)):
    if app.get_process_id() == pid:
        find(find(app, "menu", menu), "menu item", item).get_action_iface().do_action(0)
        break
else:
    sys.exit("no accessible application with pid %d" % pid)
'''


def menu_choice(bus, run, menu, item):
    """Chooses `item` of the top-level `menu` through the accessibility bus,
    as docs/automation.md does it."""
    done = subprocess.run(["/usr/bin/python3", "-W", "ignore", "-c", CHOOSER, str(run.proc.pid), menu, item],
                          env=bus.env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr[-2000:]


# Every text of the page in the process's windows, the marks of embedded
# objects (a list item's number) taken out.
TEXT_READER = READER_PRELUDE + r'''
def texts(acc, out):
    for child in children(acc):
        try:
            text = child.get_text_iface()
            content = text.get_text(0, -1).replace("\ufffc", "").strip() if text else ""
        except GLib.Error:
            continue
        if content:
            out.append(content)
        texts(child, out)
    return out

print(json.dumps(process_windows(int(sys.argv[1]), lambda frame: texts(frame, []))))
'''


def page_calls(bus, run):
    """The texts of the page: the stand-in's page lists there each call the
    menu made."""
    done = subprocess.run(["/usr/bin/python3", "-W", "ignore", "-c", TEXT_READER, str(run.proc.pid)],
                          env=bus.env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr[-2000:]
    frames = json.loads(done.stdout) or []
    return {text for frame in frames for text in frame}


class ScreenRecorder:
    """Every distinct picture of the whole screen, as fast as the display
    hands them out, each measured by `measure(frame)` as it comes (pictures
    of the whole screen are too large to keep them all): `seen` holds
    (time, measure). The first picture of each `key(measure)` other than
    None is kept whole in `kept`, for the test to look at or show."""

    def __init__(self, session, measure, key=lambda value: None):
        self.session, self.measure, self.key = session, measure, key
        self.seen, self.kept = [], {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(30)

    def _run(self):
        grabber = self.session.grabber()
        last = None
        try:
            while not self._stop.is_set():
                data = grabber.grab(0, 0, self.session.width, self.session.height)
                if data is None or data == last:
                    time.sleep(0.002)
                    continue
                last = data
                frame = Frame(time.monotonic(), "screen", self.session.width, self.session.height, data,
                              4 * self.session.width)
                value = self.measure(frame)
                self.seen.append((frame.t, value))
                key = self.key(value)
                if key is not None:
                    self.kept.setdefault(key, frame)
        finally:
            grabber.close()


def colour_box(colour, tolerance=12):
    """measure(frame): the bounding box (x0, y0, x1, y1), ends excluded, of
    the pixels within `tolerance` of `colour` (r, g, b), or None."""
    def span(value):
        return b"[" + re.escape(bytes([max(0, value - tolerance)])) + b"-" + \
            re.escape(bytes([min(255, value + tolerance)])) + b"]"
    r, g, b = colour
    # The screen's 32-bit pixels are B, G, R, X.
    pixel = span(b) + span(g) + span(r) + b"."
    first, last = re.compile(pixel, re.DOTALL), re.compile(b"(?s:.*)(" + pixel + b")", re.DOTALL)

    def ends(row):
        """The first and last matching pixel of a row, or None."""
        start = first.search(row)
        if not start:
            return None
        end = last.match(row).start(1)
        if start.start() % 4 or end % 4:
            # Bytes of two pixels side by side that look like one: rare
            # enough to look at each pixel.
            xs = [x for x in range(len(row) // 4) if first.fullmatch(row, 4 * x, 4 * x + 4)]
            return (xs[0], xs[-1]) if xs else None
        return start.start() // 4, end // 4

    def measure(frame):
        stride = frame._stride
        hit = []
        for y in range(frame.height):
            found = ends(frame._data[y * stride:(y + 1) * stride])
            if found:
                hit.append((y, *found))
        if not hit:
            return None
        return (min(h[1] for h in hit), hit[0][0], max(h[2] for h in hit) + 1, hit[-1][0] + 1)
    return measure


def bright_box_at_device_pixels(frame, origin, band, scale, threshold):
    """The box, in the splash's device pixels, of what is drawn much
    brighter than the gradient in `band` (x0, y0, x1, y1, in the splash's
    logical pixels): text, seen at the screen's own resolution."""
    ox, oy = origin
    x0, y0, x1, y1 = (v * scale for v in band)
    found = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
             if sum(frame.pixel(ox + x, oy + y)) - sum(splash_background(x / scale, y / scale)) > threshold]
    if not found:
        return None
    return min(x for x, _ in found), min(y for _, y in found), max(x for x, _ in found), max(y for _, y in found)
