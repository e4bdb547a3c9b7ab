#include "session.hpp"

namespace tolv_sim {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

Session::Session(asio::ip::tcp::socket socket, uint64_t id, RequestSink& sink)
    : socket_(std::move(socket)), id_(id), sink_(sink) {
    asio::error_code peer_error;
    const auto peer = socket_.remote_endpoint(peer_error);
    if (!peer_error) peer_address_ = peer.address().to_string();
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
}

void Session::start() { read_more(); }

void Session::read_more() {
    char* space = frames_.buffer(kReadChunk);
    socket_.async_read_some(asio::buffer(space, kReadChunk),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                                if (!self->open_) return;
                                if (error) {
                                    self->close(error == asio::error::eof ? "the client closed the connection"
                                                                          : error.message());
                                    return;
                                }
                                self->frames_.consumed(size);
                                self->take_messages();
                                if (self->open_) self->read_more();
                            });
}

void Session::take_messages() {
    try {
        while (open_) {
            auto message = frames_.next();
            if (!message) return;
            auto owned = std::make_shared<msgpack::object_handle>(std::move(*message));
            const auto parsed = tolv_wire::parse_message(owned->get());
            if (const auto* request = std::get_if<tolv_wire::Request>(&parsed)) {
                sink_.on_request(shared_from_this(), *request, owned);
            }
            // Clients send only requests; anything else is ignored.
        }
    } catch (const tolv_wire::FrameError& e) {
        close(e.what());
    } catch (const tolv_wire::DecodeError& e) {
        close(std::string("not a MessagePack-RPC message: ") + e.what());
    }
}

void Session::send(Message message) {
    if (!open_) return;
    queued_bytes_ += message->size();
    if (queued_bytes_ > kMaxQueuedBytes) {
        close("the client does not read what it is sent");
        return;
    }
    outbox_.push_back(std::move(message));
    if (!writing_) write_next();
}

void Session::send_raw(const std::string& bytes) {
    auto message = std::make_shared<tolv_wire::Buffer>();
    message->write(bytes.data(), bytes.size());
    send(std::move(message));
}

void Session::write_next() {
    if (outbox_.empty() || !open_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    const Message& front = outbox_.front();
    asio::async_write(socket_, asio::buffer(front->data(), front->size()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          if (!self->open_) return;
                          if (error) {
                              self->close(error.message());
                              return;
                          }
                          self->queued_bytes_ -= self->outbox_.front()->size();
                          self->outbox_.pop_front();
                          self->write_next();
                      });
}

void Session::close(const std::string& reason) {
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    outbox_.clear();
    queued_bytes_ = 0;
    sink_.on_closed(*this, reason);
}

}  // namespace tolv_sim
