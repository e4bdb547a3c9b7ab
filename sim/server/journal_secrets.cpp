/*
 * Replaces secret arguments with null in place, found by method name and position in a fixed
 * table, so the array keeps its length and the other arguments their positions.
 */
#include "journal_secrets.hpp"

#include <cstddef>

namespace tolv_sim {

namespace {

struct SecretArgument {
    std::string_view method;
    std::size_t index;
    bool of_the_controller;  // shown with --journal-secrets
};

constexpr SecretArgument kSecretArguments[] = {
    {"login", 1, false},
    {"connectWifi", 1, true},
    {"enableHotspot", 0, true},
};

}  // namespace

void mask_secrets(std::string_view method, nlohmann::json& params, bool show_controller_secrets) {
    if (!params.is_array()) return;
    for (const auto& secret : kSecretArguments) {
        if (secret.method != method || (secret.of_the_controller && show_controller_secrets)) continue;
        // Without the bounds check, indexing past the end would make the JSON array grow.
        if (secret.index < params.size()) params[secret.index] = nullptr;
    }
}

}  // namespace tolv_sim
