#include "client/python_callbacks.hpp"

#include <cxxabi.h>
#include <frameobject.h>

#include <cstring>
#include <functional>
#include <iostream>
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
// would hand it over in the middle of finalization (PyEval_AcquireThread does
// not check).
bool interpreter_finalizing() {
    return &_Py_Finalizing != nullptr && __atomic_load_n(&_Py_Finalizing, __ATOMIC_ACQUIRE) != nullptr;
}

// Before Python 3.7 the interpreter lock is created only when Python starts
// its first thread; until then a native thread waits for it forever. Every
// handler makes sure it exists before the SDK can call it.
void create_interpreter_lock() { PyEval_InitThreads(); }

void report_callback_failure(const std::string& description) {
    std::cerr << "Python callback threw an exception: " << description << std::endl << std::flush;
}

// `text`, a str, as UTF-8 with backslash escapes for what UTF-8 cannot hold
// (lone surrogates). Null `text` means that making it raised; that error is
// dropped.
std::string utf8_of(PyObject* text) {
    PyObject* encoded = text ? PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace") : nullptr;
    if (encoded == nullptr) {
        PyErr_Clear();
        return "<text unavailable>";
    }
    std::string result(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return result;
}

std::string str_of(PyObject* object) {
    PyObject* text = PyObject_Str(object);
    std::string result = utf8_of(text);
    Py_XDECREF(text);
    return result;
}

// "Type: message", then the traceback's frames, outermost first.
std::string describe_python_error(PyObject* type, PyObject* value, PyObject* traceback) {
    std::string description = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    const std::string message = value ? str_of(value) : std::string();
    if (!message.empty()) {
        description += ": " + message;
    }
    if (traceback != nullptr) {
        description += "\n\nAt:";
    }
    for (auto* entry = reinterpret_cast<PyTracebackObject*>(traceback); entry != nullptr; entry = entry->tb_next) {
        const PyCodeObject* code = entry->tb_frame->f_code;
        description += "\n  " + utf8_of(code->co_filename) + "(" + std::to_string(entry->tb_lineno) +
                       "): " + utf8_of(code->co_name);
    }
    return description;
}

// Reports and clears the Python error that a callable left set.
//
// Built on the raw C API and never inside a noexcept frame: str() of the
// exception runs Python code, and if finalization begins meanwhile CPython
// ends this thread with pthread_exit; the forced unwinding that follows
// aborts the process if it meets a noexcept frame (pybind11's
// error_already_set::what() and its deleter are such frames). For the same
// reason the references stay raw and are leaked if the thread is ended.
// Once finalization has begun, no Python code runs here at all: only the
// exception's type is named, and its references are left to the
// interpreter's teardown.
void report_python_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (interpreter_finalizing()) {
        report_callback_failure(std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) +
                                " (not described: the interpreter is exiting)");
        return;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    report_callback_failure(describe_python_error(type, value, traceback));
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

// Runs `call` with the interpreter lock held, on whatever thread the SDK
// uses, and reports instead of propagating what it raises or throws. `call`
// returns false when it left a Python error set.
//
// A callback still running when finalization begins is ended by CPython with
// pthread_exit as soon as its Python code takes the lock again, which unwinds
// this thread's C++ frames. Nothing on them may then release Python objects
// (the lock is gone), so `call` must hold only raw references while Python
// code runs, and the lock itself is deliberately not given back.
void call_python(const std::function<bool()>& call) {
    if (interpreter_finalizing()) {
        return;
    }
    py::gil_scoped_acquire* gil = nullptr;
    try {
        gil = new py::gil_scoped_acquire;
        // Finalization may have begun while this thread waited for the lock.
        if (!interpreter_finalizing() && !call()) {
            report_python_error();
        }
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being ended; swallowing this would abort the process
    } catch (const std::exception& error) {
        report_callback_failure(error.what());
    } catch (...) {
        report_callback_failure("unknown C++ exception");
    }
    delete gil;
}

// Calls `callable` with `arguments`, a new tuple reference (null when building
// it failed, with the Python error set). Raw references only: see
// call_python. False when a Python error is left set.
bool call_with_arguments(PyObject* callable, PyObject* arguments) {
    if (arguments == nullptr) {
        return false;
    }
    PyObject* result = PyObject_Call(callable, arguments, nullptr);
    Py_DECREF(arguments);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    return true;
}

// A new reference to `text` decoded as UTF-8, with U+FFFD for invalid bytes.
PyObject* decode_replacing(const char* text, size_t size) {
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "replace");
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

    // Null only for a copy made during finalization.
    PyObject* get() const { return object_.ptr(); }

private:
    py::object object_;
};

class EventCallback {
public:
    explicit EventCallback(py::object callable) : callable_(std::move(callable)) {}

    void operator()(int event) const {
        call_python([&] {
            return callable_.get() == nullptr || call_with_arguments(callable_.get(), Py_BuildValue("(i)", event));
        });
    }

private:
    PythonReference callable_;
};

class LogCallback {
public:
    explicit LogCallback(py::object callable) : callable_(std::move(callable)) {}

    void operator()(int level, const char* file, int line, const std::string& message) const {
        call_python([&] {
            if (callable_.get() == nullptr) {
                return true;
            }
            PyObject* file_text = file ? decode_replacing(file, std::strlen(file)) : py::none().release().ptr();
            PyObject* message_text = decode_replacing(message.data(), message.size());
            PyObject* arguments = file_text && message_text
                                      ? Py_BuildValue("(iOiO)", level, file_text, line, message_text)
                                      : nullptr;
            Py_XDECREF(file_text);
            Py_XDECREF(message_text);
            return call_with_arguments(callable_.get(), arguments);
        });
    }

private:
    PythonReference callable_;
};

}  // namespace

RpcClient::EventHandler make_event_handler(py::object callable) {
    create_interpreter_lock();
    return EventCallback(std::move(callable));
}

RpcClient::LogHandler make_log_handler(PythonLogCallable log) {
    if (log.callable.is_none()) {
        return {};
    }
    create_interpreter_lock();
    return LogCallback(std::move(log.callable));
}

}  // namespace tolv_binding
