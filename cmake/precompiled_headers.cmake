# Precompiled headers for the heavy library headers. Beast, Asio, JSON,
# spdlog and GoogleTest take most of the time of every translation unit that
# includes them, and nearly every one does, directly or through our own
# headers; parsing them once per build folder instead of once per source is
# most of what a clean build can save.
#
# GCC uses a precompiled header only when it was made with the same code
# model (-fPIC for libraries, -fPIE for executables), visibility and
# relevant macros as the source that includes it, so there is one per kind
# of target, each made by a small object library of its own and shared by
# every target of that kind with REUSE_FROM:
# - korvex_library_pch: the static libraries of the service and the tests;
# - korvex_test_pch: the test executables, with GoogleTest added;
# - korvex_sim_pch: the simulator's libraries, built with hidden visibility.
# A header that does not fit is not an error: GCC warns (-Winvalid-pch) and
# parses the headers as text, so a warning in the build log means a group
# whose flags drifted apart.
# Off by default: measured on the full test build they cost more than they
# save (docs/benchmarks.md, "Build times"): loading a header this large takes
# about 1.4 s of every compile, more than a small source takes in all.
option(KORVEX_PCH "Precompile the heavy library headers" OFF)

set(korvex_std_headers
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstring> <deque> <exception> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>)
set(korvex_asio_headers
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
  <boost/asio/strand.hpp>)
set(korvex_beast_headers
  <boost/asio/ssl/context.hpp> <boost/beast/core/flat_buffer.hpp>
  <boost/beast/core/tcp_stream.hpp> <boost/beast/http.hpp>
  <boost/beast/ssl/ssl_stream.hpp> <boost/beast/websocket.hpp>
  <boost/beast/websocket/ssl.hpp>)

# Macros that the precompiled headers read and that the library packages
# define only for the targets that link them; every target of a group gets
# them so its sources match the header they are given.
set(korvex_pch_definitions
  $<TARGET_PROPERTY:spdlog::spdlog,INTERFACE_COMPILE_DEFINITIONS>
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>
  $<TARGET_PROPERTY:Boost::url,INTERFACE_COMPILE_DEFINITIONS>)

# korvex_pch_group(<name> [EXECUTABLE] [HIDDEN] HEADERS <headers>... DEPS <targets>...)
# The object library that makes one group's precompiled header, compiled as
# its group's targets are: -fPIE for EXECUTABLE, hidden visibility for HIDDEN.
function(korvex_pch_group name)
  cmake_parse_arguments(ARG "EXECUTABLE;HIDDEN" "" "HEADERS;DEPS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the precompiled header of ${name}.\n")
  add_library(${name} OBJECT ${source})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_EXECUTABLE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  if(ARG_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  else()
    target_compile_definitions(${name} PRIVATE ${korvex_pch_definitions})
  endif()
endfunction()

# korvex_use_pch(<target> <group>): the target's sources include the group's
# precompiled header. Does nothing with -DKORVEX_PCH=OFF.
function(korvex_use_pch target group)
  if(NOT KORVEX_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${group})
  get_target_property(hidden ${group} CXX_VISIBILITY_PRESET)
  if(NOT hidden STREQUAL "hidden")
    target_compile_definitions(${target} PRIVATE ${korvex_pch_definitions})
  endif()
endfunction()

if(KORVEX_PCH)
  korvex_pch_group(korvex_library_pch
    HEADERS ${korvex_std_headers} ${korvex_asio_headers} ${korvex_beast_headers}
      <nlohmann/json.hpp> <spdlog/spdlog.h>
    DEPS Boost::headers OpenSSL::SSL nlohmann_json::nlohmann_json spdlog::spdlog)
  korvex_pch_group(korvex_sim_pch HIDDEN
    HEADERS ${korvex_std_headers} ${korvex_asio_headers} <nlohmann/json.hpp>
    DEPS Boost::headers nlohmann_json::nlohmann_json)
endif()
