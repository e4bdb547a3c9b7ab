/*
 * Wraps POSIX and filesystem calls to replace, read, remove and list files, leaving any logging to
 * the caller. Replacing depends on a strict order: write, flush, close, rename, then flush the
 * directory. remove_stale_temporaries() knows leftovers by suffix and type alone, so it must not
 * run while a write is under way in the same directory: it would delete that write's temporary
 * file before the rename.
 */
#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tolv_sim {

namespace fs = std::filesystem;

namespace {

// Temporary files end in this suffix: the start-up clean-up looks for it.
// Files of older versions were named "<target>.tmp", which it also matches.
constexpr const char* kTemporarySuffix = ".tmp";
// mkostemps replaces the six X's and is told how many characters follow them, so this has to end
// in exactly kTemporarySuffix.
constexpr const char* kTemporaryPattern = "/write-XXXXXX.tmp";
constexpr mode_t kFileMode = 0644;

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
        // write() may take only part of the data, so each round continues after the bytes already
        // written.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool ends_with(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool write_file_atomically(const std::string& directory, const std::string& name, const std::string& content) {
    const std::string target = directory + "/" + name;
    // mkostemps opens with O_CREAT | O_EXCL: it makes a new file or fails,
    // and never opens what a link at that name points to.
    std::string temporary = directory + kTemporaryPattern;
    // The chosen name is written back into temporary, which the rename or the unlink then uses.
    const int fd = ::mkostemps(temporary.data(), static_cast<int>(std::strlen(kTemporarySuffix)), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemps creates the file with mode 0600; fchmod sets 0644 whatever the umask. Without the
    // fsync before the rename, a crash could leave the target name on incomplete content.
    const bool written = ::fchmod(fd, kFileMode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // A false from here comes after the rename: the new content is already in place and only its
    // survival of a crash is unconfirmed.
    return sync_directory(directory);
}

FileRead read_whole_file(const std::string& path, std::size_t max_bytes) {
    FileRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Other errors keep the default outcome, kUnreadable, as do the returns below that set
        // none.
        if (errno == ENOENT) result.outcome = FileRead::Outcome::kMissing;
        return result;
    }
    struct stat info {};
    // fstat examines the opened file, so what is checked is what gets read even if the path is
    // replaced meanwhile. A directory can be opened read-only and is refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return result;
    }
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        ::close(fd);
        result.outcome = FileRead::Outcome::kTooLarge;
        return result;
    }
    // Read to the end rather than trusting the size: the file may change
    // under us, but never past the limit.
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        // Tested before appending, so content never exceeds max_bytes; a file of exactly max_bytes
        // is accepted.
        if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            result.outcome = FileRead::Outcome::kTooLarge;
            return result;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    result.outcome = FileRead::Outcome::kRead;
    result.content = std::move(content);
    return result;
}

bool remove_file_durably(const std::string& directory, const std::string& name) {
    const std::string target = directory + "/" + name;
    // A file already gone counts as removed. The directory is flushed even then, as an earlier
    // unlink may not have reached the disk.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return false;
    return sync_directory(directory);
}

std::vector<std::string> list_files(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // Entries come in no particular order, and a directory that cannot be opened gives an empty
    // list.
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && ends_with(name, suffix)) names.push_back(name);
    }
    return names;
}

void remove_stale_temporaries(const std::string& directory) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        // symlink_status: a link is judged as a link, dangling or not.
        const auto type = entry.symlink_status(ec).type();
        if (ends_with(name, kTemporarySuffix) && (type == fs::file_type::regular || type == fs::file_type::symlink))
            ::unlink(entry.path().c_str());
    }
}

bool make_directories(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    // create_directories returns false for a directory that already exists, so success is judged
    // by what is there afterwards.
    return fs::is_directory(directory, ec);
}

}  // namespace tolv_sim
