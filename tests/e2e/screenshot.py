"""What a window shows, straight from the X server: as RGB rows, or saved
as a PNG."""

import struct
import zlib

from Xlib import X


def window_rgb(xwindow):
    """(width, height, rows): each row is bytes of R, G, B per pixel."""
    geo = xwindow.win.get_geometry()
    image = xwindow.win.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    stride = len(data) // geo.height
    rows = []
    for y in range(geo.height):
        row = data[y * stride:(y + 1) * stride]
        # 32-bit ZPixmap pixels are B, G, R, X.
        rgb = bytearray(3 * geo.width)
        rgb[0::3] = row[2:4 * geo.width:4]
        rgb[1::3] = row[1:4 * geo.width:4]
        rgb[2::3] = row[0:4 * geo.width:4]
        rows.append(bytes(rgb))
    return geo.width, geo.height, rows


def window_png(xwindow, path):
    width, height, rows = window_rgb(xwindow)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + row for row in rows), 6))
           + chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)
