#include "mqtt_hub.hpp"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mosquitto.h>
#include <random>
#include <sys/eventfd.h>
#include <unistd.h>

#include "log.hpp"
#include "utc_clock.hpp"

namespace tolv_vda5050 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstRetry{500};
constexpr milliseconds kLongestRetry{30000};
// A broker that accepted the socket but does not answer CONNECT in this
// time is given up and tried again.
constexpr milliseconds kConnectTimeout{10000};
// A SUBACK that refuses a subscription (a cluster node whose streams are
// being re-elected answers so) is asked again after this wait; a node that
// has not granted both within kSubscribeTimeout of its CONNACK is given up
// for the next one.
constexpr milliseconds kSubscribeRetry{1000};
constexpr milliseconds kSubscribeTimeout{15000};
constexpr int kSubackFailure = 0x80;
// libmosquitto's keep-alive and retry bookkeeping (mosquitto_loop_misc).
constexpr milliseconds kHousekeeping{1000};
// How often the count of connected vehicles, and the failed attempts to
// connect, may be logged.
constexpr milliseconds kStatusLogInterval{1000};
constexpr milliseconds kDisconnectDrain{1000};
constexpr int kQosAtMostOnce = 0;
constexpr int kQosAtLeastOnce = 1;
// The topics each vehicle subscribes, in the order of Link::subscriptions.
constexpr std::array<Topic, 2> kSubscribed = {Topic::kOrder, Topic::kInstantActions};
constexpr int kMaxPacketsPerWake = 1;

// Runs a step of the loop so that nothing it throws ends the thread: the
// adapter serves every other vehicle on.
template <class Step>
void guarded(const std::string& serial, const char* what, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        log_line(serial, std::string(what) + " failed: " + error.what());
    } catch (...) {
        log_line(serial, std::string(what) + " failed");
    }
}

// Indexed by the value of Topic, so the names must stay in the order of its enumerators.
const char* kTopicNames[kTopicCount] = {"order", "instantActions", "state", "visualization", "connection",
                                        "factsheet"};

}  // namespace

const char* topic_name(Topic topic) { return kTopicNames[static_cast<std::size_t>(topic)]; }

struct MqttHub::Link {
    enum class Phase { kIdle, kConnecting, kSubscribing, kReady };

    MqttHub* hub = nullptr;
    std::size_t index = 0;
    mosquitto* handle = nullptr;
    std::string serial;
    std::string prefix;  // interface/vN/manufacturer/serial/
    Phase phase = Phase::kIdle;
    std::size_t node = 0;  // the broker node of the current or next attempt
    struct Subscription {
        int mid = -1;  // the SUBSCRIBE awaiting its SUBACK, -1: none
        bool granted = false;
    };
    std::array<Subscription, kSubscribed.size()> subscriptions{};
    Clock::time_point subscribed_since;  // the CONNACK
    Clock::time_point next_subscribe;    // when the refused ones are asked again
    Clock::time_point next_attempt;
    Clock::time_point connecting_since;
    milliseconds backoff = kFirstRetry;
    // The next headerId of each topic: taken only by a message that went
    // out, so that what a master control receives counts up by one.
    std::array<uint32_t, kTopicCount> header_ids{};
    bool announced = false;  // this session's first connection message is out
    int offline_mid = -1;
    bool offline_acked = false;
    // libmosquitto's first error line of the current attempt: a failed TLS
    // handshake names its cause (an unknown authority, a wrong host name)
    // only there.
    std::string library_error;

    std::string topic(Topic which) const { return prefix + topic_name(which); }
};

MqttHub::MqttHub(const Config& config, MqttListener& listener) : config_(config), listener_(listener) {
    mosquitto_lib_init();
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const std::string base = config.protocol.interface_name + "/" + config.protocol.major_version() + "/" +
                             config.protocol.manufacturer + "/";
    const auto now = Clock::now();
    for (std::size_t i = 0; i < config.vehicles.size(); ++i) {
        auto link = std::make_unique<Link>();
        link->hub = this;
        link->index = i;
        link->serial = config.vehicles[i].serial_number;
        link->prefix = base + link->serial + "/";
        link->next_attempt = now;
        // The fleet spread over the nodes from the start: no node carries
        // every vehicle until the first failover.
        link->node = i % config.broker.nodes.size();  // lost() starts each round here
        const std::string client_id = config.broker.client_id_prefix + "-" + link->serial;
        link->handle = mosquitto_new(client_id.c_str(), true, link.get());
        if (link->handle == nullptr) throw std::runtime_error("cannot create an MQTT client for " + link->serial);
        mosquitto_connect_callback_set(link->handle, &MqttHub::on_connect);
        mosquitto_disconnect_callback_set(link->handle, &MqttHub::on_disconnect);
        mosquitto_subscribe_callback_set(link->handle, &MqttHub::on_subscribe);
        mosquitto_message_callback_set(link->handle, &MqttHub::on_message);
        mosquitto_publish_callback_set(link->handle, &MqttHub::on_publish);
        mosquitto_log_callback_set(link->handle, &MqttHub::on_log);
        if (!config.broker.login.user.empty()) {
            mosquitto_username_pw_set(link->handle, config.broker.login.user.c_str(),
                                      config.broker.login.password.c_str());
        }
        if (config.broker.tls) {
            const int rc = mosquitto_tls_set(link->handle, config.broker.ca_file.c_str(), nullptr, nullptr, nullptr,
                                             nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                throw std::runtime_error("broker.caFile: " + std::string(mosquitto_strerror(rc)));
            }
        }
        links_.push_back(std::move(link));
    }
}

// The loop thread must be joined before the handles are destroyed, because its callbacks use them.
// The library's cleanup comes after the last handle is gone.
MqttHub::~MqttHub() {
    stop(milliseconds(0));
    for (auto& link : links_) mosquitto_destroy(link->handle);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    mosquitto_lib_cleanup();
}

void MqttHub::start() { thread_ = std::thread([this] { run(); }); }

// May be called from other threads: it touches the queue and the wake descriptor, not the MQTT
// handle. Being queued is no promise of delivery, since send() drops what a link cannot take at
// that moment.
void MqttHub::publish(std::size_t vehicle, Topic topic, nlohmann::json body) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(Outgoing{vehicle, topic, std::move(body)});
    }
    wake();
}

void MqttHub::wake() {
    const uint64_t one = 1;
    // The result can be ignored: the write would fail with a full counter, and then the descriptor
    // is readable already and poll() returns anyway.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void MqttHub::stop(milliseconds grace) {
    // Makes a second stop, such as the destructor's, or one without a start do nothing.
    if (!thread_.joinable()) return;
    // Written before stopping_ is set, so the loop thread sees the right grace once it sees the
    // flag.
    grace_ = grace;
    stopping_.store(true);
    wake();
    thread_.join();
}

void MqttHub::run() {
    auto next_tick = Clock::now();
    while (!stopping_.load()) {
        serve_queue();
        const auto now = Clock::now();
        maintain(now);
        if (now >= next_tick) {
            guarded("", "the timers", [this] { listener_.on_tick(); });
            next_tick = now + kTick;
        }
        poll_once(std::chrono::duration_cast<milliseconds>(next_tick - Clock::now()) + milliseconds(1));
    }
    serve_queue();
    say_offline_and_disconnect(grace_);
}

void MqttHub::serve_queue() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        batch.swap(queue_);
    }
    for (auto& message : batch) {
        Link& link = *links_[message.vehicle];
        guarded(link.serial, "sending a message", [&] { send(link, message.topic, std::move(message.body)); });
    }
}

void MqttHub::send(Link& link, Topic topic, nlohmann::json body) {
    const bool connection = topic == Topic::kConnection;
    if (link.phase != Link::Phase::kReady || (!connection && !link.announced)) return;
    auto& header_id = link.header_ids[static_cast<std::size_t>(topic)];
    body["headerId"] = header_id;
    body["timestamp"] = utc_timestamp();
    body["version"] = config_.protocol.version;
    body["manufacturer"] = config_.protocol.manufacturer;
    body["serialNumber"] = link.serial;
    const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const bool retained = connection || topic == Topic::kFactsheet;
    const int qos = connection ? kQosAtLeastOnce : kQosAtMostOnce;
    int mid = 0;
    const int rc = mosquitto_publish(link.handle, &mid, link.topic(topic).c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retained);
    if (rc != MOSQ_ERR_SUCCESS) return;  // the connection is going down; the next session announces again
    ++header_id;
    if (connection) {
        link.announced = true;
        if (stopping_.load()) link.offline_mid = mid;
    }
}

void MqttHub::connect(Link& link) {
    // The will takes its headerId once the broker has it (on_connect): an
    // attempt that fails leaves the count as it was.
    nlohmann::json will = {{"connectionState", "CONNECTIONBROKEN"},
                           {"headerId", link.header_ids[static_cast<std::size_t>(Topic::kConnection)]},
                           {"timestamp", utc_timestamp()},
                           {"version", config_.protocol.version},
                           {"manufacturer", config_.protocol.manufacturer},
                           {"serialNumber", link.serial}};
    const std::string payload = will.dump();
    mosquitto_will_set(link.handle, link.topic(Topic::kConnection).c_str(), static_cast<int>(payload.size()),
                       payload.data(), kQosAtLeastOnce, true);
    link.library_error.clear();
    const BrokerNode& node = config_.broker.nodes[link.node];
    const int rc = mosquitto_connect_async(link.handle, node.host.c_str(), node.port, config_.broker.keep_alive_s);
    link.connecting_since = Clock::now();
    if (rc == MOSQ_ERR_SUCCESS) {
        link.phase = Link::Phase::kConnecting;
    } else {
        link.phase = Link::Phase::kConnecting;  // so that lost() schedules the retry
        lost(link, mosquitto_strerror(rc));
    }
}

void MqttHub::lost(Link& link, const char* why) {
    if (link.phase == Link::Phase::kIdle) return;
    if (link.phase == Link::Phase::kReady) {
        ready_count_.fetch_sub(1);
        // A stop ends the connections on purpose: nothing is retried then.
        if (!stopping_.load()) {
            std::cerr << "tolv-vda5050: " << link.serial << ": broker connection lost (" << why << "); retrying\n";
        }
    } else {
        // An attempt that failed: counted, and the latest one named, in the
        // next status line.
        ++failed_attempts_;
        last_failure_ = link.serial + ": " + why + (link.library_error.empty() ? "" : " (" + link.library_error + ")");
    }
    link.phase = Link::Phase::kIdle;
    link.announced = false;
    // Spread the retries of many vehicles: a restarted broker is not hit by
    // the whole fleet in one instant.
    static thread_local std::minstd_rand jitter_source(std::random_device{}());
    const auto jitter = milliseconds(jitter_source() % (link.backoff.count() / 2 + 1));
    link.next_attempt = Clock::now() + link.backoff + jitter;
    // The next node is tried next; the wait grows once every node of the
    // cluster has failed in turn.
    const std::size_t node_count = config_.broker.nodes.size();
    link.node = (link.node + 1) % node_count;
    if (link.node == link.index % node_count) link.backoff = std::min(link.backoff * 2, kLongestRetry);
}

void MqttHub::maintain(Clock::time_point now) {
    static Clock::time_point next_housekeeping;
    const bool housekeeping = now >= next_housekeeping;
    if (housekeeping) next_housekeeping = now + kHousekeeping;
    if (stopping_.load()) return;
    for (auto& link_ptr : links_) {
        Link& link = *link_ptr;
        if (link.phase == Link::Phase::kIdle && now >= link.next_attempt) {
            connect(link);
        } else if (link.phase == Link::Phase::kConnecting && now - link.connecting_since > kConnectTimeout) {
            // lost() first: the disconnect's own callback must not name the
            // cause "disconnected".
            lost(link, "the broker did not answer CONNECT in time");
            mosquitto_disconnect(link.handle);
        } else if (link.phase == Link::Phase::kSubscribing && now - link.subscribed_since > kSubscribeTimeout) {
            lost(link, "subscriptions not granted");
            mosquitto_disconnect(link.handle);
        } else if (link.phase == Link::Phase::kSubscribing && now >= link.next_subscribe) {
            subscribe_missing(link);
        }
        if (housekeeping && link.phase != Link::Phase::kIdle) {
            mosquitto_loop_misc(link.handle);
        }
    }
}

// fds and owners run in parallel, with the wake descriptor at index 0 and no owner. Both are
// rebuilt on each pass because sockets come and go with the connections.
void MqttHub::poll_once(milliseconds timeout) {
    std::vector<pollfd> fds;
    std::vector<Link*> owners;
    fds.reserve(links_.size() + 1);
    owners.reserve(links_.size() + 1);
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    owners.push_back(nullptr);
    for (auto& link : links_) {
        const int socket = mosquitto_socket(link->handle);
        if (socket < 0) continue;
        short events = POLLIN;
        // Asked for only while output is pending: an idle socket is nearly always writable, and
        // poll() would return at once each time.
        if (mosquitto_want_write(link->handle)) events |= POLLOUT;
        fds.push_back(pollfd{socket, events, 0});
        owners.push_back(link.get());
    }
    // A negative timeout would make poll() wait without limit, so a tick already overdue is
    // clamped to 0.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, timeout.count())));
    if (ready > 0) serve_sockets(fds, owners);
    report_status();
}

void MqttHub::serve_sockets(const std::vector<pollfd>& fds, const std::vector<Link*>& owners) {
    // The read sets the counter back to 0, so many wake() calls cost one pass and the next poll()
    // can sleep again.
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        Link& link = *owners[i];
        // Errors and hang-ups go through the read as well, where libmosquitto notices the closed
        // socket and calls on_disconnect().
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(link.handle, kMaxPacketsPerWake);
        // The read just above may have closed the socket, so it is checked again before writing.
        if ((fds[i].revents & POLLOUT) && mosquitto_socket(link.handle) >= 0) {
            mosquitto_loop_write(link.handle, kMaxPacketsPerWake);
        }
    }
}

void MqttHub::report_status() {
    const auto now = Clock::now();
    if (now < next_status_ ||
        (ready_count_.load() == reported_ready_ && failed_attempts_ == 0 && refused_subscriptions_ == 0)) {
        return;
    }
    reported_ready_ = ready_count_.load();
    next_status_ = now + kStatusLogInterval;
    std::cerr << "tolv-vda5050: " << reported_ready_ << " of " << links_.size() << " vehicles connected to the broker";
    if (failed_attempts_ > 0) {
        std::cerr << "; " << failed_attempts_ << (failed_attempts_ == 1 ? " attempt" : " attempts")
                  << " to connect failed, the last: " << last_failure_ << "; retrying";
    }
    if (refused_subscriptions_ > 0) {
        std::cerr << "; " << refused_subscriptions_ << " subscriptions refused by the broker; asking again";
    }
    std::cerr << "\n";
    failed_attempts_ = 0;
    refused_subscriptions_ = 0;
}

void MqttHub::say_offline_and_disconnect(milliseconds grace) {
    std::size_t awaiting = 0;
    for (auto& link : links_) {
        // A vehicle that never announced itself in this session has nothing to take back.
        if (link->phase != Link::Phase::kReady || !link->announced) continue;
        send(*link, Topic::kConnection, nlohmann::json{{"connectionState", "OFFLINE"}});
        // The id stays -1 if the publish failed, and that link is then not waited for.
        if (link->offline_mid >= 0) ++awaiting;
    }
    // With a grace of 0 the deadline has already come and the wait is skipped. A link lost while
    // waiting is never acknowledged, so the deadline is what ends the loop.
    const auto deadline = Clock::now() + grace;
    auto all_acked = [this] {
        return std::all_of(links_.begin(), links_.end(),
                           [](const auto& link) { return link->offline_mid < 0 || link->offline_acked; });
    };
    while (awaiting > 0 && !all_acked() && Clock::now() < deadline) poll_once(kTick);
    // A clean DISCONNECT: the broker drops the will, and the retained
    // OFFLINE stays what the fleet manager sees.
    for (auto& link : links_) {
        if (mosquitto_socket(link->handle) >= 0) mosquitto_disconnect(link->handle);
    }
    // The DISCONNECT packets may still need the sockets served before they are out. A grace of 5 s
    // allows 1 s for this, a grace of 0 none.
    const auto drain_deadline = Clock::now() + std::min(grace, kDisconnectDrain);
    auto any_open = [this] {
        return std::any_of(links_.begin(), links_.end(),
                           [](const auto& link) { return mosquitto_socket(link->handle) >= 0; });
    };
    while (any_open() && Clock::now() < drain_deadline) poll_once(kTick);
}

void MqttHub::on_connect(mosquitto*, void* data, int rc) {
    Link& link = *static_cast<Link*>(data);
    if (rc != 0) {
        std::cerr << "tolv-vda5050: " << link.serial << ": the broker refused the connection ("
                  << mosquitto_connack_string(rc) << ")\n";
        link.hub->lost(link, mosquitto_connack_string(rc));
        return;
    }
    ++link.header_ids[static_cast<std::size_t>(Topic::kConnection)];  // the will's, now set
    link.backoff = kFirstRetry;
    link.phase = Link::Phase::kSubscribing;
    link.subscriptions = {};
    link.subscribed_since = Clock::now();
    link.hub->subscribe_missing(link);
}

void MqttHub::subscribe_missing(Link& link) {
    // Not asked again until a SUBACK refuses one, or the request could not
    // be queued.
    link.next_subscribe = Clock::time_point::max();
    for (std::size_t i = 0; i < kSubscribed.size(); ++i) {
        auto& subscription = link.subscriptions[i];
        if (subscription.granted || subscription.mid >= 0) continue;
        const int rc = mosquitto_subscribe(link.handle, &subscription.mid, link.topic(kSubscribed[i]).c_str(),
                                           config_.broker.subscription_qos);
        if (rc != MOSQ_ERR_SUCCESS) {
            subscription.mid = -1;
            link.next_subscribe = Clock::now() + kSubscribeRetry;
        }
    }
}

void MqttHub::on_log(mosquitto*, void* data, int level, const char* text) {
    Link& link = *static_cast<Link*>(data);
    if ((level & MOSQ_LOG_ERR) && link.library_error.empty() && text != nullptr) link.library_error = text;
}

void MqttHub::on_disconnect(mosquitto*, void* data, int rc) {
    Link& link = *static_cast<Link*>(data);
    link.hub->lost(link, rc == 0 ? "disconnected" : mosquitto_strerror(rc));
}

void MqttHub::on_subscribe(mosquitto*, void* data, int mid, int count, const int* granted) {
    Link& link = *static_cast<Link*>(data);
    if (link.phase != Link::Phase::kSubscribing) return;
    for (auto& subscription : link.subscriptions) {
        if (subscription.mid != mid) continue;
        subscription.mid = -1;
        if (count >= 1 && granted[0] < kSubackFailure) {
            subscription.granted = true;
        } else {
            ++link.hub->refused_subscriptions_;
            link.next_subscribe = std::min(link.next_subscribe, Clock::now() + kSubscribeRetry);
        }
    }
    const bool all = std::all_of(link.subscriptions.begin(), link.subscriptions.end(),
                                 [](const auto& subscription) { return subscription.granted; });
    if (!all) return;
    link.phase = Link::Phase::kReady;
    link.hub->ready_count_.fetch_add(1);
    guarded(link.serial, "announcing the vehicle", [&link] { link.hub->listener_.on_ready(link.index); });
}

void MqttHub::on_message(mosquitto*, void* data, const mosquitto_message* message) {
    Link& link = *static_cast<Link*>(data);
    const std::string topic = message->topic;
    Topic which;
    if (topic == link.topic(Topic::kOrder)) {
        which = Topic::kOrder;
    } else if (topic == link.topic(Topic::kInstantActions)) {
        which = Topic::kInstantActions;
    } else {
        return;
    }
    // An oversized payload is cut one byte past the limit: the vehicle sees
    // it is too long and rejects it without this thread copying all of it.
    const std::size_t limit = link.hub->config_.max_message_bytes + 1;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(message->payloadlen), limit);
    guarded(link.serial, "taking a message", [&] {
        link.hub->listener_.on_message(link.index, which,
                                       std::string(static_cast<const char*>(message->payload), length), message->retain);
    });
}

// Called for each publish; for QoS 1 that is when the broker has acknowledged it. Real ids are
// positive, so an offline_mid of -1 matches none.
void MqttHub::on_publish(mosquitto*, void* data, int mid) {
    Link& link = *static_cast<Link*>(data);
    if (mid == link.offline_mid) link.offline_acked = true;
}

}  // namespace tolv_vda5050
