// The wire codec: every record survives the trip field for field and byte for
// byte, and input of the wrong shape is refused with a DecodeError that says
// where, never with anything worse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tolv_interface/codes.hpp"
#include "tolv_wire/codec.hpp"
#include "tolv_wire/frame_reader.hpp"
#include "tolv_wire/limits.hpp"
#include "tolv_wire/message.hpp"

namespace ti = tolv_interface;
using tolv_wire::Buffer;
using tolv_wire::Packer;

namespace {

// Gives every field a value that differs from its default, so that a field
// lost or mixed up on the way shows in the re-encoded bytes. Strings carry
// bytes that are not UTF-8, and a NUL.
struct Filler {
    // One count runs through the whole record, nested ones included, so neighbouring fields of one
    // type get different values and a swap shows.
    int counter = 1;

    void operator()(bool& v) { v = true; }
    // The explicit length 3 keeps the bytes after the NUL, where a plain literal would end. The
    // first string filled is those three bytes followed by "1".
    void operator()(std::string& v) { v = std::string("\xff\x00\xfe", 3) + std::to_string(counter++); }
    // As a plain overload this wins over the vector template below. It covers both ends of the
    // int8_t range, where a mistake in sign would show.
    void operator()(std::vector<int8_t>& v) { v = {-128, 0, 127, static_cast<int8_t>(counter++)}; }
    template <class T>
    void operator()(std::vector<T>& v) {
        // Two elements, each filled in turn with its own numbers, so the order within a list
        // counts too.
        v.resize(2);
        for (auto& item : v) (*this)(item);
    }
    // Takes whatever the overloads above do not. The order of the branches matters: is_signed_v
    // also holds for float and double, so the floating-point branch has to come before the signed
    // one.
    template <class T>
    void operator()(T& v) {
        if constexpr (tolv_wire::is_record_v<T>) {
            // Recurses with this same Filler; a fresh one would restart the count and give nested
            // records the same values again.
            tolv_wire::for_each_field(v, [this](const char*, auto& field) { (*this)(field); });
        } else if constexpr (std::is_enum_v<T>) {
            // Gives 1 to 3, never 0, the value an enumeration starts from: a count of 1 gives 2,
            // and a count of 3 gives 1.
            v = static_cast<T>(counter++ % 3 + 1);
        } else if constexpr (std::is_floating_point_v<T>) {
            // A quarter is exact in binary, so the value, such as 1.25, has a fraction without
            // being rounded in a float.
            v = static_cast<T>(counter++) + static_cast<T>(0.25);
        } else if constexpr (std::is_signed_v<T>) {
            // Stays within -99 to 0, which fits even the narrowest signed type; a count of 7 gives
            // -7.
            v = static_cast<T>(-(counter++ % 100));
        } else {
            // Stays within 1 to 100, so it fits eight bits and differs from zero; a count of 1
            // gives 2.
            v = static_cast<T>(counter++ % 100 + 1);
        }
    }
};

// The copy is made by size, so NULs in the encoding are kept and the result outlives the buffer.
template <class T>
std::string encoded(const T& value) {
    Buffer buffer;
    Packer p(buffer);
    tolv_wire::encode(p, value);
    return std::string(buffer.data(), buffer.size());
}

// The handle owns the zone that holds the objects, and unpack copies strings and binaries into it
// by default, so the result may outlive `bytes`. Callers rely on this when they pass a temporary.
msgpack::object_handle parsed(const std::string& bytes) { return msgpack::unpack(bytes.data(), bytes.size()); }

// Lets a test write MessagePack by hand, in shapes that encode() would not produce. `write` must
// leave one complete value, with as many elements as it declared, or unpack itself throws before
// the codec is reached.
msgpack::object_handle built(const std::function<void(Packer&)>& write) {
    Buffer buffer;
    Packer p(buffer);
    write(p);
    return msgpack::unpack(buffer.data(), buffer.size());
}

// pack_str writes just the length header and the bytes follow separately. That is why a lone
// pack_str(0) elsewhere is a complete, empty string.
void key(Packer& p, const char* name) {
    p.pack_str(static_cast<uint32_t>(std::strlen(name)));
    p.pack_str_body(name, static_cast<uint32_t>(std::strlen(name)));
}

// A Header map with all fields, where `replace` may change one.
void header(Packer& p, const char* replaced = nullptr, const std::function<void(Packer&)>& replace = {}) {
    // The count given to pack_map below must equal the length of this list.
    const char* fields[] = {"id", "name", "stamp", "map_id", "error_code"};
    p.pack_map(5);
    for (const char* field : fields) {
        key(p, field);
        // `replace` is called for the matching field alone, so its empty default does no harm when
        // nothing is replaced. It must write exactly one value, or the rest of the map shifts.
        if (replaced != nullptr && std::strcmp(field, replaced) == 0) {
            replace(p);
        } else if (std::strcmp(field, "stamp") == 0 || std::strcmp(field, "error_code") == 0) {
            // An integer decodes into integral and floating-point fields alike, so 1 suits both
            // numeric fields.
            p.pack_int(1);
        } else {
            p.pack_str(0);
        }
    }
}

template <class T>
class RecordRoundTrip : public ::testing::Test {};

using AllRecords = ::testing::Types<
    ti::Header, ti::Pose2d, ti::Point2d, ti::Speed, ti::AgvDetails, ti::RunningInfo, ti::IpAddressInfo,
    ti::FirmwareUpdateParam, ti::FirmwareUpdateProcessInfo, ti::CalibrationProcessInfo, ti::MapInfo, ti::StationMark,
    ti::PathStation, ti::MapVirtualArea, ti::MapAllInfo, ti::AdjustParam, ti::NavGoalType, ti::NavInfo,
    ti::AutoChargingCommand, ti::SaveMapWorkingStatus, ti::SwitchMapWorkingStatus, ti::ChangeModeWorkingStatus,
    ti::RelocationWorkingStatus, ti::GetGridMapWorkingStatus, ti::SendGridMapWorkingStatus, ti::GetPngMapWorkingStatus,
    ti::SendPngMapWorkingStatus, ti::SetPngMapAllInfoWorkingStatus, ti::GetPngMapAllInfoWorkingStatus,
    ti::SetGridMapAllInfoWorkingStatus, ti::GetGridMapAllInfoWorkingStatus, ti::AsyncInterfaceResultStatus>;
// A record type is covered by the round trip once it is in the list above; a new one has to be
// added there.
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

// Compares encodings instead of records, so the record types need no operator==, and a mismatch in
// any encoded field shows.
TYPED_TEST(RecordRoundTrip, EveryFieldSurvivesByteForByte) {
    TypeParam original{};
    Filler{}(original);
    const std::string bytes = encoded(original);
    const auto decoded = tolv_wire::decode_as<TypeParam>(parsed(bytes).get());
    EXPECT_EQ(encoded(decoded), bytes);
    // Guards the check above: a record left at its defaults would round-trip even if values were
    // lost on the way.
    EXPECT_NE(encoded(TypeParam{}), bytes) << "the filler changed nothing";
}

TEST(Codec, StringsThatAreNotUtf8AndMapCellsTravelExactly) {
    ti::MapInfo map{};
    // 0xc3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, and the NUL would cut the
    // string short if a length were not carried.
    map.header.id = std::string("\xc3\x28\x00\xff", 4);
    map.data = {-1, 0, 100, -128};
    const auto decoded = tolv_wire::decode_as<ti::MapInfo>(parsed(encoded(map)).get());
    EXPECT_EQ(decoded.header.id, map.header.id);
    EXPECT_EQ(decoded.data, map.data);
    // The cells are one binary blob, not an array of numbers.
    const auto object = parsed(encoded(map));
    // Comparing the decoded cells cannot show this: if both directions switched to arrays, the
    // values would still match.
    EXPECT_EQ(tolv_wire::detail::find_key(object.get(), "data")->type, msgpack::type::BIN);
}

TEST(Codec, FloatsKeepTheirFormatAndSign) {
    const auto zero = parsed(encoded(-0.0));
    EXPECT_EQ(zero.get().type, msgpack::type::FLOAT64);
    // -0.0 == 0.0 is true, so a comparison would miss a lost sign; signbit does not.
    EXPECT_TRUE(std::signbit(tolv_wire::decode_as<double>(zero.get())));
    // A whole number is the telling case, as the packer's own pack_float would turn 2.0f into an
    // integer.
    EXPECT_EQ(parsed(encoded(2.0f)).get().type, msgpack::type::FLOAT32);
    // Decoding goes through a double. Widening a float is exact, so narrowing it again gives back
    // the same 1.1f.
    EXPECT_EQ(tolv_wire::decode_as<float>(parsed(encoded(1.1f)).get()), 1.1f);
}

// The round trip cannot notice a member missing from for_each_field, since the filler and both
// directions of the codec walk that same list. Setting the member by name does.
TEST(Codec, NavInfoCarriesItsUnexposedMember) {
    ti::NavInfo info{};
    info.legacy_type = 42;
    EXPECT_EQ(tolv_wire::decode_as<ti::NavInfo>(parsed(encoded(info)).get()).legacy_type, 42);
}

// The target type is hidden inside `decode`, so one parameter list can hold cases for records,
// scalars, lists and argument tuples.
struct Malformed {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::function<void(Packer&)> write;
    std::function<void(const msgpack::object&)> decode;
    const char* message;  // what the DecodeError says
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Malformed& m, std::ostream* out) { *out << m.name; }

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

// The decoded value is dropped: these cases are about the exception alone.
template <class T>
std::function<void(const msgpack::object&)> as() {
    return [](const msgpack::object& o) { tolv_wire::decode_as<T>(o); };
}

TEST_P(MalformedInput, IsRefusedWithThePlaceOfTheFault) {
    const auto object = built(GetParam().write);
    // Just DecodeError is caught, so an exception of another type escapes and fails the test.
    try {
        GetParam().decode(object.get());
        FAIL() << "accepted";
    } catch (const tolv_wire::DecodeError& e) {
        // The whole text is compared, so a wrong path fails as much as a wrong reason.
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codec, MalformedInput,
    ::testing::Values(
        Malformed{"RecordAsArray", [](Packer& p) { p.pack_array(0); }, as<ti::Header>(),
                  "expected a map of fields, got an array"},
        Malformed{"MissingField",
                  [](Packer& p) {
                      // `id` is present and valid, so the lookup of `name` is the first to fail.
                      // The message has no path in front because it is thrown outside the block
                      // that adds one.
                      p.pack_map(1);
                      key(p, "id");
                      p.pack_str(0);
                  },
                  as<ti::Header>(), "missing field name"},
        Malformed{"StringAsNumber", [](Packer& p) { header(p, "id", [](Packer& q) { q.pack_int(5); }); },
                  as<ti::Header>(), "id: expected a string, got an integer"},
        Malformed{"Int32OutOfRange", [](Packer& p) { header(p, "error_code", [](Packer& q) { q.pack_int64(1ll << 31); }); },
                  as<ti::Header>(), "error_code: integer out of range [-2147483648, 2147483647]"},
        Malformed{"NegativeUnsigned", [](Packer& p) { p.pack_int(-1); }, as<uint32_t>(),
                  "integer out of range [0, 4294967295]"},
        Malformed{"Int8OutOfRange", [](Packer& p) { p.pack_int(128); }, as<int8_t>(), "integer out of range [-128, 127]"},
        Malformed{"IntegerAsBool", [](Packer& p) { p.pack_int(1); }, as<bool>(), "expected a boolean, got an integer"},
        Malformed{"FloatAsInteger", [](Packer& p) { tolv_wire::encode(p, 1.0); }, as<int32_t>(),
                  "expected an integer, got a float"},
        Malformed{"CellsAsArray",
                  [](Packer& p) {
                      ti::MapInfo map{};
                      Buffer b;
                      Packer q(b);
                      tolv_wire::encode(q, map);
                      // Re-pack with data as an array of numbers.
                      p.pack_map(7);
                      // These six and `data` make the seven declared. They must all decode, as
                      // decoding stops at the first bad field and would report that one instead.
                      for (const char* field : {"header", "resolution", "width", "height", "origin", "format"}) {
                          key(p, field);
                          if (std::strcmp(field, "header") == 0) {
                              header(p);
                          } else if (std::strcmp(field, "origin") == 0) {
                              tolv_wire::encode(p, ti::Pose2d{});
                          } else {
                              // Zero suits the rest: a floating-point field takes an integer, and
                              // an enumeration takes any value.
                              p.pack_int(0);
                          }
                      }
                      key(p, "data");
                      p.pack_array(1);
                      p.pack_int(1);
                  },
                  as<ti::MapInfo>(), "data: expected binary data, got an array"},
        Malformed{"BadListElement",
                  [](Packer& p) {
                      p.pack_array(2);
                      // A valid first element, so the index in the message has to be 1 and cannot
                      // be a default of 0.
                      tolv_wire::encode(p, ti::Point2d{});
                      p.pack_map(2);
                      key(p, "x");
                      // The path grows from the inside out: the number decoder throws, the record
                      // adds "x", then the list adds "[1]", which gives "[1].x".
                      p.pack_str(0);
                      key(p, "y");
                      p.pack_float(0);
                  },
                  as<std::vector<ti::Point2d>>(), "[1].x: expected a number, got a string"},
        Malformed{"TooFewArguments", [](Packer& p) { p.pack_array(1); p.pack_int(1); },
                  [](const msgpack::object& o) {
                      // The count is checked before any element is decoded, so the message carries
                      // no index, and the one argument present is valid.
                      std::tuple<int, std::string> args;
                      tolv_wire::decode_all(o, args);
                  },
                  "expected 2 arguments, got 1"},
        Malformed{"WrongArgument", [](Packer& p) { p.pack_array(2); p.pack_int(1); p.pack_int(2); },
                  [](const msgpack::object& o) {
                      std::tuple<int, std::string> args;
                      tolv_wire::decode_all(o, args);
                  },
                  "[1]: expected a string, got an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding checks the range of the underlying type and not the list of names, so 42 comes back as
// 42.
TEST(Codec, EnumerationsTravelAsTheirValueEvenUnnamed) {
    const auto decoded = tolv_wire::decode_as<ti::RunningMode>(parsed(encoded(static_cast<ti::RunningMode>(42))).get());
    EXPECT_EQ(static_cast<int>(decoded), 42);
}

TEST(Messages, EnvelopesAreRecognisedAndOthersRefused) {
    Buffer request;
    tolv_wire::write_request(request, 7, "setAgvName", std::string("x"));
    // Kept in a local because the parsed message points into it, as `params` and `error` do.
    const auto handle = msgpack::unpack(request.data(), request.size());
    const auto message = tolv_wire::parse_message(handle.get());
    // Stops the test here on another kind of message; std::get below would throw instead.
    ASSERT_TRUE(std::holds_alternative<tolv_wire::Request>(message));
    EXPECT_EQ(std::get<tolv_wire::Request>(message).msgid, 7u);
    EXPECT_EQ(std::get<tolv_wire::Request>(message).method, "setAgvName");

    Buffer error;
    tolv_wire::write_error_response(error, 9, ti::status::kNotFound, "no such map");
    const auto error_handle = msgpack::unpack(error.data(), error.size());
    const auto response = std::get<tolv_wire::Response>(tolv_wire::parse_message(error_handle.get()));
    EXPECT_EQ(tolv_wire::parse_error(*response.error).status, ti::status::kNotFound);

    // In turn: no array at all, an unknown message type 5, a request whose method is an integer,
    // and a notification whose params are nil instead of an array.
    for (const auto& write : std::vector<std::function<void(Packer&)>>{
             [](Packer& p) { p.pack_int(0); },
             [](Packer& p) { p.pack_array(4); p.pack_int(5); p.pack_int(1); p.pack_str(0); p.pack_array(0); },
             [](Packer& p) { p.pack_array(4); p.pack_int(0); p.pack_int(1); p.pack_int(3); p.pack_array(0); },
             [](Packer& p) { p.pack_array(3); p.pack_int(2); p.pack_str(0); p.pack_nil(); }}) {
        EXPECT_THROW(tolv_wire::parse_message(built(write).get()), tolv_wire::DecodeError);
    }
}

// ---- framing ------------------------------------------------------------------

void feed(tolv_wire::FrameReader& frames, const std::string& bytes) {
    // Feeding takes two steps: ask for room, write into it, then report through consumed() how
    // many bytes were written.
    std::memcpy(frames.buffer(bytes.size()), bytes.data(), bytes.size());
    frames.consumed(bytes.size());
}

// Gives the status of the FrameError the bytes cause, or kOk. An incomplete message also ends in
// kOk, because next() then merely returns nothing, so inputs meant to be refused must fail on what
// has already arrived.
int frame_error_status(const std::string& bytes) {
    tolv_wire::FrameReader frames;
    try {
        feed(frames, bytes);
        while (frames.next()) {
        }
    } catch (const tolv_wire::FrameError& e) {
        return e.status();
    }
    return ti::status::kOk;
}

TEST(Framing, MessagesSplitAnywhereOrSharingAChunkComeOutWhole) {
    Buffer stream;
    tolv_wire::write_notification(stream, "event", 1);
    tolv_wire::write_notification(stream, "event", 2);
    tolv_wire::FrameReader frames;
    std::vector<int> codes;
    for (std::size_t i = 0; i < stream.size(); ++i) {  // one byte at a time
        feed(frames, std::string(stream.data() + i, 1));
        // For most bytes next() has nothing to give; a message comes out once its last byte is in.
        while (auto message = frames.next()) {
            const auto note = std::get<tolv_wire::Notification>(tolv_wire::parse_message(message->get()));
            codes.push_back(tolv_wire::decode_as<int>(note.params->via.array.ptr[0]));
        }
    }
    // Exactly two, in order: none lost, repeated or merged.
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
}

TEST(Framing, HostileHeadersAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // 0x91 is an array of one element. The nil appended next completes the innermost one, so the
    // input is well formed and depth is the one reason to refuse it.
    std::string deep(tolv_wire::kMaxDepth + 2, '\x91');  // arrays of one element, nested
    deep += '\xc0';
    // The array and the map declare 4294967295 entries and bring none, so the refusal has to come
    // from the header alone.
    const Case cases[] = {
        {"not MessagePack", std::string("\xc1", 1), ti::status::kProtocolError},
        {"array of 4G elements declared", std::string("\xdd\xff\xff\xff\xff", 5), ti::status::kMessageTooLarge},
        {"map of 4G entries declared", std::string("\xdf\xff\xff\xff\xff", 5), ti::status::kMessageTooLarge},
        {"nested too deep", deep, ti::status::kMessageTooLarge},
        {"extension", std::string("\xd4\x01\x00", 3), ti::status::kMessageTooLarge},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_error_status(c.bytes), c.status) << c.name;
}

TEST(Framing, ElementBudgetCountsAcrossContainers) {
    // Many arrays, each within the per-container limit, that together
    // declare more element slots than one message may.
    const uint32_t per_array = 1u << 20;
    std::string bytes("\x93", 1);  // an array of three such arrays
    for (int i = 0; i < 3; ++i) {
        bytes += std::string("\xdd", 1);
        // The count goes out in big-endian order: 1 << 20 becomes 00 10 00 00.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((per_array >> shift) & 0xff);
        // The third array stays a bare header. With the first two filled, the refusal has to come
        // from adding its declared count to theirs.
        if (i < 2) bytes += std::string(per_array, '\xc0');  // the elements themselves: nil
    }
    EXPECT_EQ(frame_error_status(bytes), ti::status::kMessageTooLarge);
}

TEST(Framing, MessageLargerThanTheLimitIsRefused) {
    // Two strings, each within the limit, that together exceed it.
    const uint32_t half = static_cast<uint32_t>(tolv_wire::kMaxMessageBytes / 2 + 1);
    // An array of two. Each string is half the limit plus one, so together they pass it whether
    // the limit is odd or even.
    std::string bytes("\x92", 1);
    for (int i = 0; i < 2; ++i) {
        bytes += std::string("\xdb", 1);
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((half >> shift) & 0xff);
        bytes += std::string(half, 'x');
    }
    tolv_wire::FrameReader frames;
    int status = ti::status::kOk;
    try {
        // Arrives in pieces of 1 MiB with next() called after each, as from a stream; substr
        // shortens the last piece.
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
            feed(frames, bytes.substr(at, 1 << 20));
            while (frames.next()) {
            }
        }
    } catch (const tolv_wire::FrameError& e) {
        status = e.status();
    }
    EXPECT_EQ(status, ti::status::kMessageTooLarge);
}

}  // namespace
