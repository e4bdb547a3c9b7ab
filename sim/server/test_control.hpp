#pragma once
// The test-control port (tolv-sim --test-control): a small HTTP/JSON service
// on 127.0.0.1 only, for tests written with any HTTP client (Python's
// urllib will do). docs/test-control.md describes every route. It refuses
// what a web page in the developer's browser could send it: another Origin
// or Host, and bodies that are not JSON.
//
// Thread: start() runs the HTTP server's listening loop on a thread of its
// own; stop() (also the destructor) ends and joins it. Requests are answered
// on the ControlWorkers' threads, which its owner shuts down after stop().
#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "control_workers.hpp"
#include "server.hpp"

namespace tolv_sim {

class TestControl {
public:
    // Binds 127.0.0.1:`port` (0: a free port); throws std::runtime_error if
    // it cannot. `workers` answer its requests and must outlive it.
    TestControl(Server& server, uint16_t port, ControlWorkers& workers);
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    uint16_t port() const { return port_; }
    void start();
    void stop();

private:
    void add_routes();
    // The HTTP status and reason for refusing a request before its route
    // sees it, if it is refused.
    std::optional<std::pair<int, std::string>> refusal(const httplib::Request& request) const;

    Server& server_;
    httplib::Server http_;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace tolv_sim
