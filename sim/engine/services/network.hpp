#pragma once
// The controller's simulated network: a wired port, a Wi-Fi radio that
// joins one of the networks around it or serves a hotspot (one at a time),
// and the IP addresses that follow. Passwords are compared, kept in memory
// only and never logged or reported.
#include <optional>
#include <string>
#include <vector>

#include "controller/reporter.hpp"
#include "tolv_interface/device_status.hpp"

namespace tolv_sim {

struct WifiNetwork {
    std::string ssid;
    std::string password;  // empty: an open network
};

// The networks a simulator sees unless its options say otherwise.
std::vector<WifiNetwork> default_wifi_networks();

class Network {
public:
    Network(std::vector<WifiNetwork> networks, Reporter& reporter)
        : networks_(std::move(networks)), reporter_(reporter) {}

    std::vector<std::string> ssids() const;
    // kNotFound for an unknown SSID, kWrongPassword for a wrong password.
    int connect(const std::string& ssid, const std::string& password);
    // WPA2 rule: 8 to 63 printable ASCII characters, else kInvalidArgument.
    int enableHotspot(const std::string& password);
    std::vector<tolv_interface::IpAddressInfo> addresses() const;

private:
    std::vector<WifiNetwork> networks_;
    Reporter& reporter_;
    std::optional<std::string> joined_;       // SSID of the Wi-Fi network joined
    std::optional<std::string> hotspot_key_;  // set while the hotspot is on
};

}  // namespace tolv_sim
