# Builds examples/host against the staged install with
# find_package(zormesh CONFIG REQUIRED) and runs it (CMake script mode).
#
# Checks besides the host's own output: the package was found in the staged
# prefix (not elsewhere on the system), and the host records the library by
# its SONAME, with the staged library directory on its run path.
#
# Variables: STAGE, LIBDIR, HOST_SOURCE, HOST_BUILD, GENERATOR, MAKE_PROGRAM,
# CXX, BUILD_TYPE, READELF, SOVERSION, EXTRA_FLAGS (compile and link flags of
# the library's build the host must share, e.g. the sanitizers) and
# EXTRA_LINK_FLAGS (flags for the host's link only).

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/host_output.cmake)

foreach(var STAGE LIBDIR HOST_SOURCE HOST_BUILD GENERATOR CXX READELF SOVERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "host_via_cmake.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${STAGE}/${LIBDIR}/cmake/zormesh/zormeshConfig.cmake")
  message(FATAL_ERROR "no staged install in ${STAGE}")
endif()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()

file(REMOVE_RECURSE "${HOST_BUILD}")
set(configure
  "${CMAKE_COMMAND}" -S "${HOST_SOURCE}" -B "${HOST_BUILD}" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX}"
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  "-DCMAKE_PREFIX_PATH=${STAGE}"
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${EXTRA_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS} ${EXTRA_LINK_FLAGS}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the host against ${STAGE} failed (${result})")
endif()

# find_package must have taken the staged package.
file(STRINGS "${HOST_BUILD}/CMakeCache.txt" dir_line REGEX "^zormesh_DIR:")
string(REGEX REPLACE "^zormesh_DIR:[A-Z]+=" "" found_dir "${dir_line}")
file(REAL_PATH "${found_dir}" found_dir)
file(REAL_PATH "${STAGE}/${LIBDIR}/cmake/zormesh" staged_dir)
if(NOT found_dir STREQUAL staged_dir)
  message(FATAL_ERROR "find_package(zormesh) took '${found_dir}', not the staged '${staged_dir}'")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${HOST_BUILD}" --config "${BUILD_TYPE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the host failed (${result})")
endif()

set(host "${HOST_BUILD}/zormesh_host")
execute_process(COMMAND "${READELF}" -d "${host}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${host}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libzormesh\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "the host does not need libzormesh.so.${SOVERSION}:\n${dynamic}")
endif()
file(REAL_PATH "${STAGE}/${LIBDIR}" staged_lib)
if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "the host has no run path to the staged library")
endif()
string(REPLACE ":" ";" run_path "${CMAKE_MATCH_2}")
if(NOT staged_lib IN_LIST run_path)
  message(FATAL_ERROR "the host's run path '${CMAKE_MATCH_2}' does not contain ${staged_lib}")
endif()

zormesh_check_host_run("${host}")
message(STATUS "host built with find_package(zormesh) runs")
