#pragma once
// Passwords for the broker and the controllers: from an environment
// variable, or from a credentials file (lines `user=NAME`, `password=SECRET`,
// as tolv-sim's --credentials) that only its owner may read.
#include <string>

#include "config.hpp"

namespace tolv_vda5050 {

// The value of the environment variable `name`; ConfigError naming `field`
// if it is not set.
std::string password_from_environment(const std::string& name, const std::string& field);

// User and password from a credentials file; ConfigError naming `field` if
// the file cannot be read, lacks a password, or others may read it.
Login login_from_file(const std::string& path, const std::string& field);

}  // namespace tolv_vda5050
