// Grids as PNG pictures: every value survives the round trip, the picture
// is what an ordinary PNG reader sees, and broken input is refused.
#include <gtest/gtest.h>
#include <png.h>

#include "storage/base64.hpp"
#include "storage/png_map.hpp"

namespace tolv_sim {
namespace {

// Reads a PNG with libpng's simplified API, as any program would.
std::vector<uint8_t> read_grey(const std::string& png, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(PngMap, EveryOccupancyValueSurvivesAndRowsAreFlippedForViewing) {
    Grid grid{102, 2, {}};
    for (int v = -1; v <= 100; ++v) grid.cells.push_back(static_cast<int8_t>(v));  // bottom row: all values
    grid.cells.resize(204, 100);                                                   // top row: walls
    const std::string png = encode_png(grid);

    uint32_t w = 0, h = 0;
    const auto pixels = read_grey(png, w, h);
    ASSERT_EQ(w, 102u);
    ASSERT_EQ(h, 2u);
    EXPECT_EQ(pixels[0], 0);       // picture's top row is the grid's last row: wall, black
    EXPECT_EQ(pixels[102], 205);   // unknown
    EXPECT_EQ(pixels[103], 255);   // free
    EXPECT_EQ(pixels[203], 0);     // 100

    const auto back = decode_png(png, 1u << 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cells, grid.cells);
}

TEST(PngMap, ColourPicturesAreReadAsGrey) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    const uint8_t pixels[] = {255, 255, 255, 255, 0, 0, 0, 255};
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
    std::string png(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, &png[0], &size, 0, pixels, 0, nullptr));
    const auto grid = decode_png(png, 100);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->cells, (std::vector<int8_t>{0, 100}));
}

TEST(PngMap, BrokenInputIsRefused) {
    const std::string png = encode_png({4, 4, std::vector<int8_t>(16, 0)});
    EXPECT_FALSE(decode_png(png.substr(0, png.size() / 2), 100));
    EXPECT_FALSE(decode_png("not a png at all", 100));
    EXPECT_FALSE(decode_png(png, 15));  // larger than allowed
    for (const char* bad : {"abc", "ab=c", "a*cd", "===="}) EXPECT_FALSE(decode_base64(bad)) << bad;
    EXPECT_EQ(decode_base64(encode_base64(png)), png);
    EXPECT_EQ(decode_base64("aGk="), "hi");
}

}  // namespace
}  // namespace tolv_sim
