#pragma once
// Where the controller tells what happens: events and log lines go to the
// sinks (called with the server's lock held, so they only queue), and the
// latest log lines are kept for getAgvLogMessage.
#include <deque>
#include <functional>
#include <string>

namespace tolv_sim {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

class Reporter {
public:
    using EventSink = std::function<void(int event)>;
    using LogSink = std::function<void(int level, const std::string& file, int line, const std::string& text)>;
    using Clock = std::function<std::string()>;  // the controller's time, as text

    static constexpr size_t kKeptLines = 200;

    Reporter(EventSink event, LogSink log, Clock clock)
        : event_(std::move(event)), log_(std::move(log)), clock_(std::move(clock)) {}

    void event(int code) const {
        if (event_) event_(code);
    }
    void log(LogLevel level, const char* file, int line, const std::string& text);
    // The kept lines, oldest first, one per line: "time LEVEL text".
    std::string recent_lines() const;

private:
    EventSink event_;
    LogSink log_;
    Clock clock_;
    std::deque<std::string> lines_;
};

}  // namespace tolv_sim

// Logs with the caller's source position.
#define SIM_LOG(reporter, level, text) (reporter).log((level), __FILE__, __LINE__, (text))
