#pragma once
// The adapter's log: one line per call on standard error, written whole so
// that lines of different threads never mix. Much of what is logged came
// from outside (a fleet manager's logReport reason, a controller's log or
// error text): every control character is written escaped (\n, \x1b, ...),
// so that no such text can end a line early or forge one that seems the
// adapter's own.
#include <cstdio>
#include <iostream>
#include <string>

namespace tolv_vda5050 {

inline std::string escape_controls(const std::string& text) {
    constexpr unsigned char kFirstPrintable = 0x20;
    constexpr unsigned char kDelete = 0x7f;
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            escaped += "\\\\";
        } else if (byte == '\n') {
            escaped += "\\n";
        } else if (byte < kFirstPrintable || byte == kDelete) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

inline void log_line(const std::string& subject, const std::string& text) {
    const std::string line =
        "tolv-vda5050: " + (subject.empty() ? "" : escape_controls(subject) + ": ") + escape_controls(text) + "\n";
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace tolv_vda5050
