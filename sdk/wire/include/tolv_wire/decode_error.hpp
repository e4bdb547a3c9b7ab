#pragma once
// The one error that decoding a value throws: the value has the wrong shape.
// It names where in the value the problem is ("params[1].header.id").
#include <stdexcept>
#include <string>

namespace tolv_wire {

class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& reason) : std::runtime_error(reason), reason_(reason) {}

    // Adds the enclosing field or index in front of the path, while the error
    // travels out of nested values.
    void within(const std::string& segment) {
        path_ = path_.empty() || path_[0] == '[' ? segment + path_ : segment + "." + path_;
        full_ = path_ + ": " + reason_;
    }

    const char* what() const noexcept override { return full_.empty() ? reason_.c_str() : full_.c_str(); }

private:
    std::string reason_;
    std::string path_;
    std::string full_;
};

}  // namespace tolv_wire
