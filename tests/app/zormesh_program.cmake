# Runs the program zormesh as a user does (CMake script mode), in a fresh
# working directory under WORK_DIR:
#  - `zormesh -fsphere.pts -stl -bin -vrml -lrun.log` on 294 points of the
#    unit sphere exits with 0, writes the three files and the log, and says
#    on its standard output how many triangles the closed surface has; the
#    files hold that many triangles;
#  - without argument it prints the usage and exits with 2;
#  - with a point file that does not exist it exits with 1;
#  - when a requested file cannot be written (its name is taken by a
#    directory) it exits with 1.
#
# Variables: PROGRAM (the built zormesh), WORK_DIR.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/sphere_points.cmake)

foreach(var PROGRAM WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "zormesh_program.cmake: ${var} is not set")
  endif()
endforeach()

file(REAL_PATH "${PROGRAM}" PROGRAM)
set(failures "")

# Runs the program in `dir` with the remaining arguments; sets run_result,
# run_output and run_errors in the caller.
function(zormesh_run dir)
  execute_process(COMMAND "${PROGRAM}" ${ARGN}
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  list(JOIN ARGN " " shown)
  message(STATUS "zormesh ${shown}: exit ${result}\n${output}${errors}")
  set(run_result "${result}" PARENT_SCOPE)
  set(run_output "${output}" PARENT_SCOPE)
  set(run_errors "${errors}" PARENT_SCOPE)
endfunction()

# The little-endian uint32 at `offset` of the file.
function(zormesh_uint32_at path offset out)
  file(READ "${path}" hex OFFSET ${offset} LIMIT 4 HEX)
  string(LENGTH "${hex}" length)
  if(NOT length EQUAL 8)
    set(${out} -1 PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${hex}" 0 2 b0)
  string(SUBSTRING "${hex}" 2 2 b1)
  string(SUBSTRING "${hex}" 4 2 b2)
  string(SUBSTRING "${hex}" 6 2 b3)
  math(EXPR value "0x${b3}${b2}${b1}${b0}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# --- A full run ---------------------------------------------------------------
set(dir "${WORK_DIR}/full")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
zormesh_write_sphere_points("${dir}/sphere.pts" 7 point_count)
zormesh_run("${dir}" -fsphere.pts -stl -bin -vrml -lrun.log)
if(NOT run_result EQUAL 0)
  list(APPEND failures "the full run exited with '${run_result}', expected 0")
endif()
set(triangles -1)
if(run_output MATCHES "^zormesh: ([0-9]+) triangles; the surface is closed and consistently oriented\n$")
  set(triangles ${CMAKE_MATCH_1})
else()
  list(APPEND failures "the full run printed '${run_output}'")
endif()
if(NOT run_errors STREQUAL "")
  list(APPEND failures "the full run wrote '${run_errors}' on the standard error stream (the log has the messages)")
endif()
set(ascii "${dir}/sphere-V4-nti-asc.stl")
set(binary "${dir}/sphere-V4-nti-bin.stl")
set(vrml "${dir}/sphere-V4-nti.wrl")
foreach(file "${ascii}" "${binary}" "${vrml}" "${dir}/run.log")
  if(NOT EXISTS "${file}")
    list(APPEND failures "${file} was not written")
  endif()
endforeach()
if(EXISTS "${binary}")
  zormesh_uint32_at("${binary}" 80 stored)
  file(SIZE "${binary}" size)
  math(EXPR expected_size "84 + 50 * ${triangles}")
  if(NOT stored EQUAL triangles)
    list(APPEND failures "the binary STL holds ${stored} triangles, the program said ${triangles}")
  endif()
  if(NOT size EQUAL expected_size)
    list(APPEND failures "the binary STL has ${size} bytes, expected ${expected_size}")
  endif()
endif()
if(EXISTS "${ascii}")
  file(STRINGS "${ascii}" facets REGEX "^  facet$")
  list(LENGTH facets facet_count)
  if(NOT facet_count EQUAL triangles)
    list(APPEND failures "the ASCII STL holds ${facet_count} facets, the program said ${triangles}")
  endif()
endif()
if(EXISTS "${vrml}")
  file(STRINGS "${vrml}" faces REGEX ", -1$")
  list(LENGTH faces face_count)
  if(NOT face_count EQUAL triangles)
    list(APPEND failures "the VRML file holds ${face_count} faces, the program said ${triangles}")
  endif()
endif()
# Every point of the sphere is on its surface: a closed genus-0 surface over
# V vertices has 2 V - 4 triangles.
math(EXPR euler_triangles "2 * ${point_count} - 4")
if(NOT triangles EQUAL euler_triangles)
  list(APPEND failures "${triangles} triangles over ${point_count} points, expected ${euler_triangles}")
endif()
if(EXISTS "${dir}/run.log")
  file(READ "${dir}/run.log" log)
  set(expected_log
    "+++implicitFunc::loadFile (sphere.pts...\n---implicitFunc::loadFile) \n\n\n+++IFCmdlAnalyzerNoVisu::allModel (\n-DumpTriangulation::DumpSTLAscii()-\n-DumpTriangulation::DumpSTLBinary()-\n-DumpTriangulation::DumpVRML()-\n---IFCmdlAnalyzerNoVisu::allModel) \n")
  if(NOT log STREQUAL expected_log)
    list(APPEND failures "the log is '${log}'")
  endif()
endif()

# --- No argument ------------------------------------------------------------
zormesh_run("${dir}")
if(NOT run_result EQUAL 2)
  list(APPEND failures "without argument the program exited with '${run_result}', expected 2")
endif()
if(NOT run_errors MATCHES "No file to be processed\n-f_name : the file to be processed\n")
  list(APPEND failures "without argument the program wrote '${run_errors}'")
endif()
if(NOT run_output STREQUAL "")
  list(APPEND failures "without argument the program printed '${run_output}'")
endif()

# --- A point file that does not exist ---------------------------------------
set(dir "${WORK_DIR}/missing")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
zormesh_run("${dir}" -fmissing.pts -stl)
if(NOT run_result EQUAL 1)
  list(APPEND failures "with a missing point file the program exited with '${run_result}', expected 1")
endif()
if(NOT run_errors MATCHES "zormesh: the point file could not be read\n")
  list(APPEND failures "with a missing point file the program wrote '${run_errors}'")
endif()

# --- An output that cannot be written ---------------------------------------
set(dir "${WORK_DIR}/blocked")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/sphere-V4-nti-bin.stl")
zormesh_write_sphere_points("${dir}/sphere.pts" 7 point_count)
zormesh_run("${dir}" -fsphere.pts -stl -bin)
if(NOT run_result EQUAL 1)
  list(APPEND failures "with an output that cannot be written the program exited with '${run_result}', expected 1")
endif()
if(NOT run_errors MATCHES "zormesh: a requested file could not be written\n")
  list(APPEND failures "with an output that cannot be written the program wrote '${run_errors}'")
endif()
if(NOT EXISTS "${dir}/sphere-V4-nti-asc.stl")
  list(APPEND failures "the ASCII STL was not written beside the blocked binary file")
endif()

if(failures)
  list(JOIN failures "\n" failure_text)
  message(FATAL_ERROR "${failure_text}")
endif()
message(STATUS "the program zormesh behaves as documented")
