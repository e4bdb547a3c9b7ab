/*
 * Builds the one accepted login in layers, each source overwriting the one before, and checks
 * attempts against the result. User and password are replaced independently, so a file with only a
 * user= line leaves the password as it was.
 */
#include "credentials.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tolv_sim {

namespace {

// Compares in time that depends only on the lengths, never on where the
// first difference is.
bool equal_in_constant_time(const std::string& given, const std::string& expected) {
    // A length mismatch sets a bit that the loop can only add to, never remove. Without it
    // "adminadmin" would match "admin", because the index below wraps around and every character
    // agrees.
    uint8_t difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Wrapping the index keeps reads inside expected when given is longer; the empty case is
        // split off because a modulo by zero is undefined.
        const char reference = expected.empty() ? '\0' : expected[i % expected.size()];
        difference |= static_cast<uint8_t>(given[i] ^ reference);
    }
    return difference == 0;
}

}  // namespace

Credentials Credentials::load(const std::optional<std::string>& file) {
    Credentials credentials;
    if (file) {
        std::ifstream in(*file);
        if (!in) throw std::runtime_error("cannot read the credentials file " + *file);
        std::string line;
        while (std::getline(in, line)) {
            // getline() strips only the newline, so a file with CRLF line ends would otherwise
            // leave a carriage return at the end of the name or password.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            if (line.rfind("user=", 0) == 0) {
                // Everything after the equals sign is kept, spaces included, and a later user=
                // line replaces an earlier one.
                credentials.user_ = line.substr(5);
            } else if (line.rfind("password=", 0) == 0) {
                credentials.password_ = line.substr(9);
            } else {
                // The line itself is not shown: it may hold a secret.
                throw std::runtime_error("the credentials file " + *file +
                                         " has a line that is neither user=... nor password=...");
            }
        }
    }
    if (const char* user = std::getenv("TOLV_SIM_USER")) credentials.user_ = user;
    if (const char* password = std::getenv("TOLV_SIM_PASSWORD")) credentials.password_ = password;
    return credentials;
}

bool Credentials::accepts(const std::string& user, const std::string& password) const {
    // Both comparisons always run.
    const bool user_ok = equal_in_constant_time(user, user_);
    const bool password_ok = equal_in_constant_time(password, password_);
    return user_ok & password_ok;
}

}  // namespace tolv_sim
