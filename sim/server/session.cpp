/*
 * Moves one client's bytes in both directions. Incoming data runs in a loop: receive() takes out
 * complete requests, then read_more() claims budget and starts one asynchronous read, whose
 * completion calls receive() again. Outgoing messages pass through queue() into outbox_, and
 * flush() writes them, either for the sender or once the socket turns writable. The directions
 * meet in must_wait(): unsent bytes and unfinished requests stop the loop, and
 * resume_reading_if_paused() posts receive() to start it again. close() ends both directions.
 */
#include "session.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory_release.hpp"
#include "server_log.hpp"

namespace tolv_sim {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Pieces of messages handed to one sendmsg() call: Linux's IOV_MAX.
constexpr std::size_t kPiecesPerWrite = 1024;
// How often a session waiting for the receive budget looks again.
constexpr std::chrono::milliseconds kBudgetRetry{20};

}  // namespace

Session::Session(asio::ip::tcp::socket socket, uint64_t id, RequestSink& sink, ReceiveBudget& budget)
    : socket_(std::move(socket)), id_(id), sink_(sink), budget_(budget), budget_timer_(socket_.get_executor()),
      frames_(std::make_unique<tolv_wire::FrameReader>()) {
    // The address is read now and kept, because a socket that has been closed can no longer name
    // its peer. A failure leaves the text empty.
    asio::error_code peer_error;
    const auto peer = socket_.remote_endpoint(peer_error);
    if (!peer_error) peer_address_ = peer.address().to_string();
    asio::error_code ignored;
    // Without Nagle's algorithm a small response does not wait for earlier data to be
    // acknowledged. Failure to set either option is tolerated.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
}

Session::~Session() {
    // Members would otherwise be destroyed after this body, so the reader is freed by hand first;
    // its buffers are then already free when memory is given back.
    frames_.reset();
    return_freed_memory(std::max(largest_held_, largest_queued_));
}

// Not part of the constructor, because the handlers call shared_from_this(), which needs a
// shared_ptr that already owns the session.
void Session::start() { receive(); }

bool Session::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool Session::must_wait() const {
    // With 2 MiB in progress, a small next message is still read, but one that has reached the
    // free allowance waits. 64 requests in progress or a backlog stop reading whatever the size.
    return requests_in_flight_ >= kMaxRequestsInFlight || backlogged_ ||
           (large_message_received_ && bytes_in_flight_ >= kMaxBytesInFlight);
}

// Takes the complete requests already received, as far as the limits allow,
// then reads more; or pauses until request_finished() or flush() resume it.
void Session::receive() {
    while (open()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored as a flag because must_wait() also runs on other threads, which may not touch
            // frames_.
            large_message_received_ = frames_->pending_bytes() >= ReceiveBudget::kFreeBytesPerConnection;
            if (must_wait()) {
                // Set under the same lock as the check: a request finishing on another thread
                // either is counted by must_wait() or finds this flag and resumes reading. Between
                // two separate locks that wake-up could be lost.
                reading_paused_ = true;
                return;
            }
        }
        // False means either that no complete message is left or that the session was closed,
        // hence the second open() below.
        if (!take_one_request()) break;
    }
    if (open()) read_more();
}

bool Session::take_one_request() {
    try {
        const std::size_t before = frames_->pending_bytes();
        auto message = frames_->next();
        if (!message) return false;
        // The message's size is what next() took out of the pending bytes: 300 before and 100
        // after count as 200. The deleter below subtracts the same number.
        const std::size_t bytes = before - frames_->pending_bytes();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_in_flight_;
            bytes_in_flight_ += bytes;
        }
        // The request is in progress for as long as anyone keeps its message.
        std::shared_ptr<msgpack::object_handle> owned(
            new msgpack::object_handle(std::move(*message)),
            [self = shared_from_this(), bytes](msgpack::object_handle* handle) {
                // Runs on whichever thread drops the last copy, and also when parsing throws or
                // the message is not a request, so the counts balance on those paths too.
                // request_finished() locks mutex_, so the last copy must not be dropped with that
                // mutex held.
                delete handle;
                self->request_finished(bytes);
            });
        const auto parsed = tolv_wire::parse_message(owned->get());
        if (const auto* request = std::get_if<tolv_wire::Request>(&parsed)) {
            sink_.on_request(shared_from_this(), *request, owned);
        }
        // Clients send only requests; anything else is ignored.
        return true;
    } catch (const tolv_wire::FrameError& e) {
        close(e.what());
    } catch (const tolv_wire::DecodeError& e) {
        close(std::string("not a MessagePack-RPC message: ") + e.what());
    }
    return false;
}

void Session::read_more() {
    // The claim covers the whole holding, not just the increase: 10,000 pending bytes plus a chunk
    // of 65,536 claim 75,536.
    const std::size_t holding = frames_->pending_bytes() + kReadChunk;
    largest_held_ = std::max(largest_held_, holding);
    if (!budget_.claim(id_, holding)) {
        wait_for_budget();
        return;
    }
    // While a large message is pending the flag stays set, so a later refusal is timed from the
    // first one: refused at 0 s, granted at 2 s and refused again at 10 s closes the session.
    if (frames_->pending_bytes() < ReceiveBudget::kFreeBytesPerConnection) waiting_for_budget_ = false;
    char* space = frames_->buffer(kReadChunk);
    socket_.async_read_some(asio::buffer(space, frames_->room()),  // a map's cells: all of the rest in one go
                            [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                                // A read that completed just before close() can still have its
                                // handler queued, without an error, so the state is checked first.
                                if (!self->open()) return;
                                if (error) {
                                    self->close(error == asio::error::eof ? "the client closed the connection"
                                                                          : error.message());
                                    return;
                                }
                                self->frames_->consumed(size);
                                self->receive();
                            });
}

void Session::wait_for_budget() {
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_for_budget_) {
        waiting_for_budget_ = true;
        budget_wait_started_ = now;
    } else if (now - budget_wait_started_ >= kMaxBudgetWait) {
        close("its partly sent message exceeds the simulator's receive budget for " +
              std::to_string(kMaxBudgetWait.count()) + " s");
        return;
    }
    budget_timer_.expires_after(kBudgetRetry);
    budget_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        // cancel() cannot recall a handler that is already queued, so a missing error alone does
        // not prove the session is still open.
        if (!error && self->open()) self->read_more();
    });
}

void Session::request_finished(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --requests_in_flight_;
        bytes_in_flight_ -= bytes;
        resume_reading_if_paused();
    }
}

void Session::resume_reading_if_paused() {
    if (!reading_paused_ || !open_ || must_wait()) return;
    // Cleared before posting, so that several requests finishing together post one receive(), not
    // several. It is posted because receive() belongs to the I/O thread and takes mutex_ itself,
    // which the caller holds.
    reading_paused_ = false;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->receive(); });
}

void Session::send(Message message) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue(std::move(message));
    flush();
}

void Session::send_all(const std::vector<Message>& messages) {
    // One lock for the batch: no other sender's message can come between these, and one flush()
    // covers them together.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& message : messages) queue(message);
    flush();
}

void Session::send_raw(const std::string& bytes) {
    auto message = std::make_shared<tolv_wire::Buffer>();
    message->write(bytes.data(), bytes.size());
    send(std::move(message));
}

void Session::queue(Message message) {
    // After a close or a failed write, messages are dropped silently; callers get no error.
    if (!open_ || write_failed_) return;
    queued_bytes_ += message->size();
    largest_queued_ = std::max(largest_queued_, queued_bytes_);
    outbox_.push_back(std::move(message));
}

// Writes what the socket takes now; the I/O thread writes the rest once the
// socket is writable again.
void Session::flush() {
    if (!open_ || write_failed_) return;
    // Checked before writing, so bytes that the socket could take right now count too. Exactly the
    // limit still passes.
    if (queued_bytes_ > kMaxQueuedBytes) {
        // Stops further queueing and writing until the posted close runs. close() cannot be called
        // directly, as it locks the mutex held here.
        write_failed_ = true;
        close_later("the client does not read what it is sent");
        return;
    }
    // While a wait for writability is pending, senders only append; the wait's handler does the
    // writing.
    if (!waiting_writable_) {
        while (!outbox_.empty()) {
            iovec parts[kPiecesPerWrite];
            std::size_t count = 0;
            std::size_t skip = front_offset_;  // of the front message, already written
            for (auto it = outbox_.begin(); it != outbox_.end() && count < kPiecesPerWrite; ++it) {
                // In pieces: a map's cells go out from the stored map the message keeps.
                for (const tolv_wire::Span& span : (*it)->spans()) {
                    if (count == kPiecesPerWrite) break;
                    // Steps over what an earlier call wrote: with an offset of 150 and spans of
                    // 100 and 200 bytes, the first span is passed and the second starts at byte
                    // 50.
                    if (skip >= span.size) {
                        skip -= span.size;
                        continue;
                    }
                    parts[count].iov_base = const_cast<char*>(span.data) + skip;
                    parts[count].iov_len = span.size - skip;
                    skip = 0;
                    ++count;
                }
            }
            msghdr header{};
            header.msg_iov = parts;
            header.msg_iovlen = count;
            // MSG_DONTWAIT keeps a full socket from blocking the sender while it holds the mutex;
            // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that could
            // end the process.
            const ssize_t written = ::sendmsg(socket_.native_handle(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                write_failed_ = true;
                close_later(std::strerror(errno));
                return;
            }
            std::size_t left = static_cast<std::size_t>(written);
            while (left > 0) {
                // With an offset of 40 into a 100-byte message, 300 bytes behind it and 160
                // written, 60 finish the first message and the offset becomes 100. queued_bytes_
                // falls by whole messages, here from 400 to 300.
                const std::size_t rest = outbox_.front()->size() - front_offset_;
                if (left < rest) {
                    front_offset_ += left;
                    break;
                }
                left -= rest;
                queued_bytes_ -= outbox_.front()->size();
                outbox_.pop_front();
                front_offset_ = 0;
            }
        }
    }
    // Comes after the writing, so a burst that the socket absorbs at once is never reported as a
    // backlog.
    note_backlog();
    if (outbox_.empty() || waiting_writable_) return;
    // Set before posting, so that later senders do not start a second wait.
    waiting_writable_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->open()) return;
        self->socket_.async_wait(asio::socket_base::wait_write, [self](const asio::error_code& error) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->waiting_writable_ = false;
            if (!error) self->flush();
        });
    });
}

void Session::note_backlog() {
    const bool backlogged = queued_bytes_ >= kBacklogBytes;
    // The sink hears of changes only. It is called with mutex_ held, so it must not call back into
    // send() or open() of this session.
    if (backlogged == backlogged_) return;
    backlogged_ = backlogged;
    sink_.on_backlog(*this, backlogged);
    resume_reading_if_paused();
}

void Session::close_later(const std::string& reason) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), reason] { self->close(reason); });
}

void Session::close(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return;
        open_ = false;
        asio::error_code ignored;
        // Under the mutex: no sender may use the descriptor once it is closed.
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        outbox_.clear();
        queued_bytes_ = 0;
    }
    // The mutex is released by now, so on_closed() may call open() or send() on this session
    // without deadlock. A closing session reports no end of its backlog; on_closed() is the last
    // the sink hears of it.
    budget_timer_.cancel();
    budget_.release(id_);
    sink_.on_closed(*this, reason);
}

}  // namespace tolv_sim
