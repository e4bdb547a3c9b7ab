// Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/:
//   fuzz/build/seed_writer fuzz/corpus
// (built with the fuzz targets; run it again after adding an operation and
// commit what changes). The seeds are well-formed inputs that reach deep
// into each target: a request and a response of every operation, the data
// folder of a small map, and scripted responses of every kind. Findings
// kept as regression seeds are written by hand, not here.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <type_traits>

#include "storage/record_json.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/tolv_interface.hpp"
#include "tolv_wire/message.hpp"
#include "tolv_operations/operations.hpp"

namespace {

using namespace tolv_interface;
using tolv_sim::record_to_json;
namespace fs = std::filesystem;

// ---- sample values: something in every field that the targets look into ----

template <class T>
void fill(T&) {}

void fill(Header& header) {
    header.id = "seed";
    header.name = "tolv";
    header.stamp = 1700000000000000000;
    header.map_id = "yard";
}
void fill(Pose2d& pose) { pose = {1.5, -0.5, 0.25}; }
void fill(std::string& text) { text = "2026-01-01 12:00:00"; }

void fill(MapInfo& map) {
    fill(map.header);
    map.header.id = "yard";
    map.resolution = 0.05;
    map.width = 4;
    map.height = 3;
    map.origin = {0.0, 0.0, 0.0};
    map.format = MapFormat::OCCUPANCY_GRID;
    map.data = {0, 0, 0, 100, 0, -1, -1, 0, 0, 0, 0, 100};
}

void fill(StationMark& station) {
    fill(station.header);
    station.type = "charging";
    station.pose = {0.05, 0.05, 0.0};
}

void fill(MapAllInfo& all) {
    fill(all.map);
    StationMark station;
    fill(station);
    all.stations = {station};
}

template <class T>
void fill(std::vector<T>& items) {
    items.resize(2);
    for (auto& item : items) fill(item);
}

template <class T>
T sample() {
    T value{};
    fill(value);
    return value;
}

// ---- files ----

fs::path corpus_root;

void write_seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = corpus_root / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string bytes_of(const tolv_wire::Buffer& buffer) { return std::string(buffer.data(), buffer.size()); }

// ---- seeds per target ----

template <class... Args>
std::string request_of(const char* method) {
    tolv_wire::Buffer buffer;
    tolv_wire::write_request(buffer, 7, method, sample<Args>()...);
    return bytes_of(buffer);
}

template <class Result>
std::string response_of() {
    tolv_wire::Buffer buffer;
    tolv_wire::write_response(buffer, 7, [](tolv_wire::Packer& p) { tolv_wire::encode(p, sample<Result>()); });
    return bytes_of(buffer);
}

// The parameter list of a table row as a function type, to recover its
// argument types.
template <class Signature>
struct Requests;
template <class... Args>
struct Requests<void(Args...)> {
    static std::string of(const char* method) { return request_of<std::decay_t<Args>...>(method); }
};

void write_wire_seeds() {
    // The frame reader's first byte is the chunk size: 16 bytes here.
    const std::string chunk16(1, '\x0f');
#define TOLV_SEED(name, result, parameters, arguments, access)                                                \
    write_seed("request_params_fuzz", #name, Requests<void parameters>::of(#name));                           \
    write_seed("frame_reader_fuzz", #name "-result", chunk16 + response_of<result>());
    TOLV_OPERATIONS(TOLV_SEED)
#undef TOLV_SEED

    tolv_wire::Buffer other;
    tolv_wire::write_error_response(other, 7, status::kNotFound, "no such map");
    tolv_wire::write_notification(other, "event", event::kNavigationFinished);
    tolv_wire::write_notification(other, "log", log_level::kWarning, std::string("link.cpp"), 40, std::string("connection lost"));
    write_seed("frame_reader_fuzz", "error-and-notifications", chunk16 + bytes_of(other));
}

void write_data_dir_seeds() {
    const std::string separator = "\n%%\n";
    const std::string map_file = record_to_json(sample<MapAllInfo>()).dump();
    const std::string controller = R"({"current_map": "yard", "name": "tolv-7", "leave_board_target": )" +
                                   record_to_json(sample<Header>()).dump() + "}";
    write_seed("data_dir_fuzz", "map-controller-parameters",
               map_file + separator + controller + separator + R"({"vehicle": {"max_speed": 0.8}})");
    write_seed("data_dir_fuzz", "map-only", map_file);
}

void write_test_control_seeds() {
    // First byte even: a /script body; odd: MessagePack shown as JSON.
    write_seed("test_control_json_fuzz", "script-every-kind",
               std::string(1, '\x00') + R"({"method": "getAgvDetails", "responses": [
  {"delay_ms": 10}, {"status": -13}, {"fault": "drop"}, {"fault": "garbage"}, {"fault": "malformed"},
  {"result": {"name": {"$bytes": "/w=="}, "cells": {"$bin": "AAEC"}, "speed": {"$float": "-inf"},
              "list": [1, -2, 3.5, true, null, "text"]}}]})");
    tolv_wire::Buffer request;
    tolv_wire::write_request(request, 7, "sendGridMapToAgv", sample<MapInfo>());
    write_seed("test_control_json_fuzz", "request-as-json", std::string(1, '\x01') + bytes_of(request));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    corpus_root = argv[1];
    write_wire_seeds();
    write_data_dir_seeds();
    write_test_control_seeds();
    return 0;
}
