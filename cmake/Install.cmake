# Install rules, in three components:
#   sdk        the C++ package: libtolv_sdk, its headers under
#              include/tolv_interface/ and a package configuration, so that a
#              program can find_package(tolv_sdk) and link tolv_sdk::tolv_sdk;
#   python     the Python packages for site-packages: the module with
#              libtolv_sdk beside it (found through the run path $ORIGIN), the
#              module's type stubs and the packages of python/ (tolvkit);
#   simulator  the tolv-sim command and its sample warehouse;
#   examples   the example programs, under share/tolvkit/examples;
#   vda5050    the tolv-vda5050 command with libtolv_sdk beside the sdk's,
#              so that it runs installed alone; in a wheel it finds the
#              python component's copy.
# `cmake --install <build> --strip` installs them all; setup.py installs
# python, simulator and examples from a staged install. Build the target
# tolv_installed_targets to build only what these rules install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLV_INSTALL_PYTHON_DIR "lib/python3.6/site-packages" CACHE STRING
    "Folder under the install prefix that receives the Python packages")
set(TOLV_INSTALL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tolv_sdk")
# tolv-sim looks for its warehouse at <folder of the command>/../share/tolv-sim/warehouse,
# so both folders are fixed rather than taken from GNUInstallDirs.
set(TOLV_INSTALL_SIM_BIN_DIR "bin")
set(TOLV_INSTALL_SIM_WAREHOUSE_DIR "share/tolv-sim/warehouse")
# Beside the warehouse, so that a virtual environment holds both.
set(TOLV_INSTALL_EXAMPLES_DIR "share/tolvkit/examples")

add_custom_target(tolv_installed_targets)
add_dependencies(tolv_installed_targets tolv_sdk pykest_tolv_sdk tolv-sim tolv_sim_warehouse_data tolv-vda5050)

# --- sdk ---------------------------------------------------------------------
# tolv_interface carries the include folder that tolv_sdk users need.
install(TARGETS tolv_sdk tolv_interface EXPORT tolv_sdk_targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT sdk)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/sdk/include/tolv_interface"
    DESTINATION include COMPONENT sdk)  # the include folder that sdk/CMakeLists.txt exports
install(EXPORT tolv_sdk_targets NAMESPACE tolv_sdk:: FILE tolv_sdkTargets.cmake
    DESTINATION "${TOLV_INSTALL_CMAKE_DIR}" COMPONENT sdk)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/tolv_sdkConfig.cmake.in"
    "${CMAKE_CURRENT_BINARY_DIR}/tolv_sdkConfig.cmake"
    INSTALL_DESTINATION "${TOLV_INSTALL_CMAKE_DIR}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/tolv_sdkConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tolv_sdkConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/tolv_sdkConfigVersion.cmake"
    DESTINATION "${TOLV_INSTALL_CMAKE_DIR}" COMPONENT sdk)

# --- python ------------------------------------------------------------------
# A second copy of the library, beside the module: a wheel cannot rely on
# anything outside site-packages.
install(TARGETS pykest_tolv_sdk tolv_sdk
    LIBRARY DESTINATION "${TOLV_INSTALL_PYTHON_DIR}" COMPONENT python)
set_target_properties(pykest_tolv_sdk PROPERTIES INSTALL_RPATH "$ORIGIN")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/"
    DESTINATION "${TOLV_INSTALL_PYTHON_DIR}" COMPONENT python
    PATTERN "__pycache__" EXCLUDE
    PATTERN "*.pyc" EXCLUDE)

# --- simulator ---------------------------------------------------------------
install(TARGETS tolv-sim RUNTIME DESTINATION "${TOLV_INSTALL_SIM_BIN_DIR}" COMPONENT simulator)
install(DIRECTORY "${TOLV_WAREHOUSE_DIR}/"
    DESTINATION "${TOLV_INSTALL_SIM_WAREHOUSE_DIR}" COMPONENT simulator)

# --- vda5050 -----------------------------------------------------------------
install(TARGETS tolv-vda5050 RUNTIME DESTINATION "${TOLV_INSTALL_SIM_BIN_DIR}" COMPONENT vda5050)
install(TARGETS tolv_sdk LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT vda5050)
# libtolv_sdk in the prefix's library folder (a CMake install) or in
# site-packages (a wheel, which installs bin/ and site-packages only).
set_target_properties(tolv-vda5050 PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN/../${TOLV_INSTALL_PYTHON_DIR}")

# --- examples ----------------------------------------------------------------
# Run as scripts from this folder, which puts it on the path of the patrol for
# its console helper.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/"
    DESTINATION "${TOLV_INSTALL_EXAMPLES_DIR}" COMPONENT examples
    PATTERN "__pycache__" EXCLUDE
    PATTERN "*.pyc" EXCLUDE)
