// The JSON values of tolv-sim's test-control port, both ways:
//   - a request body as POST /script reads it: parsed, and each scripted
//     response checked and converted to MessagePack (json_values.hpp);
//   - MessagePack parameters as the journal shows them: every value has a
//     JSON form that can be written out and read back.
// Refusals (std::invalid_argument, nlohmann::json::exception) are what the
// port answers with 400; anything else is a finding.
//
// Input: the first byte chooses the direction, the rest is JSON or
// MessagePack.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "json_values.hpp"
#include "script_book.hpp"
#include "wire_input.hpp"

namespace {

void read_script_body(const char* text, std::size_t size) {
    try {
        const auto body = nlohmann::json::parse(text, text + size);
        const auto& responses = body.is_object() && body.contains("responses") ? body["responses"] : body;
        if (responses.is_array()) {
            for (const auto& entry : responses) tolv_sim::ScriptBook::parse(entry);
        } else {
            tolv_sim::ScriptBook::parse(responses);
        }
        tolv_wire::Buffer packed;
        tolv_wire::Packer packer(packed);
        tolv_sim::pack_json(packer, body);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
}

void show_value(const msgpack::object& value) {
    const nlohmann::json shown = tolv_sim::to_json(value);
    const std::string text = shown.dump();  // throws on a string that is not UTF-8
    tolv_wire::Buffer packed;
    tolv_wire::Packer packer(packed);
    try {
        tolv_sim::pack_json(packer, nlohmann::json::parse(text));
    } catch (const std::invalid_argument&) {
        // A map that looks like a special form, e.g. {"$float": "x"}.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    if (data[0] % 2 == 0) {
        read_script_body(rest, size - 1);
    } else {
        tolv_fuzz::for_each_message(rest, size - 1, size - 1, show_value);
    }
    return 0;
}
