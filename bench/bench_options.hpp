#pragma once
// What the native benches share: their --name=value size options and
// environment fallbacks.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

namespace tolv_bench {

// Sets each named size from argv's --name=value flags; throws
// std::invalid_argument for an unknown flag or a value that is not positive.
inline void parse_positive_flags(int argc, char** argv, const std::map<std::string, int64_t*>& flags) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        const auto flag = flags.find(arg.substr(0, equals));
        if (flag == flags.end()) throw std::invalid_argument("unknown option " + arg);
        const int64_t value = equals == std::string::npos ? 0 : std::atoll(arg.c_str() + equals + 1);
        if (value <= 0) throw std::invalid_argument("expected " + flag->first + "=<positive number>");
        *flag->second = value;
    }
}

inline std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// What `parse` returns; a flag it refuses (std::invalid_argument) ends the
// program with the reason and status 2.
template <typename Parse>
auto parsed_or_exit(const char* program, Parse parse) -> decltype(parse()) {
    try {
        return parse();
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\n";
        std::exit(2);
    }
}

}  // namespace tolv_bench
