# Writes factsheet_sections.hpp: the sections that the factsheet schema
# requires besides the header fields, in the schema's order, for
# src/factsheet.cpp. Configuring again follows a changed schema.
set(TOLV_VDA5050_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(header_fields version manufacturer serialNumber)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLV_VDA5050_FACTSHEET_SCHEMA}")
file(READ "${TOLV_VDA5050_FACTSHEET_SCHEMA}" factsheet_schema)
string(JSON required_count LENGTH "${factsheet_schema}" required)
math(EXPR last_required "${required_count} - 1")
set(section_lines "")
set(section_count 0)
foreach(index RANGE ${last_required})
    string(JSON field GET "${factsheet_schema}" required ${index})
    if(NOT field IN_LIST header_fields)
        string(APPEND section_lines "    \"${field}\",\n")
        math(EXPR section_count "${section_count} + 1")
    endif()
endforeach()
file(CONFIGURE OUTPUT "${TOLV_VDA5050_GENERATED_DIR}/factsheet_sections.hpp" CONTENT [=[
#pragma once
// Generated from @TOLV_VDA5050_FACTSHEET_SCHEMA@ by vda5050/factsheet_sections.cmake.
#include <array>
#include <string_view>

namespace tolv_vda5050 {

inline constexpr std::array<std::string_view, @section_count@> kFactsheetSections{
@section_lines@};

}  // namespace tolv_vda5050
]=] @ONLY)
