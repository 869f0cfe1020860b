#!/usr/bin/env python3
"""check_capture.py BMP WIDTH HEIGHT PNG

Checks a screen capture of the operator window: a 32-bit top-down bitmap of WIDTH x HEIGHT pixels with
the headers as the capture writes them, showing the window rather than a blank or unpainted screen
(mostly light background, dark text, and the page title's dark glyphs in the top-left corner). Writes
the pixels as PNG to look at. Exits 1 with the reason on the first fault.
"""
import struct
import sys
import zlib


def fail(reason):
    print(f"{sys.argv[1]}: {reason}", file=sys.stderr)
    sys.exit(1)


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main():
    path, width, height, png = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = open(path, "rb").read()
    if len(data) < 54:
        fail(f"{len(data)} bytes, shorter than the headers")
    expected = {
        "signature": (data[0:2], b"BM"),
        "file size": (struct.unpack_from("<I", data, 2)[0], 54 + width * height * 4),
        "reserved": (struct.unpack_from("<HH", data, 6), (0, 0)),
        "pixel offset": (struct.unpack_from("<I", data, 10)[0], 54),
        "info header size": (struct.unpack_from("<I", data, 14)[0], 40),
        "width": (struct.unpack_from("<i", data, 18)[0], width),
        "height": (struct.unpack_from("<i", data, 22)[0], -height),
        "planes": (struct.unpack_from("<H", data, 26)[0], 1),
        "bits per pixel": (struct.unpack_from("<H", data, 28)[0], 32),
        "compression": (struct.unpack_from("<I", data, 30)[0], 0),
        "image size": (struct.unpack_from("<I", data, 34)[0], width * height * 4),
        "resolutions": (struct.unpack_from("<ii", data, 38), (0, 0)),
        "colours": (struct.unpack_from("<II", data, 46), (0, 0)),
        "length": (len(data), 54 + width * height * 4),
    }
    for field, (found, wanted) in expected.items():
        if found != wanted:
            fail(f"{field} {found!r}, expected {wanted!r}")

    pixels = memoryview(data)[54:]
    # Blue, green, red of every pixel; the fourth byte is whatever the screen copy left there.
    rgb_rows = []
    light = dark = 0
    title_dark = 0
    for y in range(height):
        row = pixels[y * width * 4 : (y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = row[2::4]
        rgb[1::3] = row[1::4]
        rgb[2::3] = row[0::4]
        rgb_rows.append(bytes(rgb))
        brightness = [max(rgb[i : i + 3]) for i in range(0, len(rgb), 3)]
        light += sum(1 for b in brightness if b >= 200)
        dark += sum(1 for b in brightness if b < 80)
        if 25 <= y < 75:  # the page title's line, below the tab bar, at the left edge
            title_dark += sum(1 for b in brightness[10:300] if b < 80)
    write_png(png, width, height, rgb_rows)

    total = width * height
    print(f"{path}: {width}x{height}, light {100 * light / total:.1f} %, dark {100 * dark / total:.2f} %, "
          f"title's dark pixels {title_dark}")
    if light < total // 2:
        fail(f"only {light} of {total} pixels are light: not the window's background")
    if dark < total // 500:
        fail(f"only {dark} of {total} pixels are dark: no text")
    if title_dark < 500:
        fail(f"only {title_dark} dark pixels where the page title is drawn")


main()
