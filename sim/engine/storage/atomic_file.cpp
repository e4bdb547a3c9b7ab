#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolv_sim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporarySuffix = ".tmp";

bool sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool write_all(int fd, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool write_file_atomically(const std::string& directory, const std::string& name, const std::string& content) {
    const std::string target = directory + "/" + name;
    const std::string temporary = target + kTemporarySuffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return sync_directory(directory);
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

bool remove_file_durably(const std::string& directory, const std::string& name) {
    const std::string target = directory + "/" + name;
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return false;
    return sync_directory(directory);
}

std::vector<std::string> list_files(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    return names;
}

void remove_stale_temporaries(const std::string& directory) {
    for (const auto& name : list_files(directory, kTemporarySuffix)) ::unlink((directory + "/" + name).c_str());
}

bool make_directories(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    return fs::is_directory(directory, ec);
}

}  // namespace tolv_sim
