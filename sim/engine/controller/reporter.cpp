/*
 * Formats each message as one line, keeps the latest ones in memory and passes the message to the
 * log sink if one is set. recent_lines() joins the kept lines, oldest first.
 */
#include "controller/reporter.hpp"

namespace tolv_sim {

namespace {
const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::kDebug: return "DEBUG";
        case LogLevel::kInfo: return "INFO";
        case LogLevel::kWarning: return "WARN";
        default: return "ERROR";
    }
}

// Source paths are reported relative to the engine, not the build machine.
std::string base_name(const char* file) {
    const std::string path(file);
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

void Reporter::log(LogLevel level, const char* file, int line, const std::string& text) {
    // Without a clock the line simply starts with the level.
    lines_.push_back((clock_ ? clock_() + " " : std::string()) + level_name(level) + " " + text);
    // Each call adds one line, so dropping one is enough to hold the limit.
    if (lines_.size() > kKeptLines) lines_.pop_front();
    if (log_) log_(static_cast<int>(level), base_name(file), line, text);
}

std::string Reporter::recent_lines() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
}

}  // namespace tolv_sim
