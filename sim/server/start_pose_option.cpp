/*
 * Parses start poses strictly, from one text or from a file whose lines go through the same
 * parser, so both follow the same rules.
 */
#include "start_pose_option.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tolv_sim {

namespace {

constexpr int kPoseValues = 3;
constexpr char kCommentMark = '#';
// The carriage return is what getline() leaves at the end of a line in a CRLF file.
const char* const kBlanks = " \t\r";

}  // namespace

tolv_interface::Pose2d parse_start_pose(const std::string& text) {
    double values[kPoseValues];
    const char* cursor = text.c_str();
    for (int i = 0; i < kPoseValues; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(cursor, &end);
        const char expected_separator = i + 1 < kPoseValues ? ',' : '\0';
        // strtod() skips blanks before a number but not after it: "1, 2, 3" parses and "1 ,2,3"
        // does not. It also accepts "nan" and "inf", which isfinite() refuses.
        if (end == cursor || *end != expected_separator || !std::isfinite(values[i])) {
            throw std::invalid_argument("start pose '" + text + "': expected X,Y,THETA, three finite numbers");
        }
        cursor = end + 1;
    }
    return {values[0], values[1], values[2]};
}

std::vector<tolv_interface::Pose2d> read_start_poses(const std::string& file, std::size_t count) {
    std::ifstream input(file);
    if (!input) throw std::runtime_error("cannot read the start poses file " + file);
    std::vector<tolv_interface::Pose2d> poses;
    std::string line;
    // Reading stops at the last pose needed, so later lines are not checked. Skipped lines still
    // advance the number, which keeps error messages true to the file.
    for (std::size_t number = 1; poses.size() < count && std::getline(input, line); ++number) {
        const auto first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos || line[first] == kCommentMark) continue;
        const auto last = line.find_last_not_of(kBlanks);
        try {
            poses.push_back(parse_start_pose(line.substr(first, last - first + 1)));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(file + " line " + std::to_string(number) + ": " + e.what());
        }
    }
    if (poses.size() < count) {
        throw std::runtime_error("the start poses file " + file + " has " + std::to_string(poses.size()) +
                                 " pose(s) for " + std::to_string(count) + " vehicles");
    }
    return poses;
}

}  // namespace tolv_sim
