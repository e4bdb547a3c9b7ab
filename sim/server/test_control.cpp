/*
 * Serves an HTTP interface on the loopback address through which tests steer a running Server:
 * read or clear its journal, script responses, emit notifications and list clients. The
 * constructor installs the routes and binds the port, start() runs the listener on its own thread,
 * and stop() ends it. A request first passes refusal(), before its body is read; POST bodies then
 * go through json_route(), which turns bad input into a 400. The handlers keep no state here but
 * pass the work to server_.
 */
#include "test_control.hpp"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "json_values.hpp"
#include "storage/base64.hpp"

namespace tolv_sim {

namespace {

// Both the address that is bound and the host that a request must name.
constexpr const char* kLoopback = "127.0.0.1";
constexpr int64_t kMaxSeriesCount = 100000;
constexpr int64_t kMaxIntervalMs = 10000;
// Request bodies beyond this are refused (413) before they are read.
constexpr std::size_t kMaxBodyBytes = 16u * 1024u * 1024u;
constexpr const char* kJsonType = "application/json";

constexpr int kForbidden = 403;
constexpr int kUnsupportedMediaType = 415;

void reply_text(httplib::Response& response, int http_status, std::string json_text) {
    response.status = http_status;
    // Moved in, not copied: a journal can be tens of megabytes.
    response.body = std::move(json_text);
    response.set_header("Content-Type", kJsonType);
}

void reply(httplib::Response& response, int http_status, const nlohmann::json& body) {
    reply_text(response, http_status, body.dump());
}

// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(std::string value) {
    // Without a semicolon find() gives npos and the whole value stays. " Application/JSON;
    // charset=utf-8" comes out as "application/json".
    value = value.substr(0, value.find(';'));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // The cast matters: tolower() is undefined for a negative char, which a byte above 127 can be.
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
}

// Runs `handle` on the request's JSON body; a bad body or argument is a 400
// with {"error": "..."}.
template <class Handle>
httplib::Server::Handler json_route(Handle handle) {
    return [handle](const httplib::Request& request, httplib::Response& response) {
        try {
            // An empty body counts as {}, so a route whose fields are all optional can be called
            // without one.
            const nlohmann::json body = request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
            if (!body.is_object()) throw std::invalid_argument("the body is a JSON object");
            reply(response, 200, handle(body));
        } catch (const nlohmann::json::exception& e) {
            reply(response, 400, {{"error", std::string("bad JSON: ") + e.what()}});
        } catch (const std::invalid_argument& e) {
            reply(response, 400, {{"error", e.what()}});
        }
    };
}

int64_t integer(const nlohmann::json& body, const char* key, int64_t fallback, int64_t low, int64_t high) {
    // Only an absent key takes the fallback, which is not range-checked; an explicit null is
    // refused. So is 5.0, which the parser stores as a floating-point number.
    if (!body.contains(key)) return fallback;
    const auto& value = body[key];
    if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high) {
        throw std::invalid_argument(std::string(key) + " is an integer " + std::to_string(low) + ".." +
                                    std::to_string(high));
    }
    return value.get<int64_t>();
}

// A string, or the {"$bytes": base64} form of one that is not UTF-8.
std::string text(const nlohmann::json& value, const char* key) {
    if (value.is_string()) return value.get<std::string>();
    // The object must hold nothing but $bytes. Base64 that does not decode falls through to the
    // same error as a wrong type.
    if (value.is_object() && value.size() == 1 && value.contains("$bytes") && value["$bytes"].is_string()) {
        if (auto bytes = decode_base64(value["$bytes"].get<std::string>())) return *bytes;
    }
    throw std::invalid_argument(std::string(key) + " is a string or {\"$bytes\": base64}");
}

}  // namespace

TestControl::TestControl(Server& server, uint16_t port, ControlWorkers& workers) : server_(server) {
    // Set before the listener runs, which is when the server asks for its queue. The lambda holds
    // a reference, so workers must still exist then.
    http_.new_task_queue = [&workers] { return workers.new_queue(); };
    add_routes();
    // Port 0 lets the system choose a free port. Binding here rather than in start() makes a port
    // in use fail construction, and gives refusal() the real port to compare with.
    const int bound = port == 0 ? http_.bind_to_any_port(kLoopback) : (http_.bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen for test control on 127.0.0.1:" + std::to_string(port));
    port_ = static_cast<uint16_t>(bound);
}

TestControl::~TestControl() { stop(); }

void TestControl::start() {
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    // cpp-httplib ignores a stop() that comes before it runs: wait until it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait is bounded: if the listener is not running after 5 seconds, start() returns anyway,
    // without an error.
    while (!http_.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestControl::stop() {
    // Stopping makes listen_after_bind() return, so the join can finish. After an explicit stop()
    // the destructor's call finds no joinable thread.
    http_.stop();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::pair<int, std::string>> TestControl::refusal(const httplib::Request& request) const {
    // A web page that the developer opens may send requests here too, with
    // its own Origin, or, through a name that it points at 127.0.0.1, with a
    // Host of that name: neither is one of ours.
    const std::string own_host = std::string(kLoopback) + ":" + std::to_string(port_);
    if (request.get_header_value("Host") != own_host) return std::make_pair(kForbidden, "Host is not " + own_host);
    // A missing Origin is accepted, since command-line clients and test programs normally send
    // none.
    if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + own_host) {
        return std::make_pair(kForbidden, "requests from another origin are refused");
    }
    // Browsers send text/plain across origins without asking first; only
    // JSON bodies are taken.
    if (request.method == "POST" && media_type(request.get_header_value("Content-Type")) != kJsonType) {
        return std::make_pair(kUnsupportedMediaType, std::string("the body is ") + kJsonType);
    }
    return std::nullopt;
}

void TestControl::add_routes() {
    http_.set_payload_max_length(kMaxBodyBytes);
    // Runs before the body is read.
    http_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const auto refused = refusal(request);
        // Unhandled lets the request go on to its route; Handled ends it with the reply already
        // written.
        if (!refused) return httplib::Server::HandlerResponse::Unhandled;
        reply(response, refused->first, {{"error", refused->second}});
        return httplib::Server::HandlerResponse::Handled;
    });

    http_.Get("/journal", [this](const httplib::Request& request, httplib::Response& response) {
        // Any value but "0" clears, including an empty one: "?clear" and "?clear=1" clear,
        // "?clear=0" does not.
        const bool clear = request.has_param("clear") && request.get_param_value("clear") != "0";
        reply_text(response, 200, server_.journal()->read(clear));
    });
    http_.Delete("/journal", [this](const httplib::Request&, httplib::Response& response) {
        server_.journal()->clear();
        reply(response, 200, nlohmann::json::object());
    });

    http_.Post("/script", json_route([this](const nlohmann::json& body) {
        if (!body.contains("method") || !body["method"].is_string()) throw std::invalid_argument("method is a string");
        if (!body.contains("responses") || !body["responses"].is_array()) {
            throw std::invalid_argument("responses is an array");
        }
        std::deque<ScriptedResponse> responses;
        // All entries are parsed before any is added, so one bad entry makes the request fail with
        // nothing queued.
        for (const auto& entry : body["responses"]) responses.push_back(ScriptBook::parse(entry));
        // Counted now, because the deque is moved away on the next line.
        const auto queued = responses.size();
        server_.scripts()->add(body["method"].get<std::string>(), std::move(responses));
        return nlohmann::json{{"queued", queued}};
    }));
    http_.Delete("/script", [this](const httplib::Request&, httplib::Response& response) {
        server_.scripts()->clear();
        reply(response, 200, nlohmann::json::object());
    });

    http_.Post("/emit/event", json_route([this](const nlohmann::json& body) {
        if (!body.contains("code")) throw std::invalid_argument("code is required");
        const int64_t first = integer(body, "code", 0, INT32_MIN, INT32_MAX);
        const int64_t count = integer(body, "count", 1, 1, kMaxSeriesCount);
        // Computed in 64 bits, so the sum itself cannot overflow. Code 2147483647 is accepted with
        // count 1 and refused with count 2.
        if (first + count - 1 > INT32_MAX) throw std::invalid_argument("code + count - 1 must fit in 32 bits");
        const auto interval = std::chrono::milliseconds(integer(body, "interval_ms", 0, 0, kMaxIntervalMs));
        // Captures by value, so the function does not depend on the request body, which is gone
        // once the handler has returned. Index 2 of a series from code 100 gives 102.
        server_.emit_series(static_cast<std::size_t>(count), interval, [first](std::size_t i) {
            return event_notification(static_cast<int>(first + static_cast<int64_t>(i)));
        });
        return nlohmann::json{{"scheduled", count}};
    }));

    http_.Post("/emit/log", json_route([this](const nlohmann::json& body) {
        const int level = static_cast<int>(integer(body, "level", 1, INT32_MIN, INT32_MAX));
        const int line = static_cast<int>(integer(body, "line", 0, INT32_MIN, INT32_MAX));
        std::optional<std::string> file;
        // An absent or null file stays nullopt, which is distinct from an empty file name.
        if (body.contains("file") && !body["file"].is_null()) file = text(body["file"], "file");
        const std::string message = body.contains("text") ? text(body["text"], "text") : "";
        const int64_t count = integer(body, "count", 1, 1, kMaxSeriesCount);
        const auto interval = std::chrono::milliseconds(integer(body, "interval_ms", 0, 0, kMaxIntervalMs));
        server_.emit_series(static_cast<std::size_t>(count), interval, [=](std::size_t i) {
            // Messages of a series are told apart by their index: "x" becomes "x #3" at index 3. A
            // single message keeps its text unchanged.
            return log_notification(level, file, line, count == 1 ? message : message + " #" + std::to_string(i));
        });
        return nlohmann::json{{"scheduled", count}};
    }));

    http_.Get("/clients", [this](const httplib::Request&, httplib::Response& response) {
        reply(response, 200, server_.describe_clients());
    });
}

}  // namespace tolv_sim
