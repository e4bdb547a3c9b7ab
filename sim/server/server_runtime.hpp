#pragma once
// What the servers of one tolv-sim share, once per process however many
// vehicles it serves (fleet.hpp owns it and its threads):
//   io              one io_context for every port, run by the one I/O thread;
//   controller      the controller thread and its per-client queues; clients
//                   are numbered across the fleet, so one queue serves all;
//   ticks           the tick thread, stepping every controller in turn;
//   receive_budget  the memory that partly received messages may hold, in all.
#include <asio.hpp>

#include <cstdint>

#include "controller_queue.hpp"
#include "receive_budget.hpp"
#include "tick_scheduler.hpp"

namespace tolv_sim {

struct ServerRuntime {
    asio::io_context io;
    ReceiveBudget receive_budget;  // I/O thread only
    ControllerQueue controller;
    TickScheduler ticks;
    uint64_t next_session_id = 1;  // I/O thread only
};

}  // namespace tolv_sim
