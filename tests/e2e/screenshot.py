"""Saves what a window shows as a PNG, straight from the X server."""

import struct
import zlib

from Xlib import X


def window_png(xwindow, path):
    geo = xwindow.win.get_geometry()
    image = xwindow.win.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    stride = len(data) // geo.height
    rows = []
    for y in range(geo.height):
        row = data[y * stride:(y + 1) * stride]
        # 32-bit ZPixmap pixels are B, G, R, X.
        rgb = bytearray()
        for x in range(geo.width):
            b, g, r = row[4 * x], row[4 * x + 1], row[4 * x + 2]
            rgb += bytes((r, g, b))
        rows.append(b"\x00" + bytes(rgb))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", geo.width, geo.height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
           + chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)
