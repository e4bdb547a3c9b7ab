"""A strict PNG decoder (standard library only) for the pictures the
examples write: checks the signature, every chunk's CRC, the header and the
zlib stream, and undoes the scanline filters of 8-bit grey, RGB and RGBA."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 6: 4}  # colour type: samples per pixel


class PngError(ValueError):
    pass


class Png:
    def __init__(self, width, height, channels, rows):
        self.width, self.height, self.channels, self.rows = width, height, channels, rows

    def pixel(self, column, row):
        start = column * self.channels
        return tuple(self.rows[row][start:start + self.channels])


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise PngError("no PNG signature")
    at = len(SIGNATURE)
    while at < len(data):
        if at + 12 > len(data):
            raise PngError("truncated chunk at byte {}".format(at))
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        payload = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(payload) != length or zlib.crc32(kind + payload) & 0xFFFFFFFF != crc:
            raise PngError("bad {} chunk".format(kind))
        yield kind, payload
        at += 12 + length


def decode(data):
    parts = list(chunks(data))
    if not parts or parts[0][0] != b"IHDR" or parts[-1][0] != b"IEND":
        raise PngError("IHDR must come first and IEND last")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if width == 0 or height == 0 or depth != 8 or colour not in CHANNELS or (compression, filtering, interlace) != (0, 0, 0):
        raise PngError("unsupported header {}".format((width, height, depth, colour, compression, filtering, interlace)))
    channels = CHANNELS[colour]
    stream = zlib.decompressobj()
    raw = stream.decompress(b"".join(payload for kind, payload in parts if kind == b"IDAT"))
    if not stream.eof or stream.unused_data:
        raise PngError("the zlib stream is incomplete or followed by junk")
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise PngError("{} bytes of scanlines for {} x {}".format(len(raw), width, height))
    rows, previous = [], bytearray(stride)
    for r in range(height):
        line = raw[r * (stride + 1):(r + 1) * (stride + 1)]
        previous = _unfilter(line[0], bytearray(line[1:]), previous, channels)
        rows.append(previous)
    return Png(width, height, channels, rows)


def _unfilter(kind, line, above, bpp):
    if kind == 0:
        return line
    for i in range(len(line)):
        left = line[i - bpp] if i >= bpp else 0
        upper_left = above[i - bpp] if i >= bpp else 0
        if kind == 1:
            predictor = left
        elif kind == 2:
            predictor = above[i]
        elif kind == 3:
            predictor = (left + above[i]) // 2
        elif kind == 4:
            predictor = _paeth(left, above[i], upper_left)
        else:
            raise PngError("unknown filter type {}".format(kind))
        line[i] = (line[i] + predictor) & 0xFF
    return line


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c
