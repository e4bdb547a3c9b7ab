// The physical floor for a request/response exchange: two processes that do
// nothing but move bytes over a loopback TCP connection with blocking
// sockets and TCP_NODELAY. The client writes a request of a fixed size, the
// server reads it whole and writes a response of a fixed size, the client
// reads that whole. With the sizes of a real controller exchange (run.sh
// takes them from wire_sizes.py) no client library or controller can do the
// same exchange faster on this machine, so the project's times are read as
// multiples of this one.
//
//   bench_floor --request=BYTES --response=BYTES --exchanges=N [--warmup=N]
//
// Prints {"seconds": [...]} on standard output: the wall time of each timed
// exchange, in order.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    int64_t request = 0;    // bytes the client sends per exchange
    int64_t response = 0;   // bytes the server answers per exchange
    int64_t exchanges = 0;  // timed exchanges
    int64_t warmup = 20;    // untimed exchanges first: connection, caches, buffers
};

Options parse_options(int argc, char** argv) {
    Options options;
    const std::map<std::string, int64_t*> flags{
        {"--request", &options.request},
        {"--response", &options.response},
        {"--exchanges", &options.exchanges},
        {"--warmup", &options.warmup},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        const auto flag = flags.find(arg.substr(0, equals));
        if (flag == flags.end() || equals == std::string::npos) throw std::invalid_argument("unknown option " + arg);
        *flag->second = std::atoll(arg.c_str() + equals + 1);
    }
    if (options.request <= 0 || options.response <= 0 || options.exchanges <= 0 || options.warmup < 0) {
        throw std::invalid_argument("expected --request, --response and --exchanges as positive numbers");
    }
    return options;
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("write");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// False when the peer closed the connection before the first byte.
bool read_all(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read");
        if (n == 0) {
            if (got == 0) return false;
            throw std::runtime_error("connection closed inside a message");
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void set_no_delay(int fd) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) fail("setsockopt TCP_NODELAY");
}

// The buffers are written once before use so that no exchange pays for
// first-touch page faults.
std::vector<char> filled(int64_t size) { return std::vector<char>(static_cast<std::size_t>(size), '\x5a'); }

// Answers every request until the client closes the connection.
void serve(int listener, const Options& options) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) fail("accept");
    set_no_delay(fd);
    std::vector<char> request = filled(options.request);
    const std::vector<char> response = filled(options.response);
    while (read_all(fd, request.data(), request.size())) write_all(fd, response.data(), response.size());
    ::close(fd);
}

std::vector<double> exchange(uint16_t port, const Options& options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
    set_no_delay(fd);
    const std::vector<char> request = filled(options.request);
    std::vector<char> response = filled(options.response);
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(options.exchanges));
    for (int64_t i = 0; i < options.warmup + options.exchanges; ++i) {
        const auto start = std::chrono::steady_clock::now();
        write_all(fd, request.data(), request.size());
        if (!read_all(fd, response.data(), response.size())) throw std::runtime_error("the server closed");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (i >= options.warmup) seconds.push_back(took.count());
    }
    ::close(fd);
    return seconds;
}

// A listening socket on a free loopback port.
int listen_on_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(fd, 1) != 0) fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    port = ntohs(address.sin_port);
    return fd;
}

void print_json(const std::vector<double>& seconds) {
    std::printf("{\"seconds\": [");
    for (std::size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.9g", i ? ", " : "", seconds[i]);
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        uint16_t port = 0;
        const int listener = listen_on_loopback(port);
        const pid_t server = ::fork();
        if (server < 0) fail("fork");
        if (server == 0) {
            // The server process: one connection, then exit.
            int code = 0;
            try {
                serve(listener, options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_floor server: %s\n", e.what());
                code = 1;
            }
            std::_Exit(code);
        }
        ::close(listener);
        const std::vector<double> seconds = exchange(port, options);
        int status = 0;
        if (::waitpid(server, &status, 0) != server || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("the server process failed");
        }
        print_json(seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_floor: %s\n", e.what());
        return 1;
    }
}
