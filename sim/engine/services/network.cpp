/*
 * Answers Wi-Fi and hotspot requests from a given list of networks and derives the reported
 * addresses from the outcome. connect() and enableHotspot() each set one of two optionals and
 * clear the other, so the two are never set together; addresses() reads both to build its list. A
 * refused request returns before touching either, so the radio stays as it was.
 */
#include "services/network.hpp"

#include <algorithm>

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

namespace status = tolv_interface::status;

namespace {
// Takes as long whatever the first difference, so timing tells nothing.
bool same_secret(const std::string& a, const std::string& b) {
    // Starting from the XOR of the sizes makes different lengths fail even when the extra
    // characters are zero bytes: sizes 1 and 2 give 1 ^ 2 = 3, and the loop can only add bits.
    size_t diff = a.size() ^ b.size();
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    return diff == 0;
}
}  // namespace

std::vector<WifiNetwork> default_wifi_networks() {
    return {{"warehouse-ap", "tolv-warehouse"}, {"office", "tolv-office-2026"}, {"guest", ""}};
}

std::vector<std::string> Network::ssids() const {
    std::vector<std::string> list;
    for (const auto& n : networks_) list.push_back(n.ssid);
    return list;
}

int Network::connect(const std::string& ssid, const std::string& password) {
    for (const auto& n : networks_) {
        // The first entry with this SSID decides; a later duplicate is not tried, even after a
        // wrong password.
        if (n.ssid != ssid) continue;
        if (!same_secret(password, n.password)) {
            SIM_LOG(reporter_, LogLevel::kWarning, "Wi-Fi '" + ssid + "' refused the password");
            return status::kWrongPassword;
        }
        joined_ = ssid;
        hotspot_key_.reset();
        SIM_LOG(reporter_, LogLevel::kInfo, "joined Wi-Fi '" + ssid + "'");
        return status::kOk;
    }
    return status::kNotFound;
}

int Network::enableHotspot(const std::string& password) {
    if (password.size() < 8 || password.size() > 63) return status::kInvalidArgument;
    for (unsigned char c : password)
        if (c < 0x20 || c > 0x7e) return status::kInvalidArgument;
    hotspot_key_ = password;
    joined_.reset();
    SIM_LOG(reporter_, LogLevel::kInfo, "hotspot enabled");
    return status::kOk;
}

std::vector<tolv_interface::IpAddressInfo> Network::addresses() const {
    std::vector<tolv_interface::IpAddressInfo> list;
    list.push_back({"Wired connection 1", "ethernet", "eth0", "192.168.10.10/24", "192.168.10.1", "manual",
                    "192.168.10.1", "fe80::10/64", ""});
    // This entry and the hotspot's both use wlan0, which works because at most one of them is
    // listed.
    if (joined_)
        list.push_back({*joined_, "wifi", "wlan0", "192.168.20.57/24", "192.168.20.1", "auto", "192.168.20.1",
                        "fe80::57/64", ""});
    if (hotspot_key_)
        list.push_back({"Hotspot", "wifi", "wlan0", "10.42.0.1/24", "", "shared", "", "fe80::1/64", ""});
    return list;
}

}  // namespace tolv_sim
