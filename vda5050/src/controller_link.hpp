#pragma once
// One vehicle's controller session through the public client library:
// connect and log in, read what the adapter reports, and tell a lost link
// from a refusal. Used from the vehicle's strand only: every call blocks
// until the controller answers or kRequestTimeout passes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "navigation_goal.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace tolv_vda5050 {

// What one read of the controller gives.
struct ControllerView {
    tolv_interface::RunningInfo info{};
    tolv_interface::Pose2d pose{};
    std::vector<tolv_interface::Header> errors;
};

// What the factsheet says about the vehicle. A value the controller gave
// that cannot be used (not a number, not finite, not positive) is replaced
// by the default, and `faults` says which, for the vehicle's errors.
struct VehicleLimits {
    double max_speed = 0;
    double acceleration = 0;
    double radius = 0;
    std::string name;
    std::vector<std::string> faults;
};

class ControllerLink {
public:
    static constexpr int kRequestTimeoutMs = 2000;

    ControllerLink(const VehicleConfig& vehicle, std::function<void(int)> on_event);
    ~ControllerLink();

    // Connects and logs in; false (with the reason in `why`) if it cannot.
    bool open(std::string& why);
    void close();

    // Whether a status or the last read's error code means the link is gone.
    static bool is_link_failure(int status);
    bool last_call_failed_link() const { return is_link_failure(client_->errorCode()); }

    bool read_view(ControllerView& view);
    bool read_nav(tolv_interface::NavInfo& nav);
    bool read_map(MapData& map);
    bool read_limits(VehicleLimits& limits);

    tolv_interface::RpcClient& client() { return *client_; }
    const VehicleConfig& vehicle() const { return vehicle_; }

private:
    bool read_ok() const { return client_->errorCode() == tolv_interface::status::kOk; }

    const VehicleConfig& vehicle_;
    std::unique_ptr<tolv_interface::RpcClient> client_;
};

}  // namespace tolv_vda5050
