/*
 * Reports how far each kind of asynchronous command has got. The twelve small records are separate
 * types although their layout is identical, because pybind11 registers a C++ type only once and
 * each has its own Python class. AsyncInterfaceResultStatus holds one of each and is what
 * getAsyncInterfaceResultStatus returns, so a command's progress is found by field and not by
 * searching a list.
 */
#pragma once
// Progress of the controller's asynchronous commands.
#include "tolv_interface/enums.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_interface {

// The binding template takes the addresses of members called header and status, so these names
// must stay the same in all twelve records. Renaming one in a single record stops its registration
// from compiling.
struct SaveMapWorkingStatus { Header header; FeedbackStatus status; };
struct SwitchMapWorkingStatus { Header header; FeedbackStatus status; };
struct ChangeModeWorkingStatus { Header header; FeedbackStatus status; };
struct RelocationWorkingStatus { Header header; FeedbackStatus status; };
struct GetGridMapWorkingStatus { Header header; FeedbackStatus status; };
struct SendGridMapWorkingStatus { Header header; FeedbackStatus status; };
struct GetPngMapWorkingStatus { Header header; FeedbackStatus status; };
struct SendPngMapWorkingStatus { Header header; FeedbackStatus status; };
struct SetPngMapAllInfoWorkingStatus { Header header; FeedbackStatus status; };
struct GetPngMapAllInfoWorkingStatus { Header header; FeedbackStatus status; };
struct SetGridMapAllInfoWorkingStatus { Header header; FeedbackStatus status; };
struct GetGridMapAllInfoWorkingStatus { Header header; FeedbackStatus status; };

// There is one slot per kind of command and no history, so two saveMap commands share
// save_map_status; header is the part of a slot that can identify the command. In a
// value-initialised record every status is NONE and every header has error_code -1. A new kind of
// command needs its own record type, a field here and its registration in the Python module before
// this record's.
struct AsyncInterfaceResultStatus {
    Header header;
    SaveMapWorkingStatus save_map_status;
    SwitchMapWorkingStatus switch_map_status;
    ChangeModeWorkingStatus change_running_mode_status;
    RelocationWorkingStatus relocation_status;
    GetGridMapWorkingStatus get_grid_map_status;
    SendGridMapWorkingStatus send_grid_map_status;
    GetPngMapWorkingStatus get_png_map_status;
    SendPngMapWorkingStatus send_png_map_status;
    SetPngMapAllInfoWorkingStatus set_png_all_status;
    GetPngMapAllInfoWorkingStatus get_png_all_status;
    SetGridMapAllInfoWorkingStatus set_grid_all_status;
    GetGridMapAllInfoWorkingStatus get_grid_all_status;
};

}  // namespace tolv_interface
