// tolv_native_probe: a test-only extension module that shows, without a
// controller, what pykest_tolv_sdk hands to the SDK.
//
// - The handler functions build the module's event and log handlers and call
//   them from new native threads that have no Python thread state, the way the
//   SDK's own threads do, copying and destroying the handlers there too.
// - RecordingClient is an RpcClient whose controller operations record the
//   arguments they receive instead of sending them; the module's methods accept
//   it as `self`, so a test sees the exact native call a Python call makes.
// - PlainCells has one field of MapInfo.data's type, bound by pybind11's
//   standard conversion: what the module's own conversion of MapInfo.data
//   must accept and refuse alike.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/python_callbacks.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace py = pybind11;
using namespace tolv_interface;

namespace {

void fire_events(py::object callable, const std::vector<int>& events) {
    const RpcClient::EventHandler handler = tolv_binding::make_event_handler(std::move(callable));
    py::gil_scoped_release release;
    std::thread([&] {
        RpcClient::EventHandler copy = handler;
        for (int event : events) {
            copy(event);
        }
    }).join();
}

void fire_log_line(tolv_binding::PythonLogCallable callable, int level, std::optional<std::string> file, int line,
                   const std::string& message) {
    const RpcClient::LogHandler handler = tolv_binding::make_log_handler(std::move(callable));
    py::gil_scoped_release release;
    std::thread([&] {
        RpcClient::LogHandler copy = handler;
        copy(level, file ? file->c_str() : nullptr, line, message);
    }).join();
}

// Keeps delivering events and log lines from a detached native thread, as an
// SDK thread would while the program exits. Stops by itself after `count`
// rounds or ten seconds.
void start_handler_flood(py::object event_callable, tolv_binding::PythonLogCallable log_callable, int count) {
    RpcClient::EventHandler events = tolv_binding::make_event_handler(std::move(event_callable));
    RpcClient::LogHandler log = tolv_binding::make_log_handler(std::move(log_callable));
    std::thread([events, log, count] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < count && std::chrono::steady_clock::now() < deadline; ++i) {
            RpcClient::EventHandler event_copy = events;
            event_copy(i);
            RpcClient::LogHandler log_copy = log;
            log_copy(i, "flood.cpp", i, "line");
        }
    }).detach();
}

struct PlainCells {
    decltype(MapInfo::data) data;
};

py::tuple header_fields(const Header& header) {
    return py::make_tuple(py::bytes(header.id), py::bytes(header.name), header.stamp, py::bytes(header.map_id),
                          header.error_code, reinterpret_cast<std::uintptr_t>(&header));
}

// Called with the interpreter lock held, as every operation is.
class RecordingClient : public RpcClient {
public:
    RecordingClient() : RpcClient(0) {}

    py::list calls;  // one tuple per native call: member name, then its arguments

    int setPriority(const std::string& name, const std::string& ip) override {
        return record("setPriority", py::bytes(name), py::bytes(ip));
    }
    int setControlSpeed(const Speed& speed) override { return record("setControlSpeed", speed.v, speed.w); }
    int changeRunningMode(const RunningMode& mode, const Header& command_header) override {
        return record("changeRunningMode", static_cast<int>(mode), header_fields(command_header));
    }
    int relocation(const Pose2d& pose, const Header& command_header) override {
        return record("relocation", pose.x, header_fields(command_header));
    }
    int checkPowerAndAutoCharge(const Header& header, const std::string& station) override {
        return record("checkPowerAndAutoCharge", header_fields(header), py::bytes(station));
    }
    int forcedAgvToChargingBoard(const Header& header, const std::string& station) override {
        return record("forcedAgvToChargingBoard", header_fields(header), py::bytes(station));
    }
    int forcedAgvLeaveChargingBoard(const Header& header, const std::string& station) override {
        return record("forcedAgvLeaveChargingBoard", header_fields(header), py::bytes(station));
    }
    int addCPStationUseChargingBoard(const Header& header, const double& distance) override {
        return record("addCPStationUseChargingBoard", header_fields(header), distance);
    }
    int deleteStations(const std::vector<Header>& headers) override {
        py::list ids;
        for (const Header& header : headers) {
            ids.append(py::bytes(header.id));
        }
        return record("deleteStations", ids);
    }
    int setGridMapAllInfo(const MapAllInfo& info, const Header& command_header) override {
        return record("setGridMapAllInfo", info.stations.size(), header_fields(command_header));
    }
    int startCalibration(const CalibrationType& type, const Header& command_header) override {
        return record("startCalibration", static_cast<int>(type), header_fields(command_header));
    }
    int setScriptStatus(ScriptRuntimeState state) override {
        return record("setScriptStatus", static_cast<int>(state));
    }
    int connectWifi(const std::string& ssid, const std::string& password) override {
        return record("connectWifi", py::bytes(ssid), py::bytes(password));
    }
    int updateFirmware(const FirmwareUpdateParam& param) override {
        return record("updateFirmware", py::bytes(param.firmware_file_path));
    }
    // Answers with the code given, except that a few codes throw, to show
    // how native exceptions reach Python.
    std::string errorCodeDecoder(const int& code) override {
        record("errorCodeDecoder", code);
        switch (code) {
        case 1: throw std::invalid_argument("invalid argument");
        case 2: throw std::out_of_range("out of range");
        case 3: throw std::overflow_error("overflow");
        case 4: throw std::runtime_error("runtime error");
        case 5: throw std::bad_alloc();
        case 6: throw 6;
        default: return std::to_string(code);
        }
    }
    // A controller that sends text which is not UTF-8.
    std::vector<std::string> getWifiList() override {
        record("getWifiList");
        return {"ok", "bad\xff"};
    }

private:
    template <typename... Args>
    int record(const char* member, Args&&... args) {
        calls.append(py::make_tuple(member, std::forward<Args>(args)...));
        return 42;
    }
};

}  // namespace

PYBIND11_MODULE(tolv_native_probe, m) {
    py::module_::import("pykest_tolv_sdk");  // RpcClient must be registered before its subclass

    m.def("fire_events", &fire_events, py::arg("callable"), py::arg("events"));
    m.def("fire_log_line", &fire_log_line, py::arg("callable"), py::arg("level"), py::arg("file"),
          py::arg("line"), py::arg("message"));
    m.def("start_handler_flood", &start_handler_flood, py::arg("event_callable"), py::arg("log_callable"),
          py::arg("count"));

    py::class_<RecordingClient, RpcClient, std::shared_ptr<RecordingClient>>(m, "RecordingClient")
        .def(py::init<>())
        .def_readonly("calls", &RecordingClient::calls);

    py::class_<PlainCells>(m, "PlainCells").def(py::init<>()).def_readwrite("data", &PlainCells::data);
}
