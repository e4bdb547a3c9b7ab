#pragma once
// Every vehicle's MQTT connection, served by one loop thread with
// libmosquitto's non-blocking calls: the thread count does not grow with the
// fleet. Each vehicle has a connection of its own (its own client id), so
// that the broker can announce CONNECTIONBROKEN for it alone as its will.
//
// On every connect and reconnect the loop subscribes `order` and
// `instantActions` (a refused one is asked again); once the broker has
// granted both it asks the listener to announce the vehicle (on_ready). Until the vehicle's first `connection`
// message of that session has gone out, its other messages are dropped, so
// that nothing reaches a fleet manager before ONLINE. A lost broker is tried
// again with back-off, forever, each attempt at the next node of a cluster.
//
// The loop thread owns every mosquitto handle and every header counter:
// other threads hand it messages through publish(), which only queues. It
// stamps each message with the header (headerId per topic and vehicle,
// timestamp, version, manufacturer, serial number) when it sends it.
//
// Strings a controller gave may hold bytes that are not UTF-8: the JSON sent
// carries U+FFFD in their place. No exception from a listener or from a
// message leaves the loop thread: it is logged and the loop goes on.
//
// Shutdown: stop() publishes OFFLINE (retained, QoS 1) for every connected
// vehicle, waits for the broker's acknowledgements (at most `grace`),
// disconnects cleanly (no will) and joins the thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"

struct mosquitto;
struct mosquitto_message;

namespace tolv_vda5050 {

enum class Topic { kOrder, kInstantActions, kState, kVisualization, kConnection, kFactsheet };
constexpr std::size_t kTopicCount = 6;
const char* topic_name(Topic topic);

class MqttListener {
public:
    virtual ~MqttListener() = default;
    // Subscriptions granted after a (re)connect: announce the vehicle now.
    virtual void on_ready(std::size_t vehicle) = 0;
    // An `order` or `instantActions` message, as received; `retained`: the
    // broker kept it from earlier, it was not sent for this session.
    virtual void on_message(std::size_t vehicle, Topic topic, std::string payload, bool retained) = 0;
    // Called on the loop thread every kTick, for the listener's timers.
    virtual void on_tick() = 0;
};

class MqttHub {
public:
    static constexpr std::chrono::milliseconds kTick{50};

    MqttHub(const Config& config, MqttListener& listener);
    ~MqttHub();
    MqttHub(const MqttHub&) = delete;
    MqttHub& operator=(const MqttHub&) = delete;

    void start();
    // Queues `body` (without header) for the vehicle's topic. Any thread.
    void publish(std::size_t vehicle, Topic topic, nlohmann::json body);
    void stop(std::chrono::milliseconds grace);

    // Connections with both subscriptions granted, for the log.
    std::size_t ready_count() const { return ready_count_.load(); }

private:
    struct Link;
    struct Outgoing {
        std::size_t vehicle;
        Topic topic;
        nlohmann::json body;
    };

    void run();
    void serve_queue();
    void send(Link& link, Topic topic, nlohmann::json body);
    void connect(Link& link);
    void lost(Link& link, const char* why);
    // Asks for the subscriptions not yet granted nor awaiting their SUBACK.
    void subscribe_missing(Link& link);
    void poll_once(std::chrono::milliseconds timeout);
    void serve_sockets(const std::vector<pollfd>& fds, const std::vector<Link*>& owners);
    // One line at most every status interval: the vehicles connected, when
    // that count changed, and the attempts to connect that failed since the
    // last line, so that a broker that cannot be reached is never silent.
    void report_status();
    void maintain(std::chrono::steady_clock::time_point now);
    void say_offline_and_disconnect(std::chrono::milliseconds grace);
    void wake();

    static void on_connect(mosquitto*, void* link, int rc);
    static void on_disconnect(mosquitto*, void* link, int rc);
    static void on_subscribe(mosquitto*, void* link, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* link, const mosquitto_message* message);
    static void on_publish(mosquitto*, void* link, int mid);
    static void on_log(mosquitto*, void* link, int level, const char* text);

    const Config& config_;
    MqttListener& listener_;
    std::vector<std::unique_ptr<Link>> links_;
    int wake_fd_ = -1;
    std::mutex queue_mutex_;
    std::deque<Outgoing> queue_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> ready_count_{0};
    // The loop thread's alone: the status line's bookkeeping.
    std::chrono::steady_clock::time_point next_status_{};
    std::size_t reported_ready_ = 0;
    std::size_t failed_attempts_ = 0;
    std::size_t refused_subscriptions_ = 0;
    std::string last_failure_;
    std::chrono::milliseconds grace_{0};
    std::thread thread_;
};

}  // namespace tolv_vda5050
