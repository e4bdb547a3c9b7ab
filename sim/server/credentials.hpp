#pragma once
// The one user name and password that tolv-sim accepts at login.
//
// Taken, in this order of preference, from the environment variables
// TOLV_SIM_USER and TOLV_SIM_PASSWORD, from a credentials file (lines
// "user=NAME" and "password=SECRET"), or the development default
// admin / admin. They are never logged or echoed.
#include <optional>
#include <string>

namespace tolv_sim {

class Credentials {
public:
    static constexpr const char* kDefaultUser = "admin";
    static constexpr const char* kDefaultPassword = "admin";

    // Reads the file (if a path is given) and then the environment. Throws
    // std::runtime_error if the file cannot be read or has an unknown line.
    static Credentials load(const std::optional<std::string>& file);

    // Constant-time in the content of both secrets, so that the time of a
    // refusal tells nothing about how much of a guess was right.
    bool accepts(const std::string& user, const std::string& password) const;

private:
    std::string user_ = kDefaultUser;
    std::string password_ = kDefaultPassword;
};

}  // namespace tolv_sim
