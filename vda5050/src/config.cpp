#include "config.hpp"

#include <arpa/inet.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "secrets.hpp"

namespace tolv_vda5050 {
namespace {

using nlohmann::json;

constexpr int kMaxPort = 65535;
constexpr double kMinIntervalS = 0.01;
constexpr double kMaxStateIntervalS = 30.0;  // the longest a state may wait
constexpr std::size_t kMaxWorkers = 256;
constexpr std::size_t kMinMessageBytes = 1024;

// Topic levels and serial numbers: A-Z a-z 0-9 _ . : - only, so that no
// level can hold '/', '+', '#' or '$'.
bool is_topic_level(const std::string& text) {
    // Without this test an empty text would pass the loop and be accepted as a level.
    if (text.empty()) return false;
    for (char c : text) {
        // The ranges are spelt out because std::isalnum() depends on the locale.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// One JSON object being read: every member must be read or is refused as
// unknown, so that a misspelt setting never passes unnoticed.
class Fields {
public:
    // Only a reference to the object is kept, so the parsed document must outlive the Fields.
    Fields(const json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) throw ConfigError(where() + "expected an object");
    }

    // The full path for messages: "url" within "broker" becomes "broker.url", while a member of
    // the root keeps its bare key.
    std::string name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    // Does not mark the key as seen. A member that is only tested with has() is still refused as
    // unknown afterwards.
    bool has(const std::string& key) const { return object_.contains(key); }

    // Marks the key as seen whether or not it is present. The pointer returned leads into the
    // document, and null means absent.
    const json* find(const std::string& key) {
        seen_.insert(key);
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    // A member that is present must be a non-empty string, so with "" as the fallback an empty
    // result tells the caller that the setting was not given. The fallback itself is not checked.
    std::string text(const std::string& key, const std::string& fallback, bool required = false) {
        const json* value = find(key);
        if (value == nullptr) {
            if (required) throw ConfigError(name(key) + ": missing");
            return fallback;
        }
        if (!value->is_string() || value->get<std::string>().empty()) {
            throw ConfigError(name(key) + ": expected a non-empty string");
        }
        return value->get<std::string>();
    }

    double number(const std::string& key, double fallback, double min, double max) {
        const json* value = find(key);
        if (value == nullptr) return fallback;
        if (!value->is_number()) throw ConfigError(name(key) + ": expected a number");
        const double number = value->get<double>();
        // Both limits are allowed values. The fallback returned above does not pass through this
        // test.
        if (number < min || number > max) {
            std::ostringstream range;
            range << name(key) << ": " << number << " is outside " << min << " to " << max;
            throw ConfigError(range.str());
        }
        return number;
    }

    void no_unknown_members() const {
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            if (!seen_.count(it.key())) throw ConfigError(name(it.key()) + ": unknown setting");
        }
    }

private:
    std::string where() const { return path_.empty() ? "" : path_ + ": "; }

    const json& object_;
    std::string path_;
    std::set<std::string> seen_;
};

// Fractions of a millisecond are cut off: 0.0125 s becomes 12 ms. The lower limit of 0.01 s keeps
// a configured interval at 10 ms or more, so it cannot become zero.
std::chrono::milliseconds seconds_setting(Fields& fields, const std::string& key, double fallback_s, double max_s) {
    const double seconds = fields.number(key, fallback_s, kMinIntervalS, max_s);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// "HOST:PORT", "[V6]:PORT"
void parse_host_port(const std::string& text, const std::string& field, std::string& host, int& port) {
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:1883"
    // splits into "[::1]" and "1883".
    const auto colon = text.rfind(':');
    // Refuses a text without a colon, without a host or without a port, so host is not empty when
    // front() and back() are called below.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw ConfigError(field + ": expected HOST:PORT, got '" + text + "'");
    }
    host = text.substr(0, colon);
    // The brackets only set the address apart from the port; "[::1]" is stored as "::1".
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    // The order of the tests matters: std::stoi() runs only on one to five digits, so it can
    // neither throw nor overflow. "99999" gets that far and is then refused as above 65535.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5 ||
        std::stoi(digits) < 1 || std::stoi(digits) > kMaxPort) {
        throw ConfigError(field + ": '" + digits + "' is not a port (1-65535)");
    }
    port = std::stoi(digits);
}

// The controller library connects to addresses only: a host name would be
// refused at every attempt, so it is refused here, where it is seen.
void require_address(const std::string& host, const std::string& field) {
    unsigned char address[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1) return;
    throw ConfigError(field + ": '" + host + "' is no IP address; the controller is reached by its address");
}

// JSON lets an object name a member twice and the parser keeps the last:
// a second `broker` would silently win. The first key given twice, if any.
json parse_without_duplicate_keys(const std::string& text, std::string& duplicate) {
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end && !open_objects.empty()) {
            open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty()) {
            const std::string key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    return json::parse(text, check, false);
}

// A login: "user" with "passwordEnv" (the name of an environment variable),
// or "credentialsFile". A password written into the file is refused.
Login parse_login(const json& value, const std::string& path) {
    Fields fields(value, path);
    // Tested first so that the user reads this explanation and not the plain "unknown setting"
    // that no_unknown_members() would give.
    if (fields.has("password")) {
        throw ConfigError(fields.name("password") +
                          ": passwords are not kept in this file; use passwordEnv or credentialsFile");
    }
    const bool from_file = fields.has("credentialsFile");
    const bool from_env = fields.has("passwordEnv");
    // The two flags are equal when both settings are given and when neither is; both cases are
    // refused.
    if (from_file == from_env) throw ConfigError(path + ": give exactly one of passwordEnv and credentialsFile");
    Login login;
    if (from_file) {
        login = login_from_file(fields.text("credentialsFile", ""), fields.name("credentialsFile"));
        // With a credentials file "user" is optional and, if given, replaces the user that came
        // from the file. With passwordEnv it is required.
        if (fields.has("user")) login.user = fields.text("user", "");
    } else {
        login.user = fields.text("user", "", true);
        login.password = password_from_environment(fields.text("passwordEnv", ""), fields.name("passwordEnv"));
    }
    fields.no_unknown_members();
    return login;
}

// "mqtt://HOST:PORT" or "mqtts://HOST:PORT"; sets `tls` from the scheme.
BrokerNode parse_broker_url(const std::string& url, const std::string& field, bool& tls) {
    const std::string plain = "mqtt://", secure = "mqtts://";
    std::string rest;
    if (url.rfind(plain, 0) == 0) {
        rest = url.substr(plain.size());
        tls = false;
    } else if (url.rfind(secure, 0) == 0) {
        rest = url.substr(secure.size());
        tls = true;
    } else {
        throw ConfigError(field + ": expected mqtt://HOST:PORT or mqtts://HOST:PORT, got '" + url + "'");
    }
    BrokerNode node;
    parse_host_port(rest, field, node.host, node.port);
    return node;
}

// `url` for one broker, or `urls` for the nodes of a cluster, all with the
// same scheme: one caFile serves them all.
void parse_broker_nodes(Fields& fields, BrokerConfig& broker) {
    if (fields.has("url") == fields.has("urls")) throw ConfigError("broker: give exactly one of url and urls");
    if (fields.has("url")) {
        broker.nodes.push_back(parse_broker_url(fields.text("url", ""), "broker.url", broker.tls));
        return;
    }
    const json& urls = *fields.find("urls");
    if (!urls.is_array() || urls.empty()) throw ConfigError("broker.urls: expected a list of one URL or more");
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string field = "broker.urls[" + std::to_string(i) + "]";
        if (!urls[i].is_string()) throw ConfigError(field + ": expected mqtt://HOST:PORT or mqtts://HOST:PORT");
        bool tls = false;
        broker.nodes.push_back(parse_broker_url(urls[i].get<std::string>(), field, tls));
        if (i > 0 && tls != broker.tls) throw ConfigError(field + ": mixes mqtt:// and mqtts:// in one cluster");
        broker.tls = tls;
    }
}

BrokerConfig parse_broker(Fields& root) {
    const json* value = root.find("broker");
    if (value == nullptr) throw ConfigError("broker: missing");
    Fields fields(*value, "broker");
    BrokerConfig broker;
    parse_broker_nodes(fields, broker);
    broker.ca_file = fields.text("caFile", "");
    if (broker.tls && broker.ca_file.empty()) throw ConfigError("broker.caFile: required with mqtts://");
    if (!broker.tls && !broker.ca_file.empty()) throw ConfigError("broker.caFile: only with mqtts://");
    if (const json* login = fields.find("login")) broker.login = parse_login(*login, "broker.login");
    broker.keep_alive_s = static_cast<int>(fields.number("keepAlive", broker.keep_alive_s, 5, 600));
    const std::string server = fields.text("server", "mqtt");
    if (server == "nats") {
        broker.server = BrokerServer::kNats;
    } else if (server != "mqtt") {
        throw ConfigError("broker.server: '" + server + "' is not known; use mqtt or nats");
    }
    const double qos = fields.number("subscriptionQos", broker.subscription_qos, 0, 1);
    if (qos != 0 && qos != 1) throw ConfigError("broker.subscriptionQos: expected 0 or 1");
    broker.subscription_qos = static_cast<int>(qos);
    broker.client_id_prefix = fields.text("clientIdPrefix", broker.client_id_prefix);
    fields.no_unknown_members();
    return broker;
}

ProtocolConfig parse_protocol(Fields& root) {
    const json* value = root.find("protocol");
    if (value == nullptr) throw ConfigError("protocol: missing");
    Fields fields(*value, "protocol");
    ProtocolConfig protocol;
    protocol.interface_name = fields.text("interfaceName", protocol.interface_name);
    protocol.manufacturer = fields.text("manufacturer", "", true);
    protocol.version = fields.text("version", protocol.version);
    fields.no_unknown_members();
    // The checks look at the final values, so the defaults for the interface name and version must
    // pass them too.
    if (!is_topic_level(protocol.interface_name)) {
        throw ConfigError("protocol.interfaceName: only A-Z a-z 0-9 _ . : - are allowed");
    }
    if (!is_topic_level(protocol.manufacturer)) {
        throw ConfigError("protocol.manufacturer: only A-Z a-z 0-9 _ . : - are allowed");
    }
    if (protocol.version != "2.0.0" && protocol.version != "2.1.0") {
        throw ConfigError("protocol.version: '" + protocol.version + "' is not served; use 2.0.0 or 2.1.0");
    }
    return protocol;
}

std::vector<VehicleConfig> parse_vehicles(Fields& root, const std::optional<Login>& default_login) {
    const json* value = root.find("vehicles");
    if (value == nullptr || !value->is_array() || value->empty()) {
        throw ConfigError("vehicles: expected a list of one vehicle or more");
    }
    std::vector<VehicleConfig> vehicles;
    std::set<std::string> serials;
    std::map<std::pair<std::string, int>, std::string> controllers;  // -> the serial number using it
    for (std::size_t i = 0; i < value->size(); ++i) {
        const std::string path = "vehicles[" + std::to_string(i) + "]";
        Fields fields((*value)[i], path);
        VehicleConfig vehicle;
        vehicle.serial_number = fields.text("serialNumber", "", true);
        if (!is_topic_level(vehicle.serial_number)) {
            throw ConfigError(fields.name("serialNumber") + ": only A-Z a-z 0-9 _ . : - are allowed");
        }
        if (!serials.insert(vehicle.serial_number).second) {
            throw ConfigError(fields.name("serialNumber") + ": '" + vehicle.serial_number + "' is listed twice");
        }
        parse_host_port(fields.text("controller", "", true), fields.name("controller"), vehicle.controller_host,
                        vehicle.controller_port);
        require_address(vehicle.controller_host, fields.name("controller"));
        // Two vehicles on one controller would steer the same vehicle.
        const auto [other, unused] =
            controllers.emplace(std::pair{vehicle.controller_host, vehicle.controller_port}, vehicle.serial_number);
        if (other->second != vehicle.serial_number) {
            throw ConfigError(fields.name("controller") + ": the controller of '" + other->second + "' as well");
        }
        if (const json* login = fields.find("login")) {
            vehicle.login = parse_login(*login, fields.name("login"));
        } else if (default_login) {
            vehicle.login = *default_login;
        } else {
            throw ConfigError(fields.name("login") + ": missing, and there is no controllerLogin for all vehicles");
        }
        fields.no_unknown_members();
        vehicles.push_back(std::move(vehicle));
    }
    return vehicles;
}

std::map<std::string, std::string> parse_maps(Fields& root) {
    std::map<std::string, std::string> maps;
    const json* value = root.find("maps");
    if (value == nullptr) return maps;
    if (!value->is_object()) throw ConfigError("maps: expected an object of VDA mapId to controller map id");
    // The keys are map ids chosen by the user, so there are no unknown members to refuse and no
    // Fields is used. Only the values are checked.
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_string() || it->get<std::string>().empty()) {
            throw ConfigError("maps." + it.key() + ": expected the controller's map id (a non-empty string)");
        }
        maps[it.key()] = it->get<std::string>();
    }
    return maps;
}

// Every topic level the broker would refuse, named at once: a plant's list
// of serial numbers is fixed in one pass, not one run per vehicle.
void check_broker_carries(const Config& config) {
    if (config.broker.server != BrokerServer::kNats) return;
    auto refused = [](const std::string& level) { return level.find('.') != std::string::npos; };
    if (refused(config.protocol.interface_name)) {
        throw ConfigError("protocol.interfaceName: a NATS broker (broker.server) refuses '.' in topics");
    }
    if (refused(config.protocol.manufacturer)) {
        throw ConfigError("protocol.manufacturer: a NATS broker (broker.server) refuses '.' in topics");
    }
    std::string serials;
    std::size_t count = 0;
    for (const auto& vehicle : config.vehicles) {
        if (!refused(vehicle.serial_number)) continue;
        serials += (count++ == 0 ? "" : ", ") + vehicle.serial_number;
    }
    if (count > 0) {
        throw ConfigError("vehicles: a NATS broker (broker.server) refuses '.' in topics, so it cannot carry " +
                          std::to_string(count) + (count == 1 ? " serial number: " : " serial numbers: ") + serials);
    }
}

}  // namespace

std::string Config::controller_map(const std::string& vda_map_id) const {
    auto it = maps.find(vda_map_id);
    // A map that is not listed has the same id on both sides, so "maps" needs to name only those
    // that differ.
    return it == maps.end() ? vda_map_id : it->second;
}

std::string Config::vda_map(const std::string& controller_map_id) const {
    // Searches by value, in the order of the VDA ids. If "a" and "b" both stand for controller map
    // "7", the answer for "7" is "a".
    for (const auto& [vda, controller] : maps) {
        if (controller == controller_map_id) return vda;
    }
    return controller_map_id;
}

Config parse_config(const std::string& text) {
    std::string duplicate;
    const json document = parse_without_duplicate_keys(text, duplicate);
    if (document.is_discarded()) throw ConfigError("the file is not valid JSON");
    if (!duplicate.empty()) throw ConfigError(duplicate + ": given twice");
    Fields root(document, "");
    Config config;
    config.broker = parse_broker(root);
    config.protocol = parse_protocol(root);
    if (const json* value = root.find("intervals")) {
        Fields fields(*value, "intervals");
        config.state_interval = seconds_setting(fields, "state", 30.0, kMaxStateIntervalS);
        config.visualization_interval = seconds_setting(fields, "visualization", 1.0, 3600.0);
        config.busy_poll_interval = seconds_setting(fields, "controllerPoll", 1.0, 10.0);
        fields.no_unknown_members();
    }
    config.worker_threads = static_cast<std::size_t>(root.number("workerThreads", 8, 1, kMaxWorkers));
    config.max_message_bytes =
        static_cast<std::size_t>(root.number("maxMessageBytes", 256 * 1024, kMinMessageBytes, 256 * 1024 * 1024));
    config.node_tolerance_m = root.number("nodeTolerance", config.node_tolerance_m, 0.01, 10.0);
    config.maps = parse_maps(root);
    std::optional<Login> default_login;
    if (const json* value = root.find("controllerLogin")) default_login = parse_login(*value, "controllerLogin");
    config.vehicles = parse_vehicles(root, default_login);
    root.no_unknown_members();
    check_broker_carries(config);
    return config;
}

Config load_config(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw ConfigError("cannot read the configuration file " + path);
    std::stringstream text;
    // An empty file leaves the text empty, and parse_config() then refuses it as invalid JSON.
    text << file.rdbuf();
    return parse_config(text.str());
}

}  // namespace tolv_vda5050
