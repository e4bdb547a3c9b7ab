/*
 * Converts occupancy grids to PNG pictures and back, wholly in memory, through libpng. Both
 * directions go row by row, flipping the row order and mapping each cell with grey_of or
 * occupancy_of. libpng reaches the strings through the callbacks, and any error it raises jumps
 * back to the setjmp in encode_png or decode_png, which frees its structures and returns an empty
 * result.
 */
#include "storage/png_map.hpp"

#include <png.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace tolv_sim {

namespace {
constexpr uint8_t kUnknownGrey = 205;

// libpng reports errors through longjmp; the handlers below turn them into a
// failed result instead.
struct PngReader {
    // A reference, so the string must outlive the reader.
    const std::string& data;
    size_t offset = 0;
};

void read_from_string(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // offset never passes the size, so the subtraction cannot wrap. png_error does not return, so
    // the copy below never runs short.
    if (reader->data.size() - reader->offset < length) png_error(png, "truncated PNG");
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
}

void append_to_string(png_structp png, png_bytep in, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), length);
}

// Needed although it does nothing: given a null flush function, libpng falls back to its own,
// which expects a FILE.
void flush_nothing(png_structp) {}

}  // namespace

uint8_t grey_of(int8_t occupancy) {
    if (occupancy < 0) return kUnknownGrey;
    // For example, 1 gives 255 - round(2.55) = 252, and occupancy_of turns 252 back into round(3 /
    // 2.55) = 1. Values above 100 count as 100.
    return static_cast<uint8_t>(255 - std::lround(std::min<int>(occupancy, 100) * 2.55));
}

int8_t occupancy_of(uint8_t grey) {
    if (grey == kUnknownGrey) return -1;
    return static_cast<int8_t>(std::lround((255 - grey) / 2.55));
}

std::string encode_png(const Grid& grid) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached when png itself is null, which libpng accepts here.
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // Built before setjmp, so that a longjmp does not skip its destructor.
    std::vector<uint8_t> row(grid.width);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_to_string, flush_nothing);
    png_set_IHDR(png, info, grid.width, grid.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t r = 0; r < grid.height; ++r) {
        // With height 3, picture row 0 comes from grid row 2 and row 2 from grid row 0.
        const int8_t* cells = grid.cells.data() + size_t(grid.height - 1 - r) * grid.width;
        for (uint32_t c = 0; c < grid.width; ++c) row[c] = grey_of(cells[c]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<Grid> decode_png(const std::string& data, uint64_t max_cells) {
    if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) != 0) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngReader reader{data};
    Grid grid;
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &reader, read_from_string);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Checked before the cells are allocated, so a header claiming a huge picture costs no memory
    // for them.
    if (width == 0 || height == 0 || uint64_t(width) * height > max_cells) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // Whatever the picture's colour type, read it as 8-bit grey.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    // 1 converts colour without a warning or error; the negative weights select libpng's defaults.
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    // Must follow the conversions above, so that png_get_rowbytes reports the size of a converted
    // row.
    png_read_update_info(png, info);
    grid.width = width;
    grid.height = height;
    grid.cells.resize(size_t(width) * height);
    row.resize(png_get_rowbytes(png, info));
    for (uint32_t r = 0; r < height; ++r) {
        png_read_row(png, row.data(), nullptr);
        int8_t* cells = grid.cells.data() + size_t(height - 1 - r) * width;
        for (uint32_t c = 0; c < width; ++c) cells[c] = occupancy_of(row[c]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return grid;
}

}  // namespace tolv_sim
