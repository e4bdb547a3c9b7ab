// Map cells on the wire: a buffer that refers to large bodies sends exactly
// the bytes of a plain encoding, and the frame reader receives a large
// binary into a vector of its own size that decoding takes over, whatever
// the chunks the stream arrives in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoded.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/maps.hpp"
#include "tolv_wire/codec.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/limits.hpp"
#include "tolv_wire/message.hpp"

namespace ti = tolv_interface;
using tolv_wire::Buffer;
using tolv_wire::Packer;

namespace {

ti::MapInfo grid(std::size_t cells, const std::string& id = "m") {
    ti::MapInfo map{};
    map.header.id = id;
    map.resolution = 0.05;
    map.width = static_cast<uint32_t>(cells);
    map.height = 1;
    map.format = ti::MapFormat::OCCUPANCY_GRID;
    map.data.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) map.data[i] = static_cast<int8_t>(i * 7 % 102 - 1);
    return map;
}

std::string joined(const Buffer& buffer) {
    std::string bytes;
    for (const auto& span : buffer.spans()) bytes.append(span.data, span.size);
    return bytes;
}

// A chunk as large as the reader has room for, as a socket reader takes it.
constexpr std::size_t kAllTheRoom = 0;

// Feeds `bytes` in chunks of the given sizes, cycling, and collects the messages.
std::vector<msgpack::object_handle> read_in_chunks(const std::string& bytes, const std::vector<std::size_t>& chunks) {
    tolv_wire::FrameReader frames;
    std::vector<msgpack::object_handle> messages;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t chunk = chunks[i % chunks.size()];
        char* into = frames.buffer(chunk == kAllTheRoom ? 64 * 1024 : chunk);
        const std::size_t size = std::min(chunk == kAllTheRoom ? frames.room() : chunk, bytes.size() - at);
        std::memcpy(into, bytes.data() + at, size);
        frames.consumed(size);
        at += size;
        while (auto message = frames.next()) messages.push_back(std::move(*message));
    }
    return messages;
}

TEST(MapCells, ReferringEncodingSendsThePlainBytes) {
    // Around the size from which bodies are referred to, and far above it.
    for (const std::size_t cells : {std::size_t{0}, std::size_t{1}, Buffer::kMinReferredBytes - 1,
                                    Buffer::kMinReferredBytes, std::size_t{3} << 20}) {
        const ti::MapInfo map = grid(cells);
        Buffer referring;
        referring.refer_to_large_bodies();
        Packer p(referring);
        tolv_wire::encode_all(p, map, map);  // two bodies, with bytes around each
        Buffer plain;
        Packer q(plain);
        tolv_wire::encode_all(q, map, map);

        EXPECT_EQ(joined(referring), std::string(plain.data(), plain.size())) << cells;
        EXPECT_EQ(referring.size(), plain.size()) << cells;
        const bool referred = cells >= Buffer::kMinReferredBytes;
        EXPECT_EQ(referring.contiguous(), !referred) << cells;
        if (referred) {
            EXPECT_EQ(referring.spans().size(), 4u);  // bytes, cells, bytes, cells (the last field)
            EXPECT_EQ(referring.spans()[1].data, reinterpret_cast<const char*>(map.data.data()));
            EXPECT_THROW(referring.data(), std::logic_error);
        }
    }
}

TEST(MapCells, SharedRecordIsKeptByTheBufferThatRefersToIt) {
    auto map = std::make_shared<const ti::MapInfo>(grid(100000));
    const std::string expected = tolv_wire_test::encoded(*map);
    const auto* cells = reinterpret_cast<const char*>(map->data.data());
    Buffer buffer;  // not referring by itself: the shared owner allows it
    {
        Packer p(buffer);
        tolv_wire::encode(p, map);
    }
    map.reset();  // the buffer's copy of the owner keeps the record
    EXPECT_EQ(joined(buffer), expected);
    EXPECT_EQ(buffer.spans()[1].data, cells);

    buffer.clear();
    Packer p(buffer);
    tolv_wire::encode(p, grid(100000));  // after the scope: copied again
    EXPECT_TRUE(buffer.contiguous());
}

TEST(MapCells, LargeCellsArriveWholeInAnyChunksAndAreAdoptedNotCopied) {
    // Two messages back to back: a request with a small and two large maps
    // (one ending right at a chunk edge), then a small one.
    const std::vector<ti::MapInfo> maps{grid(10, "a"), grid(200000, "b"), grid(3, "c"), grid(65536, "d")};
    Buffer stream;
    tolv_wire::write_request(stream, 1, "maps", maps);
    tolv_wire::write_request(stream, 2, "ping");
    const std::string bytes(stream.data(), stream.size());

    const std::vector<std::vector<std::size_t>> chunkings{
        {1}, {7, 64 * 1024 + 3}, {64 * 1024}, {bytes.size()}, {kAllTheRoom}, {5, kAllTheRoom}};
    for (const auto& chunks : chunkings) {
        auto messages = read_in_chunks(bytes, chunks);
        ASSERT_EQ(messages.size(), 2u) << chunks[0];
        const auto request = std::get<tolv_wire::Request>(tolv_wire::parse_message(messages[0].get()));
        const msgpack::object& large = request.params->via.array.ptr[0].via.array.ptr[1];
        const char* received = tolv_wire::detail::find_key(large, "data")->via.bin.ptr;

        std::tuple<std::vector<ti::MapInfo>> decoded;
        {
            const tolv_wire::AdoptBinaries adopt;
            tolv_wire::decode_all(*request.params, decoded);
        }
        const auto& got = std::get<0>(decoded);
        ASSERT_EQ(got.size(), maps.size());
        for (std::size_t i = 0; i < maps.size(); ++i) EXPECT_EQ(got[i].data, maps[i].data) << i;
        EXPECT_EQ(reinterpret_cast<const char*>(got[1].data.data()), received);  // taken over, not copied
        EXPECT_EQ(std::get<tolv_wire::Request>(tolv_wire::parse_message(messages[1].get())).method, "ping");
    }
}

TEST(MapCells, WithoutAdoptionDecodingCopies) {
    Buffer stream;
    tolv_wire::write_request(stream, 1, "sendGridMapToAgv", grid(100000));
    auto messages = read_in_chunks(std::string(stream.data(), stream.size()), {4096});
    ASSERT_EQ(messages.size(), 1u);
    const auto request = std::get<tolv_wire::Request>(tolv_wire::parse_message(messages[0].get()));
    const msgpack::object& data = *tolv_wire::detail::find_key(request.params->via.array.ptr[0], "data");
    const auto first = tolv_wire::decode_as<std::vector<int8_t>>(data);
    const auto second = tolv_wire::decode_as<std::vector<int8_t>>(data);  // the message is still intact
    EXPECT_EQ(first, grid(100000).data);
    EXPECT_EQ(second, first);
    EXPECT_NE(reinterpret_cast<const char*>(first.data()), data.via.bin.ptr);
}

TEST(MapCells, BinaryDeclaredPastTheLimitIsRefusedBeforeItsBody) {
    const uint32_t too_long = static_cast<uint32_t>(tolv_wire::kMaxMessageBytes);
    std::string header("\x91\xc6", 2);  // an array holding one bin32
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((too_long >> shift) & 0xff);
    tolv_wire::FrameReader frames;
    std::memcpy(frames.buffer(header.size()), header.data(), header.size());
    frames.consumed(header.size());
    try {
        frames.next();
        FAIL() << "accepted";
    } catch (const tolv_wire::FrameError& e) {
        EXPECT_EQ(e.status(), ti::status::kMessageTooLarge);
    }
}

}  // namespace
