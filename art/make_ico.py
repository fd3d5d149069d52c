#!/usr/bin/env python3
"""Wrap one 256x256 PNG into a Windows .ico container (PNG-compressed entry).

Usage: make_ico.py INPUT.png OUTPUT.ico
Standard library only.
"""
import struct
import sys


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("input is not a PNG file")
    return struct.unpack(">II", data[16:24])


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, "rb") as f:
        png = f.read()
    w, h = png_size(png)
    if w > 256 or h > 256:
        raise ValueError(f"image too large for an icon entry: {w}x{h}")
    # ICONDIR: reserved=0, type=1 (icon), count=1
    header = struct.pack("<HHH", 0, 1, 1)
    offset = len(header) + 16
    # ICONDIRENTRY: width, height (0 means 256), colours=0, reserved=0,
    # planes=1, bit count=32, size of image data, offset of image data
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(png), offset)
    with open(dst, "wb") as f:
        f.write(header + entry + png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
