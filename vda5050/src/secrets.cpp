/*
 * Fetches passwords from an environment variable or a credentials file, and turns a missing
 * variable, an unreadable or too widely readable file, or an absent password into a ConfigError
 * that names the configuration field.
 */
#include "secrets.hpp"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace tolv_vda5050 {
namespace {

// Group and others may neither read nor write a file that holds a password,
// the rule ssh applies to its keys.
constexpr mode_t kForeignAccess = S_IRWXG | S_IRWXO;

// getline() leaves the '\r' of a CRLF line in place; without this it would become part of the
// password.
std::string trim_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

std::string password_from_environment(const std::string& name, const std::string& field) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) throw ConfigError(field + ": the environment variable " + name + " is not set");
    return value;
}

Login login_from_file(const std::string& path, const std::string& field) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw ConfigError(field + ": cannot read " + path);
    // Mode 0640 leaves 0040 under the mask and is refused; 0600 leaves 0 and passes.
    if ((info.st_mode & kForeignAccess) != 0) {
        throw ConfigError(field + ": " + path + " may be read by other users; allow its owner only (chmod 600)");
    }
    std::ifstream file(path);
    if (!file) throw ConfigError(field + ": cannot read " + path);
    Login login;
    bool has_password = false;
    std::string line;
    while (std::getline(file, line)) {
        line = trim_line_end(line);
        // rfind() from position 0 is a prefix test. Spaces after '=' are kept, and a repeated key
        // takes its last value.
        if (line.rfind("user=", 0) == 0) {
            login.user = line.substr(5);
        } else if (line.rfind("password=", 0) == 0) {
            login.password = line.substr(9);
            has_password = true;
        }
    }
    if (!has_password) throw ConfigError(field + ": " + path + " has no 'password=' line");
    return login;
}

}  // namespace tolv_vda5050
