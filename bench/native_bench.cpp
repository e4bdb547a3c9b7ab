// The native half of bench/run.sh: the controller calls that python_bench.py
// makes through pykest_tolv_sdk, made here straight on libtolv_sdk's
// RpcClient against the same controller, so that every Python time has a
// native time beside it. Output is Google Benchmark's (run.sh asks for JSON).
//
//   bench_native [--calls=N] [--dispatch-calls=N] [--map-side=N] [--map-calls=N]
//                [--repeats=N] [Google Benchmark flags]
//
// The controller and the login come from TOLV_HOST, TOLV_PORT, TOLV_USER and
// TOLV_PASSWORD, as for the examples. Benchmarks named peak_* report the peak
// resident memory of one map transfer (run.sh sets the malloc option that
// makes it meaningful and runs them once, after the timing rounds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_options.hpp"
#include "peak_rss.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace {

using namespace tolv_interface;

struct Sizes {
    int64_t calls = 2000;             // small calls per batch
    int64_t dispatch_calls = 200000;  // calls per batch on a client without a connection
    int64_t map_side = 2000;          // cells per side of the grid map
    int64_t map_calls = 3;            // map transfers per batch
    int64_t repeats = 5;              // batches; each result is the fastest
};

// The --name=value flags that Google Benchmark has left in argv.
Sizes parse_sizes(int argc, char** argv) {
    Sizes sizes;
    const std::map<std::string, int64_t*> flags{
        {"--calls", &sizes.calls},       {"--dispatch-calls", &sizes.dispatch_calls},
        {"--map-side", &sizes.map_side}, {"--map-calls", &sizes.map_calls},
        {"--repeats", &sizes.repeats},
    };
    tolv_bench::parse_positive_flags(argc, argv, flags);
    return sizes;
}

// The map that both halves send and fetch: the same cells as python_bench.py.
const char* const kGridId = "bench-grid";

MapInfo grid_map(const char* id, int64_t side) {
    MapInfo map{};
    map.header.id = id;
    map.resolution = 0.05;
    map.width = map.height = static_cast<uint32_t>(side);
    map.format = MapFormat::OCCUPANCY_GRID;
    map.data.resize(static_cast<std::size_t>(side * side));
    for (int64_t y = 0; y < side; ++y) {
        for (int64_t x = 0; x < side; ++x) map.data[y * side + x] = static_cast<int8_t>((x + y) % 102 - 1);
    }
    return map;
}

// The first map a controller receives becomes its current map, whose world
// model it rebuilds after every map change (a distance transform over all
// cells): a small current map keeps that rebuild out of the timings.
int make_small_map_current(RpcClient& client) { return client.sendGridMapToAgv(grid_map("bench-current", 10)); }

Header grid_header() {
    Header header{};
    header.id = kGridId;
    return header;
}

// Every batch checks the status of its last call: a benchmark of failing
// calls would measure the wrong thing.
void expect_status(benchmark::State& state, const RpcClient& client, int expected) {
    if (client.errorCode() != expected) {
        state.SkipWithError(("unexpected status " + std::to_string(client.errorCode())).c_str());
    }
}

template <class Transfer>
void run_transfers(benchmark::State& state, const Transfer& transfer) {
    for (auto _ : state) {
        if (!transfer()) {
            state.SkipWithError("the map transfer failed");
            break;
        }
    }
}

double fastest(const std::vector<double>& batches) { return *std::min_element(batches.begin(), batches.end()); }

// A timing: `repeats` batches of `iterations` calls, reported (among the
// usual statistics) as the wall time per call of the fastest batch: on a
// shared machine other work only ever adds time.
template <class Body>
void add_timing(const char* name, int64_t iterations, const Sizes& sizes, Body body) {
    benchmark::RegisterBenchmark(name, body)
        ->Iterations(iterations)
        ->Repetitions(static_cast<int>(sizes.repeats))
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// `call` on `client`, `iterations` times a batch; the last call of each batch
// must end with `expected`.
template <class Call>
void add_call_timing(const char* name, int64_t iterations, const Sizes& sizes, RpcClient& client, int expected,
                     Call call) {
    add_timing(name, iterations, sizes, [&client, expected, call](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(call(client));
        expect_status(state, client, expected);
    });
}

// One map transfer, reporting the peak resident memory above the level before it.
template <class Transfer>
void add_peak(const char* name, Transfer transfer) {
    benchmark::RegisterBenchmark(name, [transfer](benchmark::State& state) {
        tolv_bench::PeakRss peak;
        run_transfers(state, transfer);
        state.counters["peak_bytes"] = static_cast<double>(peak.bytes());
    })->Iterations(1);
}

void register_benchmarks(RpcClient& client, RpcClient& unconnected, const MapInfo& map, const Sizes& sizes) {
    // A get of a map the controller does not have answers an empty map, not a failure.
    const auto send = [&client, &map] { return client.sendGridMapToAgv(map) == status::kOk; };
    const auto get = [&client, header = grid_header(), width = map.width] {
        return client.getGridMapFromAgv(header).width == width;
    };

    const auto pose = [](RpcClient& c) { return c.getAgvCurrentPose(); };
    const auto set_name = [](RpcClient& c) { return c.setAgvName("bench"); };
    add_call_timing("pose", sizes.calls, sizes, client, status::kOk, pose);
    add_call_timing("set_name", sizes.calls, sizes, client, status::kOk, set_name);
    add_call_timing("dispatch_pose", sizes.dispatch_calls, sizes, unconnected, status::kNotConnected, pose);
    add_call_timing("dispatch_set_name", sizes.dispatch_calls, sizes, unconnected, status::kNotConnected, set_name);
    add_timing("send_grid", sizes.map_calls, sizes, [send](benchmark::State& state) { run_transfers(state, send); });
    add_timing("get_grid", sizes.map_calls, sizes, [get](benchmark::State& state) { run_transfers(state, get); });
    // What one more copy of the map would add to a transfer.
    add_timing("copy_grid", sizes.map_calls, sizes, [&map](benchmark::State& state) {
        for (auto _ : state) {
            MapInfo copy = map;
            benchmark::DoNotOptimize(copy.data.data());
        }
    });
    add_peak("peak_send_grid", send);
    add_peak("peak_get_grid", get);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Sizes sizes = tolv_bench::parsed_or_exit("bench_native", [&] { return parse_sizes(argc, argv); });

    RpcClient client(0);
    RpcClient unconnected(0);
    const std::string host = tolv_bench::env_or("TOLV_HOST", "127.0.0.1");
    const int port = std::atoi(tolv_bench::env_or("TOLV_PORT", "7766").c_str());
    const std::string user = tolv_bench::env_or("TOLV_USER", "admin");
    int rc = client.setRequestTimeout(60000);
    if (rc == status::kOk) rc = client.connect(host, port);
    if (rc == status::kOk) rc = client.login(user, tolv_bench::env_or("TOLV_PASSWORD", "admin"));
    if (rc == status::kOk) rc = make_small_map_current(client);
    if (rc != status::kOk) {
        std::cerr << "bench_native: setting up a session with " << host << ":" << port << " as " << user
                  << " failed with status " << rc << "\n";
        return 1;
    }

    const MapInfo map = grid_map(kGridId, sizes.map_side);
    register_benchmarks(client, unconnected, map, sizes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    client.logout();
    client.disconnect();
    return 0;
}
