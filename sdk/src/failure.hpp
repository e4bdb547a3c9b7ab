#pragma once
// What a status code means, and the exception that exception mode throws
// for it (setExceptionFree(false)):
//   kInvalidArgument, kMessageTooLarge   -> std::invalid_argument, std::length_error
//                                           (Python: ValueError)
//   kNotFound                            -> std::out_of_range (Python: IndexError)
//   every other failure                  -> std::runtime_error (Python: RuntimeError)
// The message reads "<operation>: <meaning> (status <code>)[: <controller's text>]".
#include <string>

namespace tolv_interface {

// A short English description of a status code of codes.hpp.
const char* status_meaning(int status);

[[noreturn]] void throw_for_status(int status, const std::string& operation, const std::string& detail);

}  // namespace tolv_interface
