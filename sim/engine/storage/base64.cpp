/*
 * Converts between bytes and Base64 text with Boost.Beast's codec, adding strict checks before and
 * after decoding.
 */
#include "storage/base64.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <cctype>

namespace tolv_sim {

namespace base64 = boost::beast::detail::base64;

std::string encode_base64(const std::string& bytes) {
    std::string text(base64::encoded_size(bytes.size()), '\0');
    text.resize(base64::encode(&text[0], bytes.data(), bytes.size()));
    return text;
}

std::optional<std::string> decode_base64(const std::string& text) {
    // The decoder stops quietly at the first foreign character; check first.
    if (text.size() % 4 != 0) return std::nullopt;
    // "TWE=" has padding 1 and must give 4 / 4 * 3 - 1 = 2 bytes. "A===" is refused in the loop,
    // as only two signs count as padding. Empty text gives an empty string, not nullopt.
    const size_t padding = text.size() >= 1 && text.back() == '=' ? (text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1) : 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const unsigned char c = text[i];
        if (!std::isalnum(c) && c != '+' && c != '/') return std::nullopt;
    }
    std::string bytes(base64::decoded_size(text.size()), '\0');
    const size_t written = base64::decode(&bytes[0], text.data(), text.size()).first;
    if (written != text.size() / 4 * 3 - padding) return std::nullopt;
    bytes.resize(written);
    return bytes;
}

}  // namespace tolv_sim
