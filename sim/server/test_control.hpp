#pragma once
// The test-control port (tolv-sim --test-control): a small HTTP/JSON service
// on 127.0.0.1 only, for tests written with any HTTP client (Python's
// urllib will do). docs/test-control.md describes every route.
//
// Thread: start() runs the HTTP server on a thread of its own (cpp-httplib
// adds its worker pool); stop() (also the destructor) ends and joins it.
#include <httplib.h>

#include <cstdint>
#include <thread>

#include "server.hpp"

namespace tolv_sim {

class TestControl {
public:
    // Binds 127.0.0.1:`port` (0: a free port); throws std::runtime_error if it cannot.
    TestControl(Server& server, uint16_t port);
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    uint16_t port() const { return port_; }
    void start();
    void stop();

private:
    void add_routes();

    Server& server_;
    httplib::Server http_;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace tolv_sim
