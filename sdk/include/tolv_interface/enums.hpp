/*
 * Gives names to the integer codes that the records and operations exchange with the controller.
 * The numbers are written out because they are the wire values: new members need new numbers, and
 * renumbering would change the meaning of messages. Scoping lets names such as NONE, LINE and
 * RUNNING recur with different values, and it forces a cast to or from an integer. A cast accepts
 * an int32_t that matches no member, so a switch over a received value needs a path for unknown
 * numbers. Zero is NONE in all of them except ScriptRuntimeState.
 */
#pragma once
// Enumerations of the controller interface. All are scoped with a signed
// 32-bit underlying type, the width the controller uses on the wire.
#include <cstdint>

namespace tolv_interface {

enum class RunningMode : int32_t { NONE = 0, START = 1, MAPPING = 2, NAVIGATE = 3, CHARGING = 4, MAINTAIN = 5, STOP = 6 };

// The ended states are not contiguous: FINISHED, FAILED and CANCELED are 1, 2 and 5, with RUNNING
// (3) and PAUSED (4) between them. Test for the members by name, since a comparison such as status
// < RUNNING would miss CANCELED and include NONE.
enum class FeedbackStatus : int32_t { NONE = 0, FINISHED = 1, FAILED = 2, RUNNING = 3, PAUSED = 4, CANCELED = 5 };

enum class MapFormat : int32_t { NONE = 0, OCCUPANCY_GRID = 1, BASE64_PNG = 2 };

enum class PathShape : int32_t { NONE = 0, LINE = 1, ARC = 2, BEZIER = 3 };

enum class MapVirtualAreaType : int32_t { NONE = 0, OBSTACLE = 1, SLOW_DOWN = 2, INFLATE = 3 };

// LINE and ARC have the same numbers as in PathShape, but 3 is CIRCLE here and BEZIER there.
// Converting between the two through an integer therefore works for the first values and then
// silently changes the shape.
enum class MapVirtualAreaShape : int32_t { NONE = 0, LINE = 1, ARC = 2, CIRCLE = 3, POLYGON = 4 };

enum class NavType : int32_t { NONE = 0, FREE_TO_POSE = 1, FREE_TO_STATION = 2, PATH_TO_STATION = 3 };

enum class AutoChargingType : int32_t {
    NONE = 0,
    LOW_POWER_TO_BOARD = 1,
    HIGH_POWER_LEAVE_BOARD = 2,
    FORCE_TO_BOARD = 3,
    FORCE_LEAVE_BOARD = 4
};

// NONE (0) is what an unset field holds, while NOT_UPDATE (3) is a deliberate choice. Keep the two
// apart when testing whether a board was left out.
enum class FirmwareUpdateMode : int32_t { NONE = 0, UPDATE = 1, FORCED_UPDATE = 2, NOT_UPDATE = 3 };

enum class CalibrationType : int32_t { NONE = 0, LASER_ODOM = 1 };

// Zero is RUNNING here, so a value-initialised ScriptRuntimeState looks like a running script
// rather than an unknown state. The numbers also differ from FeedbackStatus, where RUNNING is 3
// and PAUSED is 4.
enum class ScriptRuntimeState : int32_t { RUNNING = 0, PAUSED = 1, STOPPED = 2, ABORTING = 3 };

}  // namespace tolv_interface
