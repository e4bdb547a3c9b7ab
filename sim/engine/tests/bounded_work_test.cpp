// What a request may cost: goals, poses, stations, paths and areas far off
// the map are refused before anything is sampled, every curve sampler has a
// cap, and cell lookups stay defined however far or strange the point.
#include <limits>

#include "planning/geometry.hpp"
#include "planning/work_bounds.hpp"
#include "planning/world_model.hpp"
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Coordinates beyond any map's bounds, from just past the limit to the
// largest double.
const std::vector<double> kFarAway = {kMaxCoordinate * 1.01, 2.5e6, 1e12, 1e308, -1e308};

class BoundedWork : public SimTest {};

TEST_F(BoundedWork, FarGoalsAndPosesAreRefusedWithAndWithoutAMap) {
    for (const bool with_map : {true, false}) {
        SCOPED_TRACE(with_map ? "with a map" : "without a map");
        if (with_map) start(room("hall", 6, 4));
        else make_controller(options());
        for (const double far : kFarAway) {
            SCOPED_TRACE(far);
            EXPECT_EQ(sim->setNavGoal(pose_goal(far, 1, 0)), status::kInvalidArgument);
            EXPECT_EQ(sim->setNavGoal(pose_goal(1, far, 0)), status::kInvalidArgument);
            EXPECT_EQ(sim->relocation({far, far, 0}, named("r")), status::kInvalidArgument);
        }
        EXPECT_EQ(sim->getNavInfo().status, FeedbackStatus::NONE);
        EXPECT_EQ(sim->getAgvCurrentPose().x, 1.0);
        // Off the grid but within its margin: still planned as before.
        EXPECT_EQ(sim->setNavGoal(pose_goal(3, 2, 0)), status::kOk);
    }
    // The margin is measured from the map's edge.
    EXPECT_EQ(sim->setNavGoal(pose_goal(6 + kOffMapMargin + 1, 2, 0)), status::kOk);  // no map now: only the limit
    start(room("hall", 6, 4));
    EXPECT_EQ(sim->setNavGoal(pose_goal(6 + kOffMapMargin + 1, 2, 0)), status::kInvalidArgument);
}

TEST_F(BoundedWork, FarObjectsAreRefusedAndNothingIsAdded) {
    start(room("hall", 6, 4));
    ASSERT_EQ(sim->addStations({station("a", 1, 1), station("b", 5, 3)}), status::kOk);
    for (const double far : kFarAway) {
        SCOPED_TRACE(far);
        const float f = static_cast<float>(far);  // areas and paths carry single precision
        EXPECT_EQ(sim->addStation(station("far", far, 1)), status::kInvalidArgument);
        EXPECT_EQ(sim->generatePath(path("p", "a", "b", PathShape::BEZIER, {{f, 1}})), status::kInvalidArgument);
        EXPECT_EQ(sim->addMapVirtualArea(area("v", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::CIRCLE,
                                              {{1, 1}, {f, 1}})),
                  status::kInvalidArgument);
    }
    // An arc of 100 km radius through points far off the map.
    EXPECT_EQ(sim->addMapVirtualArea(area("arc", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::ARC,
                                          {{0, 0}, {1e5f, 1e5f}, {2e5f, 0}})),
              status::kInvalidArgument);
    EXPECT_EQ(sim->getAllStations().size(), 2u);
    EXPECT_TRUE(sim->getAllPaths().empty());
    EXPECT_TRUE(sim->getAllMapVirtualArea().empty());
}

TEST_F(BoundedWork, AHugeArcWithinTheBoundsIsBuiltInBoundedPieces) {
    // Nearly collinear points whose middle one is not between the others:
    // the arc runs the long way round a circle of hundreds of kilometres.
    start(room("hall", 6, 4));
    const auto huge = area("arc", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::ARC, {{1, 2}, {900, 2.001f}, {3, 2}});
    ASSERT_EQ(sim->addMapVirtualArea(huge), status::kOk);
    const AreaRegion region(huge);
    EXPECT_TRUE(region.contains({1, 2}));
    EXPECT_FALSE(region.contains({2, 2}));  // the gap the long way round leaves
    run(0.2);  // the world with the area is built on the next step
}

TEST(CurveSampling, CountsBeyondTheCapOrNotFiniteGiveNoCurve) {
    struct Case {
        double length;
        bool usable;
    };
    const std::vector<Case> cases = {{0.0, true},   {1.0, true},  {kMaxCurveSegments * 0.05, true},
                                     {kMaxCurveSegments * 0.05 + 1.0, false}, {1e12, false},
                                     {1e308, false}, {kInf, false}, {kNaN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(segment_count(c.length, 0.05).has_value(), c.usable);
        EXPECT_EQ(sample_line({0, 0}, {c.length, 0}, 0.05).empty(), !c.usable);
    }
    EXPECT_TRUE(sample_arc({0, 0}, {1e12, 1}, {2, 0}, 0.05).empty());
    EXPECT_TRUE(sample_bezier({{0, 0}, {1e12, 1e12}, {1, 0}}, 0.05).empty());
    EXPECT_EQ(sample_line({0, 0}, {1, 0}, 0.05).size(), 21u);
}

TEST(CellLookup, AnyPointGivesACellAndFarOnesAreOffTheGrid) {
    MapAllInfo map{};
    map.map = room("hall", 2, 2);
    const WorldModel world(map);
    EXPECT_TRUE(world.inside(world.cell_at({1, 1})));
    for (const Vec2 p : {Vec2{1e308, 1}, Vec2{-1e308, 1}, Vec2{1, kInf}, Vec2{kNaN, kNaN}, Vec2{3e9, -3e9}}) {
        EXPECT_FALSE(world.inside(world.cell_at(p)));
        EXPECT_FALSE(world.occupied(world.cell_at(p)));
        EXPECT_GE(world.wall_distance(p), 0.0);
    }
}

}  // namespace
}  // namespace tolv_sim::testing
