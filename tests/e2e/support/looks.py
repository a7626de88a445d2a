"""What the start-up tests and benchmark recognise on the screen: the
splash's own look, the splash page once it has painted, and in the main
window the stand-in server's interface or a neutral frame in its background
colour. Anything else at those moments is blank: black, white, or the
placeholder page's text."""

import math
import subprocess

from .shell import clean_environment

# The splash page's background: a 135 degree gradient.
SPLASH_STOPS = ((0.0, (0x1e, 0x3c, 0x72)), (0.5, (0x2a, 0x52, 0x98)), (1.0, (0x7e, 0x22, 0xce)))
# The stand-in server's interface (tools/demo-backend/demo.css).
INTERFACE_BACKGROUND = (0xf4, 0xf6, 0xf8)
INTERFACE_HEADER = (0x1f, 0x4e, 0x79)


def close(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def splash_background(x, y, width=500, height=350):
    """The gradient's colour at pixel (x, y), as CSS lays a 135 degree
    gradient over the window."""
    angle = math.radians(135)
    dx, dy = math.sin(angle), -math.cos(angle)
    length = abs(width * dx) + abs(height * dy)
    t = ((x + 0.5 - width / 2) * dx + (y + 0.5 - height / 2) * dy) / length + 0.5
    t = min(max(t, 0.0), 1.0)
    for (t0, c0), (t1, c1) in zip(SPLASH_STOPS, SPLASH_STOPS[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return SPLASH_STOPS[-1][1]


def _splash_edges(frame):
    w, h = frame.width, frame.height
    return [(4, 4), (w - 5, 4), (4, h - 5), (w - 5, h - 5), (w // 2, 4), (w // 2, h - 5), (4, h // 2),
            (w - 5, h // 2)]


def _track_rows(frame):
    """Rows where the progress track crosses the panel: far brighter than the
    gradient along almost all of their width. Only the page draws it."""
    rows = []
    xs = range(110, min(390, frame.width), 8)
    for y in range(150, min(300, frame.height), 2):
        bright = sum(1 for x in xs if sum(frame.pixel(x, y)) - sum(splash_background(x, y)) > 60)
        if bright >= 0.9 * len(xs):
            rows.append(y)
    return rows


def classify_splash(frame):
    """"page" once the splash page has painted, "splash" for the splash's
    own look without it (the shell's native first frame), else "blank"."""
    if not all(close(frame.pixel(x, y), splash_background(x, y), 24) for x, y in _splash_edges(frame)):
        return "blank"
    rows = _track_rows(frame)
    if any(b - a == 2 for a, b in zip(rows, rows[1:])):
        return "page"
    return "splash"


def bright_box(frame, box, threshold=60):
    """The bounding box (x0, y0, x1, y1) of the pixels in `box` that are much
    brighter than the splash gradient under them: text drawn on it."""
    x0, y0, x1, y1 = box
    found = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
             if sum(frame.pixel(x, y)) - sum(splash_background(x, y)) > threshold]
    if not found:
        return None
    xs, ys = [p[0] for p in found], [p[1] for p in found]
    return min(xs), min(ys), max(xs), max(ys)


def toolkit_background(display):
    """The toolkit's window background on `display` (the colour a window
    shows before its page has told its own), as the shell's GTK reads it."""
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
              "ok, c = Gtk.Window().get_style_context().lookup_color('theme_bg_color'); "
              "print(*(round(v * 255) for v in (c.red, c.green, c.blue)))")
    out = subprocess.run(["/usr/bin/python3", "-c", script], env=clean_environment(DISPLAY=display),
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split())


def classify_main(frame, view_top, toolkit=None, interface=INTERFACE_BACKGROUND):
    """"page" when the interface shows (its header), "neutral" for a frame
    all in the `interface`'s background colour, "toolkit" for one all in the
    `toolkit` colour (the window shows no colour of the interface's), else
    "blank: ..." with what it shows instead. `view_top`: the menu bar's
    height."""
    header = sum(1 for y in range(view_top, min(frame.height, view_top + 80), 4)
                 for x in range(0, frame.width, 8) if close(frame.pixel(x, y), INTERFACE_HEADER, 12))
    if header > 30:
        return "page"
    colours = frame.colours(step=6, box=(0, view_top, frame.width, frame.height))
    if len(colours) == 1:
        colour = colours.pop()
        if close(colour, interface, 3):
            return "neutral"
        if toolkit and close(colour, toolkit, 3):
            return "toolkit"
        return "blank: all #%02x%02x%02x" % colour
    dark = any(sum(c) < 300 for c in colours)
    return "blank: text" if dark else f"blank: {len(colours)} colours"
