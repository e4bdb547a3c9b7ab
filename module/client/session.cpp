// The session operations keep the SDK's camelCase names. Three parameters are
// deliberately unnamed (positional only): the log callable, the time-out and
// the event object.
#include "client/session.hpp"

#include "client/python_callbacks.hpp"

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::RpcClient;

namespace {

// Hands any Python object to the SDK as its event handler. It is not checked
// for being callable: a failing call is reported on standard error per event.
void setEventHandlerAdapter(RpcClient& client, py::object callable) {
    client.setEventHandler(make_event_handler(std::move(callable)));
}

void set_log_handler(RpcClient& client, PythonLogCallable log) {
    client.setLogHandler(make_log_handler(std::move(log)));
}

}  // namespace

ClientClass register_rpc_client_class(py::module_& m) { return ClientClass(m, "RpcClient"); }

void register_session_operations(ClientClass& cls) {
    cls.def(py::init([] { return new RpcClient(0); }))
        .def("setLogHandler", &set_log_handler)
        .def("connect", &RpcClient::connect, py::arg("ip"), py::arg("port"))
        .def("disconnect", &RpcClient::disconnect)
        .def("hasConnected", &RpcClient::hasConnected)
        .def("login", &RpcClient::login, py::arg("username"), py::arg("password"))
        .def("logout", &RpcClient::logout)
        .def("hasLogined", &RpcClient::hasLogined)
        .def("setRequestTimeout", &RpcClient::setRequestTimeout)
        .def("setEventHandler", &setEventHandlerAdapter)
        .def("setExceptionFree", &RpcClient::setExceptionFree, py::arg("enable"))
        .def("errorCode", &RpcClient::errorCode);
}

}  // namespace tolv_binding
