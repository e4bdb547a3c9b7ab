#include "data_model/maps.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "exposure.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_binding {
namespace {

using MapCellVector = decltype(tolv_interface::MapInfo::data);

// The cells of a map on their way in from Python. A grid map holds millions
// of them, so the conversion below is a faster way to the same result as
// pybind11's standard conversion to MapCellVector, and the cells are moved
// into the record rather than copied.
struct IncomingMapCells {
    MapCellVector cells;
};

}  // namespace
}  // namespace tolv_binding

namespace pybind11 {
namespace detail {

// Accepts and refuses exactly what the standard conversion to MapCellVector
// does, under the same signature name ("List[int]"), so the setter's
// documentation and its error messages stay those of a plain field.
//
// Exact lists and tuples are read directly, with ints whose value fits a
// cell taken as they are: the standard rules read such ints without running
// any Python code, so the result is the same. Every other item, and every
// other kind of sequence, goes through the standard conversion itself.
template <>
struct type_caster<tolv_binding::IncomingMapCells> {
    using Cell = tolv_binding::MapCellVector::value_type;
    using StandardConversion = make_caster<tolv_binding::MapCellVector>;
    PYBIND11_TYPE_CASTER(tolv_binding::IncomingMapCells, StandardConversion::name);

    bool load(handle source, bool convert) {
        if (PyList_CheckExact(source.ptr()) || PyTuple_CheckExact(source.ptr())) {
            return load_list_or_tuple(source.ptr(), convert);
        }
        StandardConversion standard;
        if (!standard.load(source, convert)) {
            return false;
        }
        value.cells = cast_op<tolv_binding::MapCellVector&&>(std::move(standard));
        return true;
    }

private:
    bool load_list_or_tuple(PyObject* sequence, bool convert) {
        // Like the standard conversion, reads as many items as the sequence
        // held when it started.
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
        tolv_binding::MapCellVector cells(static_cast<size_t>(size));
        for (Py_ssize_t index = 0; index < size; ++index) {
            // An item's standard conversion may run Python code that shortens the list.
            PyObject* item = index < PySequence_Fast_GET_SIZE(sequence) ? PySequence_Fast_GET_ITEM(sequence, index)
                                                                         : nullptr;
            if (item == nullptr || !take_int_that_fits(item, cells[index])) {
                if (!load_by_standard_rules(sequence, index, item, convert, cells[index])) {
                    return false;
                }
            }
        }
        value.cells = std::move(cells);
        return true;
    }

    // False leaves the item to the standard rules: not an int, or out of range.
    static bool take_int_that_fits(PyObject* item, Cell& cell) {
        if (!PyLong_Check(item)) {
            return false;
        }
        int overflow = 0;
        const long number = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || number < std::numeric_limits<Cell>::min() || number > std::numeric_limits<Cell>::max()) {
            return false;
        }
        cell = static_cast<Cell>(number);
        return true;
    }

    // `item` is a borrowed reference, or null when the list no longer reaches
    // `index`; reading it then raises the IndexError the standard conversion
    // raises.
    static bool load_by_standard_rules(PyObject* sequence, Py_ssize_t index, PyObject* item, bool convert,
                                       Cell& cell) {
        // Held strongly: the conversion may run Python code that drops the list's reference.
        const object owned = item != nullptr ? reinterpret_borrow<object>(item)
                                             : reinterpret_steal<object>(PySequence_GetItem(sequence, index));
        if (!owned) {
            throw error_already_set();
        }
        make_caster<Cell> standard;
        if (!standard.load(owned, convert)) {
            return false;
        }
        cell = cast_op<Cell>(standard);
        return true;
    }
};

}  // namespace detail
}  // namespace pybind11

namespace tolv_binding {

using namespace tolv_interface;

void register_map_info(py::module_& m) {
    auto cls = record_class<MapInfo>(m, "MapInfo");
    cls.def_readwrite("header", &MapInfo::header)
        .def_readwrite("resolution", &MapInfo::resolution)
        .def_readwrite("width", &MapInfo::width)
        .def_readwrite("height", &MapInfo::height)
        .def_readwrite("origin", &MapInfo::origin)
        .def_readwrite("format", &MapInfo::format);
    // As def_readwrite defines it, but with the setter above.
    py::cpp_function getter([](const MapInfo& map) -> const MapCellVector& { return map.data; }, py::is_method(cls));
    py::cpp_function setter([](MapInfo& map, IncomingMapCells incoming) { map.data = std::move(incoming.cells); },
                            py::is_method(cls));
    cls.def_property("data", getter, setter, py::return_value_policy::reference_internal);
}

// Both names are the MapInfo class itself; which encoding a map holds is told
// by its format field.
void register_map_info_aliases(py::module_& m) {
    m.attr("OccupancyGridMap") = m.attr("MapInfo");
    m.attr("Base64PngMap") = m.attr("MapInfo");
}

// Registered before the element types of its lists; their signature lines
// therefore show the native names, while conversion at run time finds them.
void register_map_all_info(py::module_& m) {
    auto cls = record_class<MapAllInfo>(m, "MapAllInfo");
    cls.def_readwrite("map", &MapAllInfo::map);
    def_record_list(cls, "stations", &MapAllInfo::stations);
    def_record_list(cls, "paths", &MapAllInfo::paths);
    def_record_list(cls, "virtual_areas", &MapAllInfo::virtual_areas);
}

void register_station_mark(py::module_& m) {
    record_class<StationMark>(m, "StationMark")
        .def_readwrite("header", &StationMark::header)
        .def_readwrite("type", &StationMark::type)
        .def_readwrite("pose", &StationMark::pose);
}

void register_path_station(py::module_& m) {
    auto cls = record_class<PathStation>(m, "PathStation");
    cls.def_readwrite("header", &PathStation::header)
        .def_readwrite("shape", &PathStation::shape)
        .def_readwrite("use_direction", &PathStation::use_direction)
        .def_readwrite("max_speed", &PathStation::max_speed)
        .def_readwrite("start_station_id", &PathStation::start_station_id)
        .def_readwrite("end_station_id", &PathStation::end_station_id);
    def_record_list(cls, "control_points", &PathStation::control_points);
}

void register_map_virtual_area(py::module_& m) {
    auto cls = record_class<MapVirtualArea>(m, "MapVirtualArea");
    cls.def_readwrite("header", &MapVirtualArea::header)
        .def_readwrite("type", &MapVirtualArea::type)
        .def_readwrite("shape", &MapVirtualArea::shape)
        .def_readwrite("width_speed", &MapVirtualArea::width_speed);
    def_record_list(cls, "vertex", &MapVirtualArea::vertex);
}

}  // namespace tolv_binding
