// Many clients in one process, as a fleet program opens them: the threads
// the library adds, round trips made from a few caller threads across all
// the clients, events delivered to every client, and the CPU the idle
// clients cost (heartbeats).
//
//   bench_many_clients [--clients=N] [--callers=N] [--calls=N] [--events=N] [--idle-seconds=N]
//
// The controller and the login come from TOLV_HOST, TOLV_PORT, TOLV_USER and
// TOLV_PASSWORD, as for the examples. The event step needs the controller's
// test control (a tolv-sim started with --test-control) at
// TOLV_CONTROL_PORT; without it the step is left out. Prints one line per
// measure.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace {

using namespace tolv_interface;
using Clock = std::chrono::steady_clock;

struct Sizes {
    int64_t clients = 200;
    int64_t callers = 4;         // threads making calls, each over its share of the clients
    int64_t calls = 20000;       // calls in all
    int64_t events = 1000;       // events each client receives
    int64_t idle_seconds = 5;    // how long the idle cost is measured
};

// The first code of the event series; the controller's own events are below.
constexpr int kFirstEvent = 100000;
// How long the event step waits for the last event.
constexpr auto kEventWait = std::chrono::seconds(60);

Sizes parse_sizes(int argc, char** argv) {
    Sizes sizes;
    const std::map<std::string, int64_t*> flags{
        {"--clients", &sizes.clients}, {"--callers", &sizes.callers},           {"--calls", &sizes.calls},
        {"--events", &sizes.events},   {"--idle-seconds", &sizes.idle_seconds},
    };
    tolv_bench::parse_positive_flags(argc, argv, flags);
    return sizes;
}

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One client's events of the series: how many arrived, and how many out of order.
struct SeriesCount {
    std::atomic<int64_t> next{kFirstEvent};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> reordered{0};

    void on_event(int code) {
        if (code < kFirstEvent) return;
        if (code != next.load(std::memory_order_relaxed)) reordered.fetch_add(1, std::memory_order_relaxed);
        next.store(code + 1, std::memory_order_relaxed);
        received.fetch_add(1, std::memory_order_release);
    }
};

struct Fleet {
    std::vector<std::unique_ptr<SeriesCount>> series;  // first: the clients' handlers write here
    std::vector<std::unique_ptr<RpcClient>> clients;
};

int open_fleet(Fleet& fleet, const Sizes& sizes, const std::string& host, int port) {
    const std::string user = tolv_bench::env_or("TOLV_USER", "admin");
    const std::string password = tolv_bench::env_or("TOLV_PASSWORD", "admin");
    for (int64_t i = 0; i < sizes.clients; ++i) {
        auto& count = fleet.series.emplace_back(std::make_unique<SeriesCount>());
        auto& client = fleet.clients.emplace_back(std::make_unique<RpcClient>(0));
        client->setEventHandler([counter = count.get()](int code) { counter->on_event(code); });
        int rc = client->connect(host, port);
        if (rc == status::kOk) rc = client->login(user, password);
        if (rc != status::kOk) return rc;
    }
    return status::kOk;
}

double percentile(std::vector<double>& values, double fraction) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Round trips from `callers` threads, caller i calling clients i, i + callers, ...
void measure_round_trips(Fleet& fleet, const Sizes& sizes) {
    const int64_t calls_each = std::max<int64_t>(1, sizes.calls / sizes.callers);
    std::vector<std::vector<double>> times(static_cast<std::size_t>(sizes.callers));
    std::atomic<int64_t> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int64_t caller = 0; caller < sizes.callers; ++caller) {
        callers.emplace_back([&, caller] {
            auto& mine = times[static_cast<std::size_t>(caller)];
            mine.reserve(static_cast<std::size_t>(calls_each));
            for (int64_t i = 0; i < calls_each; ++i) {
                auto& client = *fleet.clients[static_cast<std::size_t>((caller + i * sizes.callers) % sizes.clients)];
                const auto sent = Clock::now();
                client.getAgvCurrentPose();
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                if (client.errorCode() != status::kOk) failed.fetch_add(1);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : times) all.insert(all.end(), mine.begin(), mine.end());
    std::cout << "round trips, " << sizes.callers << " callers over " << sizes.clients
              << " clients: p50 " << percentile(all, 0.5) << " us, p99 " << percentile(all, 0.99) << " us, "
              << static_cast<int64_t>(static_cast<double>(all.size()) / seconds) << " calls/s, " << failed.load()
              << " failed\n";
}

void measure_events(Fleet& fleet, const Sizes& sizes, const std::string& host, int control_port) {
    httplib::Client control(host, control_port);
    const std::string body = "{\"code\": " + std::to_string(kFirstEvent) + ", \"count\": " + std::to_string(sizes.events) + "}";
    const auto start = Clock::now();
    const auto answer = control.Post("/emit/event", body, "application/json");
    if (!answer || answer->status != 200) {
        std::cout << "events: the test control at " << host << ":" << control_port << " refused the series\n";
        return;
    }
    const auto all_arrived = [&] {
        return std::all_of(fleet.series.begin(), fleet.series.end(),
                           [&](const auto& s) { return s->received.load(std::memory_order_acquire) >= sizes.events; });
    };
    while (!all_arrived() && Clock::now() - start < kEventWait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int64_t received = 0;
    int64_t reordered = 0;
    for (const auto& s : fleet.series) {
        received += s->received.load();
        reordered += s->reordered.load();
    }
    const int64_t expected = sizes.events * sizes.clients;
    std::cout << "events, " << sizes.events << " to each of " << sizes.clients << " clients: "
              << static_cast<int64_t>(static_cast<double>(received) / seconds) << " events/s, "
              << expected - received << " lost, " << reordered << " reordered\n";
}

void measure_idle(const Sizes& sizes) {
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(sizes.idle_seconds));
    const double share = (cpu_seconds() - cpu_before) / static_cast<double>(sizes.idle_seconds);
    std::cout << "idle, " << sizes.clients << " clients with heartbeats: " << std::setprecision(2) << share * 100.0
              << std::setprecision(1) << " % of one core\n";
}

}  // namespace

int main(int argc, char** argv) {
    const Sizes sizes = tolv_bench::parsed_or_exit("bench_many_clients", [&] { return parse_sizes(argc, argv); });
    const std::string host = tolv_bench::env_or("TOLV_HOST", "127.0.0.1");
    const int port = std::atoi(tolv_bench::env_or("TOLV_PORT", "7766").c_str());
    const int control_port = std::atoi(tolv_bench::env_or("TOLV_CONTROL_PORT", "0").c_str());

    std::cout << std::fixed << std::setprecision(1);
    const std::size_t threads_before = threads_of_this_process();
    Fleet fleet;
    const int rc = open_fleet(fleet, sizes, host, port);
    if (rc != status::kOk) {
        std::cerr << "bench_many_clients: client " << fleet.clients.size() << " could not open a session with " << host
                  << ":" << port << ": status " << rc << "\n";
        return 1;
    }
    measure_round_trips(fleet, sizes);
    if (control_port > 0) measure_events(fleet, sizes, host, control_port);
    measure_idle(sizes);
    // Counted last, after every kind of work the library does has run.
    std::cout << "threads the library added for " << sizes.clients
              << " clients: " << threads_of_this_process() - threads_before << "\n";
    return 0;
}
