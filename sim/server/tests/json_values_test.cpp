// How wire values look on the test-control port (json_values.hpp).
#include <gtest/gtest.h>

#include <msgpack.hpp>
#include <string>

#include "json_values.hpp"

namespace {

// The JSON form of the value that `pack` writes.
template <class Pack>
nlohmann::json shown(Pack pack) {
    msgpack::sbuffer bytes;
    msgpack::packer<msgpack::sbuffer> packer(bytes);
    pack(packer);
    const msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
    return tolv_sim::to_json(handle.get());
}

TEST(JsonValuesTest, MapKeysThatAreNotTextHaveNamesOfTheirOwn) {
    const auto fields = shown([](auto& p) {
        p.pack_map(5);
        p.pack(7), p.pack("seven");
        p.pack(true), p.pack("yes");
        p.pack_str(2), p.pack_str_body("\xff\xfe", 2), p.pack("not UTF-8");
        p.pack_array(1), p.pack(1), p.pack("array");
        p.pack_map(0), p.pack("map");
    });
    EXPECT_EQ(fields.at("7"), "seven");
    EXPECT_EQ(fields.at("true"), "yes");
    EXPECT_EQ(fields.at(R"({"$bytes":"//4="})"), "not UTF-8");
    EXPECT_EQ(fields.at("$msgpack:kQE="), "array");  // [1]
    EXPECT_EQ(fields.at("$msgpack:gA=="), "map");    // {}
}

// Each key here is a map whose one key is the next map: a name spelt as JSON
// text would double in length at every level.
TEST(JsonValuesTest, KeysNestedInKeysGrowTheirNamesLinearly) {
    constexpr int kLevels = 30;
    const auto fields = shown([](auto& p) {
        for (int level = 0; level < kLevels; ++level) p.pack_map(1);
        p.pack("innermost"), p.pack(0);
        for (int level = 1; level < kLevels; ++level) p.pack(level);
    });
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_LT(fields.begin().key().size(), 200u);
}

}  // namespace
