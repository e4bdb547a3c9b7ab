"""A minimal PNG encoder (standard library only): 8-bit RGB, no interlace."""
import struct
import zlib

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_RGB = 2  # PNG colour type: truecolour


def _chunk(kind, payload):
    return (struct.pack(">I", len(payload)) + kind + payload
            + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


def encode_rgb(width, height, pixels):
    """PNG bytes of `pixels`: width * height * 3 bytes, rows top to bottom."""
    if width <= 0 or height <= 0 or len(pixels) != width * height * 3:
        raise ValueError("a {} x {} picture needs {} bytes, got {}".format(
            width, height, width * height * 3, len(pixels)))
    stride = width * 3
    # Each scanline is preceded by its filter type; 0 means unfiltered.
    raw = b"".join(b"\x00" + bytes(pixels[row * stride:(row + 1) * stride]) for row in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, _RGB, 0, 0, 0)
    return (_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 6))
            + _chunk(b"IEND", b""))


def write_rgb(path, width, height, pixels):
    with open(path, "wb") as out:
        out.write(encode_rgb(width, height, pixels))
