# Runs the INSTALLED program zormesh of a staged install (CMake script mode):
#  - its run path (RUNPATH, or RPATH) is exactly $ORIGIN/../<libdir>, so
#    it finds the installed library wherever the prefix is moved;
#  - with LD_LIBRARY_PATH unset, the dynamic loader resolves libzormesh to
#    the library of the stage, and the program reconstructs a small point
#    file and exits with 0.
#
# Variables: STAGE (the staged prefix), BINDIR, LIBDIR, READELF, WORK_DIR.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/sphere_points.cmake)

foreach(var STAGE BINDIR LIBDIR READELF WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "installed_zormesh.cmake: ${var} is not set")
  endif()
endforeach()

file(REAL_PATH "${STAGE}" STAGE)
set(program "${STAGE}/${BINDIR}/zormesh")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "no installed program ${program}")
endif()

set(failures "")

# The run path.
execute_process(COMMAND "${READELF}" -d "${program}"
  RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${program} failed (${result}): ${errors}")
endif()
set(expected_path "$ORIGIN/../${LIBDIR}")
if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]")
  set(found_path "${CMAKE_MATCH_2}")
  if(NOT found_path STREQUAL expected_path)
    list(APPEND failures "the installed program's run path is '${found_path}', expected '${expected_path}'")
  endif()
else()
  list(APPEND failures "the installed program has no RUNPATH nor RPATH:\n${dynamic}")
endif()
string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)" path_entries "${dynamic}")
list(LENGTH path_entries path_entry_count)
if(path_entry_count GREATER 1)
  list(APPEND failures "the installed program has ${path_entry_count} run path entries")
endif()

# Which libzormesh the loader takes, without LD_LIBRARY_PATH (the loader
# lists the resolved libraries and exits when LD_TRACE_LOADED_OBJECTS is set).
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 "${program}"
  RESULT_VARIABLE result OUTPUT_VARIABLE loaded ERROR_VARIABLE errors)
if(loaded MATCHES "libzormesh\\.so[.0-9]* => ([^ \n]+)")
  file(REAL_PATH "${CMAKE_MATCH_1}" resolved)
  file(REAL_PATH "${STAGE}/${LIBDIR}" staged_lib)
  cmake_path(GET resolved PARENT_PATH resolved_dir)
  if(NOT resolved_dir STREQUAL staged_lib)
    list(APPEND failures "the installed program loads ${resolved}, not the library of ${staged_lib}")
  endif()
else()
  list(APPEND failures "the loader did not resolve libzormesh for the installed program:\n${loaded}${errors}")
endif()

# A run.
set(dir "${WORK_DIR}")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
zormesh_write_sphere_points("${dir}/sphere.pts" 5 point_count)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "${program}" -fsphere.pts -stl
  WORKING_DIRECTORY "${dir}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "installed zormesh: exit ${result}\n${output}${errors}")
if(NOT result EQUAL 0)
  list(APPEND failures "the installed program exited with '${result}' without LD_LIBRARY_PATH")
endif()
if(NOT output MATCHES "^zormesh: [0-9]+ triangles; the surface is closed and consistently oriented\n$")
  list(APPEND failures "the installed program printed '${output}'")
endif()
if(NOT EXISTS "${dir}/sphere-V4-nti-asc.stl")
  list(APPEND failures "the installed program wrote no ASCII STL")
endif()

if(failures)
  list(JOIN failures "\n" failure_text)
  message(FATAL_ERROR "${failure_text}")
endif()
message(STATUS "the installed zormesh runs from ${STAGE} without LD_LIBRARY_PATH")
