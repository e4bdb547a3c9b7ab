#include "data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "folder_checks.hpp"

namespace tolv_sim {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The holder writes its PID just after it takes the lock: a simulator
// refused in between waits this long for it to appear.
constexpr auto kHolderPidWait = 1s;
constexpr auto kHolderPidPoll = 10ms;
constexpr std::size_t kPidTextBytes = 32;

std::string system_error_text(int error) { return std::strerror(error); }

// The PID the lock file holds, once it is written in full (a line).
std::optional<long> written_pid(int fd) {
    char text[kPidTextBytes] = {};
    const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
    if (size <= 0 || text[size - 1] != '\n') return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || *end != '\n' || pid <= 0) return std::nullopt;
    return pid;
}

std::string holder_of(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kHolderPidWait;
    for (;;) {
        if (const auto pid = written_pid(fd)) return "PID " + std::to_string(*pid);
        if (std::chrono::steady_clock::now() >= deadline) return "PID unknown";
        std::this_thread::sleep_for(kHolderPidPoll);
    }
}

void write_pid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    // Only a refused simulator's message depends on it: the lock holds
    // whether or not the PID could be written.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

DataFolderLock::DataFolderLock(const fs::path& folder) {
    ensure_folder(folder);
    const fs::path file = folder / kFileName;
    // Never through a link: whoever can write in the folder must not make
    // the simulator truncate some other file.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int error = errno;
        const bool read_only = error == EROFS || (error == EACCES && ::access(folder.c_str(), W_OK) != 0);
        if (read_only) return;  // see the header
        throw std::runtime_error("cannot lock the data folder " + folder.string() + ": " + file.string() + ": " +
                                 system_error_text(error));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string message =
            error == EWOULDBLOCK
                ? "the data folder " + folder.string() + " is in use by another tolv-sim (" + holder_of(fd_) +
                      "): stop it, or give another --data-dir"
                : "cannot lock the data folder " + folder.string() + ": " + system_error_text(error);
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(message);
    }
    write_pid(fd_);
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolv_sim
