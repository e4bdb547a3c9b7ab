#pragma once
// The controller thread and its queues: one queue per client, served in
// turn, one operation at a time.
//
// Fairness: the thread takes one operation from the next client that has
// one waiting, round-robin over the clients. However many operations a
// client has queued, an operation of another client waits for at most the
// operation in progress plus one operation of every other client with work
// waiting: a burst from one client costs the others one of its operations
// per turn, not the whole burst. A client held back (hold()) is passed over
// until it is let go; its operations stay queued.
//
// An operation may also run on the thread that brings it, when nothing is in
// progress or waiting (run_if_idle): still one at a time, and after every
// operation of its client that came before it.
//
// Thread: the constructor starts the controller thread; stop() (also the
// destructor) drops the operations not yet started, waits for the one in
// progress and joins it. Operations are dropped outside the queue's lock, as
// dropping one may end a request (session.hpp) and take a session's lock.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tolv_sim {

class ControllerQueue {
public:
    using Operation = std::function<void()>;

    ControllerQueue();
    ~ControllerQueue();
    ControllerQueue(const ControllerQueue&) = delete;
    ControllerQueue& operator=(const ControllerQueue&) = delete;

    // Any thread. Ignored after stop().
    void push(uint64_t client, Operation operation);
    // Any thread: the client's operations wait (true) or take their turns
    // again (false).
    void hold(uint64_t client, bool held);
    // Any thread: the client left; its operations not yet started are dropped.
    void forget(uint64_t client);
    // Runs `operation` on the calling thread, now, when no operation is in
    // progress or queued; false (and `operation` untouched) otherwise. For
    // quick ones: the controller thread does not start another meanwhile.
    bool run_if_idle(uint64_t client, Operation& operation);
    // Idempotent.
    void stop();

private:
    struct ClientQueue {
        std::deque<Operation> operations;
        bool held = false;
        bool in_turn = false;  // listed in turns_
    };

    void run();
    // With mutex_ held: lists the client for a turn when it can take one.
    void offer_turn(uint64_t client, ClientQueue& queue);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, ClientQueue> clients_;
    std::deque<uint64_t> turns_;  // clients with an operation to run, in order
    bool stopping_ = false;
    bool running_ = false;  // an operation is in progress, on either thread
    std::thread thread_;
};

}  // namespace tolv_sim
