#include "client/python_callbacks.hpp"

#include <cxxabi.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

// CPython 3.6 sets _Py_Finalizing when Py_Finalize begins and never clears
// it. Referenced weakly: later interpreters lack the symbol, and the module
// must still load there far enough to report the version mismatch.
#pragma weak _Py_Finalizing

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::RpcClient;

namespace {

// Once true, a native thread must not take the interpreter lock: CPython 3.6
// hands it over in the middle of finalization (PyEval_AcquireThread does not
// check), and Python code that re-takes it inside a callback ends the thread
// with pthread_exit.
bool interpreter_finalizing() {
    return &_Py_Finalizing != nullptr && __atomic_load_n(&_Py_Finalizing, __ATOMIC_ACQUIRE) != nullptr;
}

void report_callback_failure(const char* description) {
    std::cerr << "Python callback threw an exception: " << description << std::endl << std::flush;
}

// Runs `call` with the interpreter lock held, on whatever thread the SDK
// uses, and reports instead of propagating anything it throws.
void call_python(const std::function<void()>& call) {
    if (interpreter_finalizing()) {
        return;
    }
    py::gil_scoped_acquire* gil = nullptr;
    try {
        gil = new py::gil_scoped_acquire;
        if (!interpreter_finalizing()) {  // it may have begun while this thread waited for the lock
            call();
        }
    } catch (const abi::__forced_unwind&) {
        // CPython is ending this thread during finalization and has already
        // taken back the lock and the thread state: releasing them again through
        // `gil` would abort the process, so it is left alone. The unwinding
        // must go on or the thread would not end.
        throw;
    } catch (const py::error_already_set& error) {
        report_callback_failure(error.what());
    } catch (const std::exception& error) {
        report_callback_failure(error.what());
    } catch (...) {
        report_callback_failure("unknown C++ exception");
    }
    delete gil;
}

// One strong reference to a Python object inside a native handler that the
// SDK copies and destroys on its own threads: each copy takes its own
// reference and each destruction drops one, both with the lock held. During
// finalization nothing touches the interpreter: a copy stays empty (it will
// never be called) and a destroyed reference is left to the interpreter's
// own teardown.
class PythonReference {
public:
    explicit PythonReference(py::object object) : object_(std::move(object)) {}

    PythonReference(const PythonReference& other) {
        if (interpreter_finalizing()) {
            return;
        }
        py::gil_scoped_acquire gil;
        object_ = other.object_;
    }

    PythonReference(PythonReference&&) noexcept = default;
    PythonReference& operator=(const PythonReference&) = delete;
    PythonReference& operator=(PythonReference&&) = delete;

    ~PythonReference() {
        if (!object_) {
            return;
        }
        if (interpreter_finalizing()) {
            object_.release();
            return;
        }
        py::gil_scoped_acquire gil;
        object_ = py::object();
    }

    // Only with the lock held.
    const py::object& get() const { return object_; }

private:
    py::object object_;
};

class EventCallback {
public:
    explicit EventCallback(py::object callable) : callable_(std::move(callable)) {}

    void operator()(int event) const {
        call_python([&] {
            if (callable_.get()) {
                callable_.get()(event);
            }
        });
    }

private:
    PythonReference callable_;
};

// pybind11's converted handler takes the lock in its own copy and destructor,
// without regard to finalization. One instance is therefore shared by all the
// SDK's copies, and the last of them deletes it only while the interpreter
// still runs.
void release_converted_log_handler(const RpcClient::LogHandler* handler) {
    if (!interpreter_finalizing()) {
        delete handler;
    }
}

// With the lock held.
std::string with_replacement_characters(const char* text, size_t size) {
    auto decoded = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "replace"));
    if (!decoded) {
        throw py::error_already_set();
    }
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(decoded.ptr(), &length);
    if (utf8 == nullptr) {
        throw py::error_already_set();
    }
    return std::string(utf8, static_cast<size_t>(length));
}

}  // namespace

RpcClient::EventHandler make_event_handler(py::object callable) { return EventCallback(std::move(callable)); }

RpcClient::LogHandler make_log_handler(RpcClient::LogHandler converted) {
    if (!converted) {
        return converted;
    }
    std::shared_ptr<const RpcClient::LogHandler> shared(new RpcClient::LogHandler(std::move(converted)),
                                                        release_converted_log_handler);
    return [shared](int level, const char* file, int line, const std::string& message) {
        call_python([&] {
            const std::string file_text = file ? with_replacement_characters(file, std::strlen(file)) : std::string();
            (*shared)(level, file ? file_text.c_str() : nullptr, line,
                      with_replacement_characters(message.data(), message.size()));
        });
    };
}

}  // namespace tolv_binding
