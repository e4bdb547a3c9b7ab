/*
 * Attaches the network, software, firmware and calibration operations to the Python class as
 * direct member pointers, with no adapter in between. The pybind11 STL header supplies the
 * conversions for standard containers; without it, a method that takes or returns one would still
 * compile but raise TypeError when called.
 */
#include "client/network_and_maintenance.hpp"

#include <pybind11/stl.h>

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::TolvInterface;

void register_network_operations(ClientClass& cls) {
    cls.def("get_wifi_list", &TolvInterface::getWifiList)
        .def("connect_wifi", &TolvInterface::connectWifi, py::arg("ssid"), py::arg("password"))
        .def("enable_hotspot", &TolvInterface::enableHotspot, py::arg("password"))
        .def("get_ip_address_list", &TolvInterface::getIpAddressList);
}

// Both chains extend the same class object, because def returns a reference to it. The three
// operations that start or cancel calibration work fall back to the shared stamp 1 header, while
// type must be given in every calibration call.
void register_software_firmware_calibration_operations(ClientClass& cls, const DefaultArguments& defaults) {
    // Software and firmware
    cls.def("update_software", &TolvInterface::updateSoftware, py::arg("upgrade_pack_path"))
        .def("get_software_version_list", &TolvInterface::getSoftwareVersionList)
        .def("switch_software_version", &TolvInterface::switchSoftwareVersion, py::arg("software_version"))
        .def("uninstall_software", &TolvInterface::uninstallSoftware, py::arg("software_version"))
        .def("update_firmware", &TolvInterface::updateFirmware, py::arg("update_firmware"))
        .def("get_update_firmware_process", &TolvInterface::getUpdateFirmwareProcess);
    // Calibration
    cls.def("start_collect_calibration_data", &TolvInterface::startCollectCalibrationData, py::arg("type"),
            py::arg("command_header") = defaults.command_header)
        .def("cancel_collect_calibration_data", &TolvInterface::cancelCollectCalibrationData, py::arg("type"),
             py::arg("command_header") = defaults.command_header)
        .def("start_calibration", &TolvInterface::startCalibration, py::arg("type"),
             py::arg("command_header") = defaults.command_header)
        .def("get_calibration_process_info", &TolvInterface::getCalibrationProcessInfo, py::arg("type"));
}

}  // namespace tolv_binding
