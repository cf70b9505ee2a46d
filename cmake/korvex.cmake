# korvex_library(<name> [ROOMS] [PCH <group>] [DEPS <targets>...])
# A static library made of every .cpp in the calling folder (and, with ROOMS,
# in its sub-folders too); the include root is the folder above it, so
# sources include "web/router.h", "mt5/errors.h", "engine/storage/store.h".
# Its sources use the precompiled headers of the group given (see
# precompiled_headers.cmake), korvex_library_pch unless said otherwise.
function(korvex_library name)
  cmake_parse_arguments(ARG "ROOMS" "PCH" "DEPS" ${ARGN})
  if(ARG_ROOMS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
  if(sources)
    if(NOT ARG_PCH)
      set(ARG_PCH korvex_library_pch)
    endif()
    korvex_use_pch(${name} ${ARG_PCH})
  endif()
endfunction()

# korvex_test(<name> [DEPS <targets>...])
# One test executable of every .cpp in the calling folder, its cases
# registered with CTest one by one.
function(korvex_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  korvex_use_pch(${name} korvex_test_pch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
