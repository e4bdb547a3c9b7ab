#include "controller_methods.hpp"

#include <set>
#include <type_traits>

#include "tolv_interface/tolv_interface.hpp"
#include "tolv_operations/operations.hpp"

namespace tolv_sim {
namespace {

// A member function's signature without its class, so that a Controller
// member and the TolvInterface member of the same name can be compared.
template <class Member>
struct member_signature;
template <class Object, class Result, class... Args>
struct member_signature<Result (Object::*)(Args...)> {
    using type = Result(Args...);
};
template <class Member>
using member_signature_t = typename member_signature<Member>::type;

// Every operation the engine answers has exactly the client's signature.
#define TOLV_SIM_CHECK_SIGNATURE(name, result, parameters, arguments, access)                                   \
    static_assert(std::is_same_v<member_signature_t<decltype(&Controller::name)>,                               \
                                 member_signature_t<decltype(&tolv_interface::TolvInterface::name)>>,           \
                  "Controller::" #name " must have the signature of TolvInterface::" #name);
TOLV_ENGINE_OPERATIONS(TOLV_SIM_CHECK_SIGNATURE)
#undef TOLV_SIM_CHECK_SIGNATURE

}  // namespace

const std::map<std::string, ControllerMethod, std::less<>>& controller_methods() {
#define TOLV_SIM_METHOD(name, result, parameters, arguments, access) {#name, tolv_wire::bind_method(&Controller::name)},
    static const std::map<std::string, ControllerMethod, std::less<>> methods = [] {
        std::map<std::string, ControllerMethod, std::less<>> table{TOLV_ENGINE_OPERATIONS(TOLV_SIM_METHOD)};
        // Map transfers without copying the map: the answer refers to the
        // stored map's cells, a received map moves into the store.
        table.at("getGridMapFromAgv") = tolv_wire::bind_method(&Controller::share_grid_map);
        table.at("getGridMapAllInfo") = tolv_wire::bind_method(&Controller::share_grid_map_all_info);
        table.at("sendGridMapToAgv") = tolv_wire::bind_method(&Controller::take_grid_map);
        table.at("setGridMapAllInfo") = tolv_wire::bind_method(&Controller::take_grid_map_all_info);
        return table;
    }();
#undef TOLV_SIM_METHOD
    return methods;
}

bool needs_priority(std::string_view method) {
#define TOLV_SIM_PRIORITY(name, result, parameters, arguments, access) \
    if (tolv_wire::OperationAccess::access == tolv_wire::OperationAccess::kNeedsPriority) names.insert(#name);
    static const std::set<std::string, std::less<>> commands = [] {
        std::set<std::string, std::less<>> names;
        TOLV_OPERATIONS(TOLV_SIM_PRIORITY)
        return names;
    }();
#undef TOLV_SIM_PRIORITY
    return commands.count(method) != 0;
}

bool is_quick_read(std::string_view method) {
// Names the operation through its member, so that a name that is not one
// does not compile.
#define TOLV_SIM_QUICK(name) (static_cast<void>(&Controller::name), #name)
    static const std::set<std::string, std::less<>> quick{
        TOLV_SIM_QUICK(getAgvDetails),          TOLV_SIM_QUICK(getRunningInfo),
        TOLV_SIM_QUICK(getAgvCurrentPose),      TOLV_SIM_QUICK(getAsyncInterfaceResultStatus),
        TOLV_SIM_QUICK(getScriptStatus),        TOLV_SIM_QUICK(errorCodeDecoder),
        TOLV_SIM_QUICK(getCurrentErrorCodes),   TOLV_SIM_QUICK(getCurrentMapHeader),
        TOLV_SIM_QUICK(getNavInfo),             TOLV_SIM_QUICK(getLeaveBoardTargetStation),
        TOLV_SIM_QUICK(getUpdateFirmwareProcess),
        // Shared, not copied, and sent from where they are stored.
        TOLV_SIM_QUICK(getGridMapFromAgv),      TOLV_SIM_QUICK(getGridMapAllInfo),
    };
#undef TOLV_SIM_QUICK
    return quick.count(method) != 0;
}

}  // namespace tolv_sim
