"""A 3 x 5 pixel bitmap font for labels on pictures: capitals, digits and a
little punctuation. Lower case is drawn in capitals; characters without a
glyph are drawn as '?'."""
from typing import Dict, Tuple

GLYPH_WIDTH = 3
GLYPH_HEIGHT = 5
ADVANCE = GLYPH_WIDTH + 1  # one empty column between glyphs

# Each glyph: five rows, top first; '1' marks an inked pixel.
_ROWS = {
    "A": "010 101 111 101 101", "B": "110 101 110 101 110", "C": "011 100 100 100 011",
    "D": "110 101 101 101 110", "E": "111 100 110 100 111", "F": "111 100 110 100 100",
    "G": "011 100 101 101 011", "H": "101 101 111 101 101", "I": "111 010 010 010 111",
    "J": "001 001 001 101 010", "K": "101 101 110 101 101", "L": "100 100 100 100 111",
    "M": "101 111 111 101 101", "N": "110 101 101 101 101", "O": "010 101 101 101 010",
    "P": "110 101 110 100 100", "Q": "010 101 101 110 011", "R": "110 101 110 101 101",
    "S": "011 100 010 001 110", "T": "111 010 010 010 010", "U": "101 101 101 101 111",
    "V": "101 101 101 101 010", "W": "101 101 111 111 101", "X": "101 101 010 101 101",
    "Y": "101 101 010 010 010", "Z": "111 001 010 100 111",
    "0": "111 101 101 101 111", "1": "010 110 010 010 111", "2": "110 001 010 100 111",
    "3": "110 001 010 001 110", "4": "101 101 111 001 001", "5": "111 100 110 001 110",
    "6": "011 100 110 101 010", "7": "111 001 010 010 010", "8": "010 101 010 101 010",
    "9": "010 101 011 001 110",
    " ": "000 000 000 000 000", "-": "000 000 111 000 000", ".": "000 000 000 000 010",
    ":": "000 010 000 010 000", "/": "001 001 010 100 100", "_": "000 000 000 000 111",
    "(": "001 010 010 010 001", ")": "100 010 010 010 100", "%": "101 001 010 100 101",
    "+": "000 010 111 010 000", "?": "110 001 010 000 010",
}

# A glyph: the (column, row) of each inked pixel.
Glyph = Tuple[Tuple[int, int], ...]

GLYPHS: Dict[str, Glyph] = {
    char: tuple((column, row) for row, bits in enumerate(rows.split()) for column, bit in enumerate(bits)
                if bit == "1")
    for char, rows in _ROWS.items()}


def glyph(char: str) -> Glyph:
    return GLYPHS.get(char.upper(), GLYPHS["?"])


def text_width(text: str, scale: int = 1) -> int:
    """Pixels that ``text`` takes across, without the trailing gap."""
    return max(0, len(text) * ADVANCE - 1) * scale
