// Many clients in one process share the library's threads: one reactor and
// a bounded pool of delivery threads. Each client still gets its own events
// in order, its own answers in time whatever another client's handler does,
// and notices its own dead peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client_fixture.hpp"
#include "delivery_pool.hpp"

namespace client_suite {
namespace {

// The library's own threads, however many clients: the reactor and the
// delivery pool; ThreadSanitizer's runtime may start one more of its own.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRuntimeThreads = 1;
#else
constexpr std::size_t kRuntimeThreads = 0;
#endif
constexpr std::size_t kLibraryThreads = 1 + ti::DeliveryPool::kMaxThreads;
// docs/protocol.md, "Liveness": a peer silent this long is given up.
constexpr auto kHeartbeatTimeout = 5s;
// How late after kHeartbeatTimeout a client may notice: the heartbeat's tick
// and the event's delivery.
constexpr auto kNoticeSlack = 1500ms;
// How long one client's handler sleeps, and how much it may delay others.
constexpr auto kHandlerSleep = 1s;
constexpr auto kMostDelay = 50ms;

// Whole milliseconds, for readable failure messages.
long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Clients, each with a record of what its handlers receive.
struct Fleet {
    explicit Fleet(std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            clients.push_back(std::make_unique<ti::RpcClient>(0));
            received.push_back(std::make_unique<Received>());
            received.back()->attach(*clients.back());
        }
    }

    // Declared first: the clients, whose handlers write here, go first.
    std::vector<std::unique_ptr<Received>> received;
    std::vector<std::unique_ptr<ti::RpcClient>> clients;
};

// The log lines `r` received, for a failure's message: they say why a
// connection was lost.
std::string logs_of(Received& r) {
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string text;
    for (const auto& log : r.logs) text += "\n  " + log.text;
    return text;
}

// The codes of `series` that `r` received, in arrival order.
std::vector<int> series_received(Received& r, int first, int count) {
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<int> codes;
    for (int code : r.events) {
        if (code >= first && code < first + count) codes.push_back(code);
    }
    return codes;
}

TEST_F(ClientTest, TwoHundredClientsShareAFewThreadsAndEachGetsItsEventsInOrder) {
    constexpr std::size_t kClients = 200;
    constexpr int kFirst = 10000;
    constexpr int kCount = 300;
    const std::size_t threads_before = threads_of_this_process();
    Fleet fleet(kClients);
    for (auto& client : fleet.clients) connect_and_login(*client);

    sim.post("/emit/event", {{"code", kFirst}, {"count", kCount}});
    // Calls are answered while the events flow.
    for (std::size_t i = 0; i < kClients; ++i) {
        fleet.clients[i]->getAgvCurrentPose();
        ASSERT_EQ(fleet.clients[i]->errorCode(), status::kOk) << "client " << i << logs_of(*fleet.received[i]);
    }
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i) expected[i] = kFirst + i;
    for (std::size_t i = 0; i < kClients; ++i) {
        Received& r = *fleet.received[i];
        ASSERT_TRUE(r.wait([&](Received& got) { return got.has_event(kFirst + kCount - 1); }, 30s)) << "client " << i;
        ASSERT_EQ(series_received(r, kFirst, kCount), expected) << "client " << i;
    }
    EXPECT_LE(threads_of_this_process(), threads_before + kLibraryThreads + kRuntimeThreads);
}

TEST_F(ClientTest, SleepingHandlerOfOneClientDelaysNeitherCallsNorEventsOfOthers) {
    constexpr std::size_t kOthers = 8;
    constexpr int kWakeSlow = 700;
    constexpr int kProbe = 701;

    ti::RpcClient slow(0);
    connect_and_login(slow);
    auto slept_from = std::make_shared<std::promise<Clock::time_point>>();
    auto sleeping = slept_from->get_future();
    auto first_call = std::make_shared<std::once_flag>();
    slow.setEventHandler([slept_from, first_call](int) {
        std::call_once(*first_call, [&] { slept_from->set_value(Clock::now()); });
        std::this_thread::sleep_for(kHandlerSleep);
    });
    Fleet others(kOthers);
    for (auto& client : others.clients) connect_and_login(*client);

    sim.post("/emit/event", {{"code", kWakeSlow}});
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    const auto sleep_began = sleeping.get();

    for (std::size_t i = 0; i < kOthers; ++i) {
        const auto start = Clock::now();
        others.clients[i]->getAgvCurrentPose();
        EXPECT_EQ(others.clients[i]->errorCode(), status::kOk);
        EXPECT_LT(ms(Clock::now() - start), ms(kMostDelay)) << "call of client " << i;
    }
    const auto emitted = Clock::now();
    sim.post("/emit/event", {{"code", kProbe}});
    for (std::size_t i = 0; i < kOthers; ++i) {
        Received& r = *others.received[i];
        ASSERT_TRUE(r.wait([](Received& got) { return got.has_event(kProbe); })) << "client " << i;
        EXPECT_LT(ms(*r.arrival_of(kProbe) - emitted), ms(kMostDelay)) << "event of client " << i;
    }
    // All of it measured while the slow handler still slept.
    EXPECT_LT(ms(Clock::now() - sleep_began), ms(kHandlerSleep));
}

TEST_F(ClientTest, ClientDestroyedInsideItsOwnHandlerLeavesDeliveryToOthersRunning) {
    constexpr int kDestroy = 800;
    constexpr int kAfter = 801;
    auto doomed = std::make_shared<std::unique_ptr<ti::RpcClient>>(std::make_unique<ti::RpcClient>(0));
    auto destroyed = std::make_shared<std::promise<void>>();
    auto done = destroyed->get_future();
    connect_and_login(**doomed);
    // The handler owns the last reference to its client's holder and
    // destroys the client from inside the call.
    (*doomed)->setEventHandler([doomed, destroyed](int code) {
        if (code != kDestroy || !*doomed) return;
        doomed->reset();
        destroyed->set_value();
    });
    Received received;
    received.attach(client);
    connect_and_login(client);

    sim.post("/emit/event", {{"code", kDestroy}});
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    sim.post("/emit/event", {{"code", kAfter}});
    EXPECT_TRUE(received.wait([](Received& r) { return r.has_event(kAfter); }));
    client.getAgvCurrentPose();
    EXPECT_EQ(client.errorCode(), status::kOk);
    // The destroyed client's connection has been closed.
    const auto deadline = Clock::now() + 5s;
    while (sim.get("/clients").size() != 1 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.get("/clients").size(), 1u);
}

// In a child made by fork(): 0 when a client opened there gets an event.
int child_client_gets_an_event(SimProcess& sim, int code) {
    try {
        Received received;
        ti::RpcClient client(0);
        received.attach(client);
        if (client.connect("127.0.0.1", sim.port()) != status::kOk || client.login(kUser, kPassword) != status::kOk) {
            return 1;
        }
        sim.post("/emit/event", {{"code", code}});
        return received.wait([code](Received& r) { return r.has_event(code); }, 5s) ? 0 : 2;
    } catch (const std::exception&) {
        return 3;
    }
}

// The exit status of a child, which must end within 20 s (it is killed
// then); nullopt when it hung or did not exit.
std::optional<int> exit_status_of(pid_t child) {
    int child_status = 0;
    const auto deadline = Clock::now() + 20s;
    bool ended = false;
    while (!(ended = ::waitpid(child, &child_status, WNOHANG) == child) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &child_status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(child_status)) return std::nullopt;
    return WEXITSTATUS(child_status);
}

TEST_F(ClientTest, ClientOpenedInAForkedChildIsServedThere) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a child that starts threads after a multi-threaded fork";
#endif
    constexpr int kChildEvent = 900;
    // The library's threads run in the parent when it forks.
    connect_and_login(client);
    client.getAgvCurrentPose();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(child_client_gets_an_event(sim, kChildEvent));
    EXPECT_EQ(exit_status_of(child), 0) << "the child hung, or its client was not served";
    client.getAgvCurrentPose();  // the parent's client goes on
    EXPECT_EQ(client.errorCode(), status::kOk);
}

// In the child, the inherited client is not connected, and disconnecting it
// leaves the parent's connection (the same socket) as it is.
TEST_F(ClientTest, ClientInheritedByAForkedChildLeavesTheParentsConnectionAlone) {
    connect_and_login(client);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        client.getAgvCurrentPose();
        const bool not_connected = client.errorCode() == status::kNotConnected && !client.hasConnected() &&
                                   !client.hasLogined() && client.cancelNavigation() == status::kNotConnected;
        client.disconnect();
        ::_exit(not_connected ? 0 : 1);
    }
    EXPECT_EQ(exit_status_of(child), 0) << "the child hung, or its inherited client seemed connected";
    client.getAgvCurrentPose();
    EXPECT_EQ(client.errorCode(), status::kOk);
    EXPECT_TRUE(client.hasLogined());
}

// A peer that stops answering: a listener that never accepts. The kernel
// completes the connections and takes what clients send; nothing ever answers.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, kBacklog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    int port() const { return port_; }

private:
    static constexpr int kBacklog = 64;
    int fd_;
    int port_ = 0;
};

TEST_F(ClientTest, SilentPeerIsNoticedByEachClientOnItsOwnClock) {
    constexpr std::size_t kSilent = 6;
    constexpr std::size_t kLive = 4;
    // Connections to the silent peer are spread out, so that each must be
    // given up on its own schedule.
    constexpr auto kSpread = 300ms;
    SilentPeer peer;
    Fleet live(kLive);
    for (auto& client : live.clients) connect_and_login(*client);

    Fleet silent(kSilent);
    std::vector<Clock::time_point> connected;
    for (auto& client : silent.clients) {
        connected.push_back(Clock::now());
        ASSERT_EQ(client->connect("127.0.0.1", peer.port()), status::kOk);
        std::this_thread::sleep_for(kSpread);
    }
    for (std::size_t i = 0; i < kSilent; ++i) {
        Received& r = *silent.received[i];
        ASSERT_TRUE(r.wait([](Received& got) { return got.has_event(ti::event::kConnectionLost); },
                           kHeartbeatTimeout + kNoticeSlack + kSpread * kSilent))
            << "client " << i;
        const auto noticed = *r.arrival_of(ti::event::kConnectionLost);
        EXPECT_FALSE(silent.clients[i]->hasConnected());
        // Every client notices within the bound of its own connection, none
        // before its peer has been silent for the whole time-out.
        EXPECT_GE(ms(noticed - connected[i]), ms(kHeartbeatTimeout)) << "client " << i;
        EXPECT_LT(ms(noticed - connected[i]), ms(kHeartbeatTimeout + kNoticeSlack)) << "client " << i;
    }
    for (std::size_t i = 0; i < kLive; ++i) {
        EXPECT_TRUE(live.clients[i]->hasConnected()) << "client " << i;
        live.clients[i]->getAgvCurrentPose();
        EXPECT_EQ(live.clients[i]->errorCode(), status::kOk);
    }
}

}  // namespace
}  // namespace client_suite
