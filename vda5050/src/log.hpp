#pragma once
// The adapter's log: one line per call on standard error, written whole so
// that lines of different threads never mix.
#include <iostream>
#include <string>

namespace tolv_vda5050 {

inline void log_line(const std::string& subject, const std::string& text) {
    const std::string line = "tolv-vda5050: " + (subject.empty() ? "" : subject + ": ") + text + "\n";
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace tolv_vda5050
