"""The screen as a person sees it, frame after frame: one program's windows
read from the X server's own memory (MIT-SHM) as fast as it hands them out,
each distinct picture kept with the time it was first seen.

python-xlib moves pixels too slowly for this (tens of frames a second on a
busy machine); the shared-memory grab through libX11 and libXext takes a
few milliseconds for a whole window.
"""

import ctypes
import ctypes.util
import threading
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror

from .waiting import until

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
_libc = ctypes.CDLL(None, use_errno=True)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _ShmInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XDefaultVisual.restype = ctypes.c_void_p
_x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_xext.XShmCreateImage.restype = ctypes.POINTER(_XImage)
_xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                  ctypes.c_char_p, ctypes.POINTER(_ShmInfo), ctypes.c_uint, ctypes.c_uint]
_xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(_ShmInfo)]
_xext.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(_ShmInfo)]
_xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XImage), ctypes.c_int,
                               ctypes.c_int, ctypes.c_ulong]
_libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
_IPC_PRIVATE, _IPC_CREAT, _IPC_RMID = 0, 0o1000, 0

# A rectangle off the screen is an X error; libX11's default handler would
# end this process over it. The failed grab returns nothing instead.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda dpy, event: 0)
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))


class Frame:
    """One picture of a window's client area as it was on screen."""

    def __init__(self, t, label, width, height, data, stride):
        self.t, self.label, self.width, self.height = t, label, width, height
        self._data, self._stride = data, stride

    def pixel(self, x, y):
        """(r, g, b) at (x, y); the screen's 32-bit pixels are B, G, R, X."""
        at = y * self._stride + 4 * x
        b, g, r = self._data[at], self._data[at + 1], self._data[at + 2]
        return r, g, b

    def row(self, y, x0=0, x1=None, step=1):
        x1 = self.width if x1 is None else x1
        return [self.pixel(x, y) for x in range(x0, x1, step)]

    def colours(self, step=4, box=None):
        """The distinct colours of a grid of pixels, `step` apart, in `box`
        (x0, y0, x1, y1) or the whole frame."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        return {self.pixel(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step)}


class ScreenGrabber:
    """Rectangles of the root window, through one shared-memory image."""

    def __init__(self, display_name, max_width=1920, max_height=1080):
        self._dpy = _x11.XOpenDisplay(display_name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self._root = _x11.XDefaultRootWindow(self._dpy)
        self._info = _ShmInfo()
        depth = _x11.XDefaultDepth(self._dpy, 0)
        self._image = _xext.XShmCreateImage(self._dpy, _x11.XDefaultVisual(self._dpy, 0), depth, X.ZPixmap,
                                            None, ctypes.byref(self._info), max_width, max_height)
        if not self._image:
            raise RuntimeError("the X server offers no shared-memory images")
        size = self._image.contents.bytes_per_line * max_height
        self._info.shmid = _libc.shmget(_IPC_PRIVATE, size, _IPC_CREAT | 0o600)
        self._info.shmaddr = _libc.shmat(self._info.shmid, None, 0)
        self._image.contents.data = self._info.shmaddr
        self._info.readOnly = 0
        _xext.XShmAttach(self._dpy, ctypes.byref(self._info))
        _x11.XSync(self._dpy, 0)
        # Gone with the last detach, whatever way this process ends.
        _libc.shmctl(self._info.shmid, _IPC_RMID, None)
        self._full = (max_width, max_height)

    def grab(self, x, y, width, height):
        """The bytes of the rectangle, 4 bytes a pixel, rows one after the
        other; None when it is not on the screen."""
        image = self._image.contents
        width, height = min(width, self._full[0]), min(height, self._full[1])
        # The server writes the rows of the rectangle back to back.
        image.width, image.height, image.bytes_per_line = width, height, 4 * width
        if not _xext.XShmGetImage(self._dpy, self._root, self._image, x, y, 0xFFFFFFFF):
            return None
        return ctypes.string_at(self._info.shmaddr, 4 * width * height)

    def close(self):
        if self._dpy:
            _xext.XShmDetach(self._dpy, ctypes.byref(self._info))
            _x11.XSync(self._dpy, 0)
            _libc.shmdt(self._info.shmaddr)
            _x11.XCloseDisplay(self._dpy)
            self._dpy = None


class Seen:
    """What the recorder noted of one frame: when, which window, and the
    class the caller's classifier gave it."""

    def __init__(self, t, label, kind):
        self.t, self.label, self.kind = t, label, kind

    def __repr__(self):
        return f"Seen({self.t:.3f}, {self.label!r}, {self.kind!r})"


class FrameRecorder:
    """Watches the top-level windows of one process from before they map.
    About `rate` times a second it reads each mapped window (or the part of
    it that `regions[label]` names: x, y, width, height); every picture that
    differs from the last one of that window is classified by
    `classify(frame)` and noted. The whole Frame is kept for the first
    picture of each window and for each picture whose class differs from
    the one before: an animated window seen for seconds stays small.
    Windows are told apart by their role (the shell's label)."""

    def __init__(self, display_name, pid, labels, classify=None, regions=None, rate=120):
        self.pid, self.labels = pid, set(labels)
        self.classify = classify or (lambda frame: None)
        self.regions = regions or {}
        self.interval = 1 / rate
        self.seen = []      # Seen, every distinct picture
        self.kept = []      # Frame, the first of each window and each change of class
        self.mapped_at = {}
        self._display_name = display_name
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        return self.seen

    def of(self, label):
        return [s for s in self.seen if s.label == label]

    def kept_of(self, label):
        return [f for f in self.kept if f.label == label]

    def wait_for(self, label, kind, timeout):
        """The first picture of `label` classified `kind` (or one of the
        kinds of a set), waiting for it."""
        kinds = kind if isinstance(kind, (set, frozenset, tuple)) else {kind}

        def found():
            for s in list(self.seen):
                if s.label == label and s.kind in kinds:
                    return s
            if not self._thread.is_alive():
                raise AssertionError("the frame recorder has stopped")
            return None
        return until(found, timeout, interval=0.02,
                     message=lambda: f"no {kind!r} picture of {label!r} within {timeout}s; saw "
                                     f"{[(s.label, s.kind) for s in self.seen][-20:]}")

    def _windows(self, conn, pid_atom, role_atom):
        found = {}
        try:
            todo = list(conn.screen().root.query_tree().children)
        except xerror.XError:
            return found
        while todo:
            win = todo.pop()
            try:
                pid = win.get_full_property(pid_atom, Xatom.CARDINAL)
                if pid and pid.value and pid.value[0] == self.pid:
                    role = win.get_full_property(role_atom, X.AnyPropertyType)
                    if role and role.value.decode() in self.labels:
                        found.setdefault(role.value.decode(), win)
                    continue
                todo.extend(win.query_tree().children)
            except xerror.XError:
                continue
        return found

    def _run(self):
        conn = xdisplay.Display(self._display_name)
        grabber = ScreenGrabber(self._display_name)
        pid_atom = conn.intern_atom("_NET_WM_PID")
        role_atom = conn.intern_atom("WM_WINDOW_ROLE")
        root = conn.screen().root
        windows, last, last_kind = {}, {}, {}
        try:
            while not self._stop.wait(self.interval):
                if len(windows) < len(self.labels):
                    for label, win in self._windows(conn, pid_atom, role_atom).items():
                        windows.setdefault(label, win)
                for label, win in windows.items():
                    try:
                        if win.get_attributes().map_state != X.IsViewable:
                            continue
                        geo = win.get_geometry()
                        pos = win.translate_coords(root, 0, 0)
                    except xerror.XError:
                        continue
                    now = time.monotonic()
                    self.mapped_at.setdefault(label, now)
                    rx, ry, rw, rh = self.regions.get(label, (0, 0, geo.width, geo.height))
                    w, h = min(rw, geo.width - rx), min(rh, geo.height - ry)
                    data = grabber.grab(-pos.x + rx, -pos.y + ry, w, h)
                    if data is None or last.get(label) == data:
                        continue
                    last[label] = data
                    frame = Frame(now, label, w, h, data, 4 * w)
                    kind = self.classify(frame)
                    self.seen.append(Seen(now, label, kind))
                    if label not in last_kind or last_kind[label] != kind:
                        self.kept.append(frame)
                    last_kind[label] = kind
        finally:
            grabber.close()
            conn.close()
