#pragma once
// Small worlds and a controller that records what it reports, for the
// engine's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim::testing {

inline tolv_interface::Header named(const std::string& id, const std::string& map_id = "") {
    tolv_interface::Header h{};
    h.id = id;
    h.map_id = map_id;
    h.error_code = -1;
    return h;
}

// A walled room: width x height metres at 5 cm, origin (0, 0), a one-cell
// wall around the edge; `blocks` adds rectangles of wall (x0, y0, x1, y1).
inline tolv_interface::MapInfo room(const std::string& id, double width, double height,
                    const std::vector<std::array<double, 4>>& blocks = {}) {
    tolv_interface::MapInfo m{};
    m.header = named(id, id);
    m.resolution = 0.05;
    // Rounded, not cut off: 0.05 has no exact binary form, so a quotient may land just below the
    // whole number and truncation would lose a column.
    m.width = static_cast<uint32_t>(std::lround(width / m.resolution));
    m.height = static_cast<uint32_t>(std::lround(height / m.resolution));
    m.origin = {0.0, 0.0, 0.0};
    m.format = tolv_interface::MapFormat::OCCUPANCY_GRID;
    // Widened before multiplying, so that the product is not computed in 32 bits.
    m.data.assign(size_t(m.width) * m.height, 0);
    for (uint32_t r = 0; r < m.height; ++r)
        for (uint32_t c = 0; c < m.width; ++c) {
            // A cell is judged by its centre, 0.025 m for the first and 0.075 m for the second. A
            // block narrower than a cell can fall between two centres and leave no wall at all.
            const double x = (c + 0.5) * m.resolution, y = (r + 0.5) * m.resolution;
            bool wall = r == 0 || c == 0 || r + 1 == m.height || c + 1 == m.width;
            for (const auto& b : blocks) wall |= x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3];
            // Rows are stored one after another from y = 0 upwards. In a room 6 m wide, 120 cells,
            // the first cell of row 1 has index 120.
            if (wall) m.data[size_t(r) * m.width + c] = 100;
        }
    return m;
}

inline tolv_interface::StationMark station(const std::string& id, double x, double y, double yaw = 0.0,
                           const std::string& type = "") {
    tolv_interface::StationMark s{};
    s.header = named(id);
    s.type = type;
    s.pose = {x, y, yaw};
    return s;
}

inline tolv_interface::PathStation path(const std::string& id, const std::string& from, const std::string& to,
                        tolv_interface::PathShape shape = tolv_interface::PathShape::LINE, std::vector<tolv_interface::Point2d> control = {}) {
    tolv_interface::PathStation p{};
    p.header = named(id);
    p.shape = shape;
    p.start_station_id = from;
    p.end_station_id = to;
    p.control_points = std::move(control);
    return p;
}

inline tolv_interface::MapVirtualArea area(const std::string& id, tolv_interface::MapVirtualAreaType type, tolv_interface::MapVirtualAreaShape shape,
                           std::vector<tolv_interface::Point2d> vertex, double width_speed = 0.0) {
    tolv_interface::MapVirtualArea a{};
    a.header = named(id);
    a.type = type;
    a.shape = shape;
    a.vertex = std::move(vertex);
    a.width_speed = width_speed;
    return a;
}

inline tolv_interface::NavGoalType pose_goal(double x, double y, double yaw, bool end_rotate = true) {
    tolv_interface::NavGoalType g{};
    g.header = named("goal");
    g.type = tolv_interface::NavType::FREE_TO_POSE;
    g.target_pose = {x, y, yaw};
    g.forward_flag = true;
    g.goal_end_rotate = end_rotate;
    return g;
}

// Along the stored paths to a station, forward, turned to its yaw at the end.
inline tolv_interface::NavGoalType path_goal(const std::string& station) {
    tolv_interface::NavGoalType g{};
    g.header = named(station);
    g.type = tolv_interface::NavType::PATH_TO_STATION;
    g.stations_id = {station};
    g.forward_flag = true;
    g.goal_end_rotate = true;
    return g;
}

// A controller with a sink that keeps every event and log line.
class SimTest : public ::testing::Test {
protected:
    ControllerOptions options() {
        ControllerOptions o;
        o.start_pose = tolv_interface::Pose2d{1.0, 1.0, 0.0};
        return o;
    }
    void make_controller(ControllerOptions o) {
        // An earlier controller is replaced, but `events` and `logs` are not cleared, so they may
        // still hold what that one reported.
        sim = std::make_unique<Controller>(
            std::move(o),
            ControllerSinks{[this](int e) { events.push_back(e); },
                            [this](int, const std::string&, int, const std::string& text) { logs.push_back(text); }});
    }
    // A controller in the given room, which is its current map.
    void start(const tolv_interface::MapInfo& map) {
        make_controller(options());
        // A failed ASSERT leaves only this helper. When SetUp calls it, gtest then skips the test
        // body; a test that calls it directly would go on.
        ASSERT_EQ(sim->sendGridMapToAgv(map), tolv_interface::status::kOk);
    }
    // Steps at 50 ms until `done` or `seconds` of simulated time passed.
    bool run_until(const std::function<bool()>& done, double seconds) {
        for (double t = 0.0; t < seconds; t += 0.05) {
            if (done()) return true;
            sim->step(0.05);
        }
        // Checked once more because the last step may be the one that brings the condition about.
        return done();
    }
    // The condition never holds, so the full time is stepped through; 1.0 s makes 20 steps.
    void run(double seconds) { run_until([] { return false; }, seconds); }
    tolv_interface::FeedbackStatus nav_status() { return sim->getNavInfo().status; }
    bool nav_ended() {
        const auto s = nav_status();
        return s == tolv_interface::FeedbackStatus::FINISHED || s == tolv_interface::FeedbackStatus::FAILED || s == tolv_interface::FeedbackStatus::CANCELED;
    }
    // Looks through everything since the test began, so it cannot tell which of several actions
    // caused the event.
    bool saw_event(int e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    std::unique_ptr<Controller> sim;
    std::vector<int> events;
    std::vector<std::string> logs;
};

}  // namespace tolv_sim::testing
