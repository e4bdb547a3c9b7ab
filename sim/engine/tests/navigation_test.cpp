// The vehicle navigating: free goals and path routes arrive within
// tolerance, path routes keep to the stored shapes, obstacle areas are
// avoided or make the goal fail, and pause, resume and cancel do what they
// say.
#include "planning/path_shapes.hpp"
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

double distance_to(const Pose2d& p, double x, double y) { return std::hypot(p.x - x, p.y - y); }

double yaw_error(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * M_PI)); }

NavGoalType station_goal(NavType type, std::vector<std::string> stations) {
    NavGoalType g{};
    g.header = named("goal");
    g.type = type;
    g.stations_id = std::move(stations);
    g.forward_flag = true;
    g.goal_end_rotate = true;
    return g;
}

class Navigating : public SimTest {
protected:
    void SetUp() override { start(room("hall", 12, 8)); }
    // Drives to the end of the navigation, recording the poses passed.
    std::vector<Pose2d> drive(double seconds) {
        std::vector<Pose2d> trace;
        run_until(
            [&] {
                trace.push_back(sim->getAgvCurrentPose());
                return nav_ended();
            },
            seconds);
        return trace;
    }
};

TEST_F(Navigating, FreeGoalsArriveWithinTolerance) {
    struct Case {
        const char* what;
        NavGoalType goal;
        double position_tolerance;
        std::optional<double> yaw;
        double yaw_tolerance;
    };
    NavGoalType adjusted = pose_goal(3.0, 6.0, -1.0);
    adjusted.secondary_adjustment = {true, true, 0.5, 1.0};
    NavGoalType backward = pose_goal(1.0, 1.0, 0.0);
    backward.forward_flag = false;
    NavGoalType slow = pose_goal(10.0, 1.0, 0.0, false);
    slow.max_vel = {0.3, 0.5};
    const std::vector<Case> cases = {
        {"across the room, turned at the end", pose_goal(10.0, 6.0, M_PI / 2), 0.05, M_PI / 2, 0.03},
        {"no end rotation", pose_goal(6.0, 2.0, 2.0, false), 0.05, std::nullopt, 0.0},
        {"secondary adjustment", adjusted, 0.012, -1.0, 0.01},
        {"backward allowed: goal behind", backward, 0.05, 0.0, 0.03},
        {"capped by max_vel", slow, 0.05, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim->setNavGoal(c.goal), status::kOk) << c.what;
        EXPECT_EQ(nav_status(), FeedbackStatus::RUNNING) << c.what;
        double fastest = 0.0;
        ASSERT_TRUE(run_until(
            [&] {
                fastest = std::max(fastest, std::fabs(sim->getRunningInfo().current_speed.v));
                return nav_ended();
            },
            120))
            << c.what;
        EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED) << c.what;
        const Pose2d p = sim->getAgvCurrentPose();
        EXPECT_LT(distance_to(p, c.goal.target_pose.x, c.goal.target_pose.y), c.position_tolerance) << c.what;
        if (c.yaw) {
            EXPECT_LT(yaw_error(p.yaw, *c.yaw), c.yaw_tolerance) << c.what;
        }
        if (c.goal.max_vel.v > 0) {
            EXPECT_LE(fastest, c.goal.max_vel.v + 1e-9) << c.what;
        }
        EXPECT_LE(fastest, sim->getAgvDetails().max_speed + 1e-6) << c.what;
    }
}

TEST_F(Navigating, BackwardDrivingHappensOnlyWhenAllowed) {
    // The goal is straight behind: forward-only turns round, otherwise it reverses.
    for (bool forward_only : {true, false}) {
        run(1.0);  // the vehicle stops before it is relocated
        ASSERT_EQ(sim->relocation({6.0, 4.0, 0.0}, named("r")), status::kOk);
        run(1.5);
        NavGoalType goal = pose_goal(3.0, 4.0, 0.0, false);
        goal.forward_flag = forward_only;
        ASSERT_EQ(sim->setNavGoal(goal), status::kOk);
        double slowest = 0.0;
        ASSERT_TRUE(run_until(
            [&] {
                slowest = std::min(slowest, sim->getRunningInfo().current_speed.v);
                return nav_ended();
            },
            60));
        EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED);
        if (forward_only) EXPECT_GE(slowest, 0.0);
        else EXPECT_LT(slowest, -0.1);
    }
}

TEST_F(Navigating, PathRoutesFollowTheStoredShapesAlongTheShortestWay) {
    // a -> b straight, b -> c along an arc bulging to x = 9, c -> d along a
    // cubic Bezier; a -> d directly is one-way from d to a.
    ASSERT_EQ(sim->addStations({station("a", 2, 2), station("b", 6, 2), station("c", 6, 6, M_PI),
                                station("d", 2, 6, -M_PI / 2)}),
              status::kOk);
    auto one_way = path("da", "d", "a");
    one_way.use_direction = true;
    ASSERT_EQ(sim->generatePaths({path("ab", "a", "b"), path("bc", "b", "c", PathShape::ARC, {{8, 4}}),
                                  path("cd", "c", "d", PathShape::BEZIER, {{5, 7.5f}, {3, 7.5f}}), one_way}),
              status::kOk);
    ASSERT_EQ(sim->relocation({2, 2, 0}, named("r")), status::kOk);
    run(1.5);
    ASSERT_EQ(sim->setNavGoal(station_goal(NavType::PATH_TO_STATION, {"d"})), status::kOk);
    run(1.0);
    EXPECT_EQ(sim->getCurrentPath().header.id, "ab");
    const auto trajectory = sim->getNavInfo().current_trajectory;
    ASSERT_FALSE(trajectory.empty());
    EXPECT_NEAR(trajectory.back().x, 2.0, 1e-3);
    const auto trace = drive(120);
    EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED);
    EXPECT_LT(distance_to(sim->getAgvCurrentPose(), 2, 6), 0.05);
    EXPECT_LT(yaw_error(sim->getAgvCurrentPose().yaw, -M_PI / 2), 0.03);
    // It went round by b and the arc (reaching x = 8), not back along d -> a.
    double max_x = 0, max_y = 0;
    for (const auto& p : trace) {
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    EXPECT_NEAR(max_x, 8.0, 0.15);
    EXPECT_GT(max_y, 6.8);  // the Bezier bulges towards y = 7.5
    EXPECT_EQ(sim->getNavInfo().goal_station.header.id, "d");
    EXPECT_EQ(sim->getNavInfo().nav_type, NavType::PATH_TO_STATION);
    EXPECT_TRUE(sim->getNavInfo().current_trajectory.empty());

    // From d to b the one-way path is allowed.
    ASSERT_EQ(sim->setNavGoal(station_goal(NavType::PATH_TO_STATION, {"b"})), status::kOk);
    run(0.5);
    EXPECT_EQ(sim->getCurrentPath().header.id, "da");
}

TEST_F(Navigating, PathRoutesKeepToTheStoredShapesThroughEveryJunction) {
    // A straight path from a east to the junction j, then a second path on
    // to b that leaves j in another direction; the vehicle drives a -> b at
    // full speed and never strays from the two shapes, corner included.
    struct Case {
        const char* what;
        Point2d b;
        PathShape shape;
        std::vector<Point2d> control;
    };
    const std::vector<Case> cases = {
        {"bend of 15 degrees", {9.86f, 4.04f}, PathShape::LINE, {}},
        {"right angle", {6.0f, 6.5f}, PathShape::LINE, {}},
        {"hairpin of 150 degrees", {2.97f, 4.75f}, PathShape::LINE, {}},
        {"Bezier leaving at 135 degrees", {3.0f, 6.0f}, PathShape::BEZIER, {{5.0f, 4.0f}}},
        {"arc of 2 m radius", {6.0f, 7.0f}, PathShape::ARC, {{8.0f, 5.0f}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim->addStations({station("a", 2, 3), station("j", 6, 3), station("b", c.b.x, c.b.y)}), status::kOk)
            << c.what;
        const auto first = path("aj", "a", "j"), second = path("jb", "j", "b", c.shape, c.control);
        ASSERT_EQ(sim->generatePaths({first, second}), status::kOk) << c.what;
        run(0.5);  // the vehicle comes to rest after the previous case
        ASSERT_EQ(sim->relocation({2, 3, 0}, named("r")), status::kOk) << c.what;
        run(1.5);
        ASSERT_EQ(sim->setNavGoal(station_goal(NavType::PATH_TO_STATION, {"b"})), status::kOk) << c.what;
        const auto trace = drive(120);
        EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED) << c.what;
        EXPECT_LT(distance_to(sim->getAgvCurrentPose(), c.b.x, c.b.y), 0.05) << c.what;
        const auto line = sample_path(first, {2, 3}, {6, 3}, 0.01);
        const auto curve = sample_path(second, {6, 3}, {c.b.x, c.b.y}, 0.01);
        double worst = 0.0;
        for (const auto& p : trace)
            worst = std::max(worst, std::min(distance_to_polyline({p.x, p.y}, line), distance_to_polyline({p.x, p.y}, curve)));
        EXPECT_LT(worst, 0.05) << c.what;
    }
}

TEST_F(Navigating, ObstacleAreasAreNeverEntered) {
    // A wall of virtual obstacle across the straight line from (2, 4) to (10, 4).
    const std::vector<Point2d> block = {{5.5f, 2.5f}, {6.5f, 2.5f}, {6.5f, 5.5f}, {5.5f, 5.5f}};
    ASSERT_EQ(sim->addMapVirtualArea(area("block", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::POLYGON, block)),
              status::kOk);
    ASSERT_EQ(sim->relocation({2, 4, 0}, named("r")), status::kOk);
    run(1.5);
    ASSERT_EQ(sim->setNavGoal(pose_goal(10, 4, 0)), status::kOk);
    const auto trace = drive(120);
    EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED);
    // The footprint (a disc of 0.3 m) never overlaps the area.
    for (const auto& p : trace) {
        const double dx = std::max({5.5 - p.x, 0.0, p.x - 6.5}), dy = std::max({2.5 - p.y, 0.0, p.y - 5.5});
        ASSERT_GE(std::hypot(dx, dy), 0.3) << p.x << "," << p.y;
    }

    // Closing the room off completely: the goal fails at once with an error code.
    ASSERT_EQ(sim->addMapVirtualArea(area("wall", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::LINE,
                                          {{7.5f, 0.0f}, {7.5f, 8.0f}}, 0.2)),
              status::kOk);
    EXPECT_EQ(sim->setNavGoal(pose_goal(2, 4, 0)), status::kUnreachable);
    const auto info = sim->getNavInfo();
    EXPECT_EQ(info.status, FeedbackStatus::FAILED);
    EXPECT_EQ(info.header.error_code, 2001);
    EXPECT_EQ(sim->getCurrentErrorCodes().at(0).error_code, 2001);
    EXPECT_NE(sim->errorCodeDecoder(2001).find("unreachable"), std::string::npos);
    EXPECT_TRUE(sim->getRunningInfo().fault_alarm);

    // A stored path across the obstacle is not used.
    ASSERT_EQ(sim->addStations({station("east", 10, 4), station("west", 2, 4)}), status::kOk);
    ASSERT_EQ(sim->generatePath(path("ew", "east", "west")), status::kOk);
    EXPECT_EQ(sim->setNavGoal(station_goal(NavType::PATH_TO_STATION, {"west"})), status::kUnreachable);
}

TEST_F(Navigating, InflateAreasKeepRoutesFurtherFromWalls) {
    // A wall across the room with a 1 m gap: wide enough for the 0.8 m the
    // planner keeps, too narrow once the gap asks for 0.2 m more each side.
    start(room("split", 12, 8, {{5.9, 0, 6.1, 3.5}, {5.9, 4.5, 6.1, 8}}));
    ASSERT_EQ(sim->setNavGoal(pose_goal(10, 4, 0)), status::kOk);
    ASSERT_EQ(sim->cancelNavigation(), status::kOk);
    ASSERT_EQ(sim->addMapVirtualArea(area("gap", MapVirtualAreaType::INFLATE, MapVirtualAreaShape::CIRCLE,
                                          {{6, 4}, {6, 5}}, 0.2)),
              status::kOk);
    EXPECT_EQ(sim->setNavGoal(pose_goal(10, 4, 0)), status::kUnreachable);
}

TEST_F(Navigating, SlowDownAreasCapTheSpeed) {
    ASSERT_EQ(sim->addMapVirtualArea(area("slow", MapVirtualAreaType::SLOW_DOWN, MapVirtualAreaShape::POLYGON,
                                          {{4, 0}, {8, 0}, {8, 8}, {4, 8}}, 0.2)),
              status::kOk);
    ASSERT_EQ(sim->setNavGoal(pose_goal(11, 1, 0, false)), status::kOk);
    double fastest_inside = 0.0;
    run_until(
        [&] {
            const Pose2d p = sim->getAgvCurrentPose();
            if (p.x > 4.5 && p.x < 8) fastest_inside = std::max(fastest_inside, sim->getRunningInfo().current_speed.v);
            return nav_ended();
        },
        120);
    EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED);
    EXPECT_GT(fastest_inside, 0.1);
    EXPECT_LE(fastest_inside, 0.2 + 1e-9);
}

TEST_F(Navigating, PauseHoldsResumeContinuesCancelStops) {
    ASSERT_EQ(sim->setNavGoal(pose_goal(10, 6, 0)), status::kOk);
    run(2.0);
    ASSERT_EQ(sim->pauseAgvSpeed(), status::kOk);
    run(2.0);  // time to brake
    const Pose2d held = sim->getAgvCurrentPose();
    run(2.0);
    EXPECT_EQ(nav_status(), FeedbackStatus::PAUSED);
    EXPECT_TRUE(sim->getRunningInfo().pause);
    EXPECT_LT(distance_to(sim->getAgvCurrentPose(), held.x, held.y), 1e-9);

    ASSERT_EQ(sim->resumeAgvSpeed(), status::kOk);
    run(1.0);
    EXPECT_EQ(nav_status(), FeedbackStatus::RUNNING);
    EXPECT_GT(distance_to(sim->getAgvCurrentPose(), held.x, held.y), 0.1);

    ASSERT_EQ(sim->cancelNavigation(), status::kOk);
    EXPECT_EQ(nav_status(), FeedbackStatus::CANCELED);
    run(3.0);
    const Pose2d stopped = sim->getAgvCurrentPose();
    run(2.0);
    EXPECT_LT(distance_to(sim->getAgvCurrentPose(), stopped.x, stopped.y), 1e-9);
    EXPECT_TRUE(saw_event(event::kNavigationPaused) && saw_event(event::kNavigationResumed) &&
                saw_event(event::kNavigationCanceled));
}

TEST_F(Navigating, GoalsThatCannotBeUsedAreRefused) {
    NavGoalType none = pose_goal(1, 1, 0);
    none.type = NavType::NONE;
    NavGoalType inside_wall = pose_goal(0.02, 4, 0);
    NavGoalType negative_speed = pose_goal(5, 5, 0);
    negative_speed.max_vel = {-1, 0};
    const std::vector<std::pair<NavGoalType, int>> cases = {
        {none, status::kInvalidArgument},
        {station_goal(NavType::FREE_TO_STATION, {}), status::kInvalidArgument},
        {station_goal(NavType::FREE_TO_STATION, {"missing"}), status::kNotFound},
        {station_goal(NavType::PATH_TO_STATION, {"missing"}), status::kNotFound},
        {inside_wall, status::kUnreachable},
        {negative_speed, status::kInvalidArgument},
    };
    for (const auto& [goal, expected] : cases) EXPECT_EQ(sim->setNavGoal(goal), expected);
}

}  // namespace
}  // namespace tolv_sim::testing
