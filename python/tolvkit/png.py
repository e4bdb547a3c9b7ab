"""PNG pictures, written and read with the standard library alone.

``encode`` writes 8-bit greyscale, grey+alpha, RGB or RGBA, without
interlace. ``decode`` reads 8-bit pictures of those colour types, checks the
signature, every chunk's CRC, the header and the zlib stream, and undoes
all five scanline filters. Pixels are ``bytes``-like, row after row from the
top, ``channels`` samples per pixel.
"""
import os
import struct
import zlib
from typing import Dict, Iterator, Tuple, Union

# Pixels and PNG data: anything that bytes() copies without a loop.
BytesLike = Union[bytes, bytearray, memoryview]
# A file to write or read.
FilePath = Union[str, "os.PathLike[str]"]

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# PNG colour type for each number of samples per pixel, and back.
_COLOUR_TYPE = {1: 0, 2: 4, 3: 2, 4: 6}
_CHANNELS: Dict[int, int] = {colour: channels for channels, colour in _COLOUR_TYPE.items()}
_CHUNK_OVERHEAD = 12           # length, type and CRC around each payload
DEFAULT_MAX_PIXELS = 1 << 26   # a decoding refuses larger pictures (64 Mpixel)
COMPRESSION_LEVEL = 6


class PngError(ValueError):
    """The bytes are not a PNG that this module reads."""


class Image:
    """A decoded (or to-be-encoded) picture."""

    def __init__(self, width: int, height: int, channels: int, pixels: BytesLike) -> None:
        if len(pixels) != width * height * channels:
            raise ValueError("a {} x {} picture with {} channels needs {} bytes, got {}".format(
                width, height, channels, width * height * channels, len(pixels)))
        self.width, self.height, self.channels, self.pixels = width, height, channels, pixels

    def pixel(self, column: int, row: int) -> Tuple[int, ...]:
        """The samples of one pixel as a tuple, e.g. ``(r, g, b)``."""
        start = (row * self.width + column) * self.channels
        return tuple(self.pixels[start:start + self.channels])

    def row(self, row: int) -> BytesLike:
        stride = self.width * self.channels
        return self.pixels[row * stride:(row + 1) * stride]

    def encode(self) -> bytes:
        return encode(self.width, self.height, self.pixels, self.channels)


def _chunk(kind: bytes, payload: bytes) -> bytes:
    return (struct.pack(">I", len(payload)) + kind + payload
            + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


def encode(width: int, height: int, pixels: BytesLike, channels: int = 3) -> bytes:
    """PNG bytes of ``pixels`` (``width * height * channels`` bytes, rows top
    to bottom); ``channels`` 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA."""
    if channels not in _COLOUR_TYPE:
        raise ValueError("channels must be 1, 2, 3 or 4, not {}".format(channels))
    if width <= 0 or height <= 0:
        raise ValueError("a picture needs a positive size, not {} x {}".format(width, height))
    Image(width, height, channels, pixels)  # checks the length
    stride = width * channels
    view = bytes(pixels)
    # Each scanline starts with its filter type; 0 keeps the bytes as they are,
    # which compresses map pictures (long runs of one grey) well enough.
    raw = b"".join(b"\x00" + view[at:at + stride] for at in range(0, len(view), stride))
    header = struct.pack(">IIBBBBB", width, height, 8, _COLOUR_TYPE[channels], 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, COMPRESSION_LEVEL))
            + _chunk(b"IEND", b""))


def write(path: FilePath, width: int, height: int, pixels: BytesLike, channels: int = 3) -> None:
    with open(path, "wb") as out:
        out.write(encode(width, height, pixels, channels))


def _chunks(data: bytes) -> Iterator[Tuple[bytes, bytes]]:
    if not data.startswith(SIGNATURE):
        raise PngError("no PNG signature")
    at = len(SIGNATURE)
    while at < len(data):
        if at + _CHUNK_OVERHEAD > len(data):
            raise PngError("truncated chunk at byte {}".format(at))
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        end = at + 8 + length
        if end + 4 > len(data):
            raise PngError("the {} chunk runs past the end".format(kind.decode("latin-1")))
        payload = data[at + 8:end]
        (crc,) = struct.unpack(">I", data[end:end + 4])
        if zlib.crc32(kind + payload) & 0xFFFFFFFF != crc:
            raise PngError("CRC mismatch in the {} chunk".format(kind.decode("latin-1")))
        yield kind, payload
        at = end + 4


def decode(data: BytesLike, max_pixels: int = DEFAULT_MAX_PIXELS) -> Image:
    """The ``Image`` in the PNG bytes ``data``; raises ``PngError``."""
    parts = list(_chunks(bytes(data)))
    if not parts or parts[0][0] != b"IHDR" or parts[-1][0] != b"IEND" or len(parts[0][1]) != 13:
        raise PngError("IHDR must come first and IEND last")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if width == 0 or height == 0 or width * height > max_pixels:
        raise PngError("unsupported size {} x {}".format(width, height))
    if depth != 8 or colour not in _CHANNELS or (compression, filtering, interlace) != (0, 0, 0):
        raise PngError("unsupported picture: depth {}, colour type {}, interlace {}".format(
            depth, colour, interlace))
    channels = _CHANNELS[colour]
    stride = width * channels
    expected = height * (stride + 1)
    stream = zlib.decompressobj()
    try:
        # The bound keeps a crafted stream from inflating without limit.
        raw = stream.decompress(b"".join(p for kind, p in parts if kind == b"IDAT"), expected + 1)
    except zlib.error as failure:
        raise PngError("bad zlib stream: {}".format(failure))
    if not stream.eof or stream.unused_data or len(raw) != expected:
        raise PngError("the image data do not hold {} x {} pixels".format(width, height))
    pixels = bytearray(height * stride)
    previous = bytearray(stride)
    for r in range(height):
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        _unfilter(raw[r * (stride + 1)], line, previous, channels)
        pixels[r * stride:(r + 1) * stride] = line
        previous = line
    return Image(width, height, channels, pixels)


def read(path: FilePath, max_pixels: int = DEFAULT_MAX_PIXELS) -> Image:
    with open(path, "rb") as f:
        return decode(f.read(), max_pixels)


def _unfilter(kind: int, line: bytearray, above: bytearray, bpp: int) -> None:
    """Undoes one scanline's filter in place."""
    if kind == 0:
        return
    if kind == 2:
        line[:] = bytes((a + b) & 0xFF for a, b in zip(line, above))
        return
    if kind not in (1, 3, 4):
        raise PngError("unknown filter type {}".format(kind))
    for i in range(len(line)):
        left = line[i - bpp] if i >= bpp else 0
        if kind == 1:
            predictor = left
        elif kind == 3:
            predictor = (left + above[i]) // 2
        else:
            predictor = _paeth(left, above[i], above[i - bpp] if i >= bpp else 0)
        line[i] = (line[i] + predictor) & 0xFF


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c
