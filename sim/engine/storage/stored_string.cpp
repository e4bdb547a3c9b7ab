/*
 * Lets any byte string pass through JSON unchanged. Valid UTF-8 becomes a plain JSON string;
 * anything else becomes an object with one member holding the bytes in Base64, and
 * string_from_json tells the two apart by JSON type.
 */
#include "storage/stored_string.hpp"

#include "storage/base64.hpp"

namespace tolv_sim {

namespace {
constexpr const char* kBytesMember = "$bytes";

// Number of continuation bytes after a lead byte, and the smallest and
// largest second byte allowed (which rules out overlong forms, surrogates
// and code points above U+10FFFF).
struct LeadRule {
    int continuation;
    unsigned char second_min, second_max;
};

// Returns false for a byte that cannot start a sequence: 0x80 to 0xc1 and 0xf5 upwards. 0xed must
// be tested before the wider range that contains it.
bool lead_rule(unsigned char lead, LeadRule& rule) {
    if (lead >= 0xc2 && lead <= 0xdf) rule = {1, 0x80, 0xbf};
    else if (lead == 0xe0) rule = {2, 0xa0, 0xbf};
    else if (lead == 0xed) rule = {2, 0x80, 0x9f};
    else if (lead >= 0xe1 && lead <= 0xef) rule = {2, 0x80, 0xbf};
    else if (lead == 0xf0) rule = {3, 0x90, 0xbf};
    else if (lead >= 0xf1 && lead <= 0xf3) rule = {3, 0x80, 0xbf};
    else if (lead == 0xf4) rule = {3, 0x80, 0x8f};
    else return false;
    return true;
}
}  // namespace

bool valid_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        if (lead < 0x80) continue;
        LeadRule rule{};
        // The length test comes first, so no read below passes the end. For e2 82 ac, two bytes
        // must remain, 82 is checked against the rule and ac by the loop.
        if (!lead_rule(lead, rule) || text.size() - i < size_t(rule.continuation)) return false;
        const auto second = static_cast<unsigned char>(text[i]);
        if (second < rule.second_min || second > rule.second_max) return false;
        for (int k = 1; k < rule.continuation; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += size_t(rule.continuation);
    }
    return true;
}

nlohmann::json string_to_json(const std::string& text) {
    if (valid_utf8(text)) return text;
    return nlohmann::json{{kBytesMember, encode_base64(text)}};
}

bool string_from_json(const nlohmann::json& json, std::string& out) {
    if (json.is_string()) {
        out = json.get<std::string>();
        return true;
    }
    // The object must have exactly this one member. On any failure out is left untouched.
    if (!json.is_object() || json.size() != 1 || !json.contains(kBytesMember) || !json[kBytesMember].is_string())
        return false;
    const auto bytes = decode_base64(json[kBytesMember].get<std::string>());
    if (!bytes) return false;
    out = *bytes;
    return true;
}

}  // namespace tolv_sim
