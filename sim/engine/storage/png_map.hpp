#pragma once
// Occupancy grids as PNG pictures, for the maps the controller sends and
// receives with format BASE64_PNG (the text layer is storage/base64.hpp).
//
// The picture is 8-bit greyscale, width x height pixels. Its top row is the
// grid's last row (largest y), as a map is viewed from above with y up.
// Grey levels:
//   unknown (-1)           -> 205
//   occupancy v in 0..100  -> 255 - round(v * 2.55)   (0 white ... 100 black)
// Reading a picture converts any PNG colour type to grey first, then
//   205 -> unknown, any other g -> round((255 - g) / 2.55).
// Every grid value survives a round trip; 205 is never the image of an
// occupancy value (v = 19 gives 207, v = 20 gives 204).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv_sim {

struct Grid {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<int8_t> cells;  // row-major, row 0 at the map's origin
};

uint8_t grey_of(int8_t occupancy);
int8_t occupancy_of(uint8_t grey);

std::string encode_png(const Grid& grid);
// Empty when the bytes are not a PNG that libpng can read, or larger than
// max_cells pixels.
std::optional<Grid> decode_png(const std::string& png, uint64_t max_cells);

}  // namespace tolv_sim
