#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(pykest_tolv_sdk, m) { (void)m; }
