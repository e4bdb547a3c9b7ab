"""PNG pictures: what the encoder writes the decoder reads back byte for
byte, every scanline filter is undone, and damaged files are refused."""
import struct
import unittest
import zlib

from tolvkit import png


def pixels_for(width, height, channels):
    """A picture with no two neighbouring samples alike, so filters matter."""
    return bytes((x * 37 + y * 101 + c * 59) & 0xFF
                 for y in range(height) for x in range(width) for c in range(channels))


def filtered_png(width, height, channels, pixels, filters):
    """A PNG written with the given scanline filter for each row (the
    filters as the PNG standard defines them, written out independently of
    the decoder)."""
    stride = width * channels
    raw, above = bytearray(), bytes(stride)
    for r in range(height):
        line = pixels[r * stride:(r + 1) * stride]
        kind = filters[r % len(filters)]
        out = bytearray([kind])
        for i, value in enumerate(line):
            a = line[i - channels] if i >= channels else 0
            b, c = above[i], (above[i - channels] if i >= channels else 0)
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)
            predictor = (0, a, b, (a + b) // 2, paeth)[kind]
            out.append((value - predictor) & 0xFF)
        raw += out
        above = line
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    return (png.SIGNATURE + png._chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + png._chunk(b"IDAT", zlib.compress(bytes(raw))) + png._chunk(b"IEND", b""))


class RoundTrip(unittest.TestCase):
    def test_every_colour_type_round_trips(self):
        for channels in (1, 2, 3, 4):
            with self.subTest(channels=channels):
                pixels = pixels_for(7, 5, channels)
                data = png.encode(7, 5, pixels, channels)
                image = png.decode(data)
                self.assertEqual((image.width, image.height, image.channels), (7, 5, channels))
                self.assertEqual(bytes(image.pixels), pixels)
                # Encoding what was decoded gives the very same file.
                self.assertEqual(image.encode(), data)

    def test_all_scanline_filters_are_undone(self):
        for channels in (1, 3):
            pixels = pixels_for(9, 10, channels)
            data = filtered_png(9, 10, channels, pixels, filters=(1, 2, 3, 4, 0))
            with self.subTest(channels=channels):
                self.assertEqual(bytes(png.decode(data).pixels), pixels)

    def test_pixel_and_row_access(self):
        image = png.decode(png.encode(2, 2, bytes(range(12)), 3))
        self.assertEqual(image.pixel(1, 0), (3, 4, 5))
        self.assertEqual(bytes(image.row(1)), bytes(range(6, 12)))


class DamagedFiles(unittest.TestCase):
    def test_refusals(self):
        good = png.encode(4, 3, pixels_for(4, 3, 3))
        idat = good.index(b"IDAT")
        flipped = bytearray(good)
        flipped[idat + 6] ^= 0x01
        header_bad = bytearray(good)
        header_bad[len(png.SIGNATURE) + 8 + 8] = 16  # 16-bit depth, CRC then wrong too
        cases = (
            ("no signature", b"GIF89a" + good[6:]),
            ("one bit flipped", bytes(flipped)),
            ("cut short", good[:idat + 10]),
            ("no IEND", good[:-12]),
            ("header CRC", bytes(header_bad)),
            ("interlaced", _with_header(4, 3, 8, 2, interlace=1)),
            ("too few pixels", _with_header(5, 3, 8, 2, body=good)),
        )
        for name, data in cases:
            with self.subTest(name), self.assertRaises(png.PngError):
                png.decode(data)

    def test_oversized_picture_refused_before_inflating(self):
        data = png.encode(100, 100, bytes(100 * 100), 1)
        with self.assertRaises(png.PngError):
            png.decode(data, max_pixels=9999)

    def test_encoder_checks_its_input(self):
        for args in ((2, 2, bytes(11), 3), (0, 1, b"", 1), (1, 1, b"\x00\x00", 2 + 5)):
            with self.subTest(args=args), self.assertRaises(ValueError):
                png.encode(*args)


def _with_header(width, height, depth, colour, interlace=0, body=None):
    """A valid PNG whose header says something else than `body`'s data."""
    body = body or png.encode(width, height, bytes(width * height * 3), 3)
    header = png._chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    start = len(png.SIGNATURE)
    return body[:start] + header + body[start + 25:]


if __name__ == "__main__":
    unittest.main()
