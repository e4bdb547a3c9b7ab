#pragma once
// The adapter's configuration, read from one JSON file. Everything is checked
// before anything starts: a bad file is refused with an error that names the
// field (`vehicles[2].controller: ...`), and secrets are never taken from the
// file itself, only from the environment or a credentials file it names.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolv_vda5050 {

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Login {
    std::string user;
    std::string password;
};

struct BrokerNode {
    std::string host;
    int port = 0;
};

// What the broker accepts beyond MQTT 3.1.1: NATS's MQTT gateway refuses
// topic levels that hold a '.' (its subject separator) or a space.
enum class BrokerServer { kMqtt, kNats };

struct BrokerConfig {
    // One broker, or the nodes of a cluster: a connection that is lost or
    // cannot be made goes to the next node, in this order, round and round.
    std::vector<BrokerNode> nodes;
    bool tls = false;
    BrokerServer server = BrokerServer::kMqtt;
    std::string ca_file;  // mqtts only
    Login login;          // user empty: anonymous
    int keep_alive_s = 15;
    // QoS of the order and instantActions subscriptions. 0, as VDA 5050
    // has fleet managers publish them: a clustered broker (NATS) serves a
    // QoS 1 subscription through a replicated stream, whose leader must be
    // re-elected after a node is lost; measured there, 1,000 vehicles took
    // 41 s to be back with QoS 1 and 4.2 s with QoS 0.
    int subscription_qos = 0;
    std::string client_id_prefix = "tolv-vda5050";
};

struct ProtocolConfig {
    std::string interface_name = "uagv";
    std::string manufacturer;
    std::string version = "2.1.0";  // "2.0.0" or "2.1.0"
    std::string major_version() const { return "v" + version.substr(0, version.find('.')); }
};

struct VehicleConfig {
    std::string serial_number;
    std::string controller_host;
    int controller_port = 0;
    Login login;
};

struct Config {
    BrokerConfig broker;
    ProtocolConfig protocol;
    std::chrono::milliseconds state_interval{30000};
    std::chrono::milliseconds visualization_interval{1000};
    // How often a vehicle with an order or a running action reads its
    // controller. Its events (goal started, arrived, failed, paused, ...)
    // bring a read at once; these reads catch what no event shows, such as
    // the vehicle standing still after a cancel. Shorter reads cost the
    // controllers and the workers: at 500 vehicles 0.25 s held up pauses.
    std::chrono::milliseconds busy_poll_interval{1000};
    std::size_t worker_threads = 8;
    std::size_t max_message_bytes = 256 * 1024;
    // How far the vehicle may stand from a node without a deviation of its
    // own and still be on it (m).
    double node_tolerance_m = 0.3;
    // VDA mapId -> controller map id; a mapId not listed is the controller
    // map of the same name.
    std::map<std::string, std::string> maps;
    std::vector<VehicleConfig> vehicles;

    std::string controller_map(const std::string& vda_map_id) const;
    std::string vda_map(const std::string& controller_map_id) const;
};

// Reads and checks the file; ConfigError names the field at fault.
Config load_config(const std::string& path);
// The same, from JSON text (tests, and load_config itself).
Config parse_config(const std::string& text);

}  // namespace tolv_vda5050
