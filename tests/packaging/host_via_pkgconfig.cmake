# Builds examples/host/main.cpp with the flags pkg-config gives for the staged
# zormesh.pc and runs it (CMake script mode).
#
# The flags must point into the staged prefix: -I to its include directory,
# -L to its library directory, -lzormesh; --modversion must be the project's
# version. When no pkg-config program was found this prints the skip message
# the test's SKIP_REGULAR_EXPRESSION turns into "skipped".
#
# Variables: STAGE, LIBDIR, INCLUDEDIR, HOST_SOURCE, HOST_BUILD, PKG_CONFIG,
# CXX, VERSION, EXTRA_FLAGS (compile and link flags the host must share with
# the library's build, e.g. the sanitizers) and EXTRA_LINK_FLAGS (flags for
# the host's link only; the host is compiled and linked in one command here).

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/host_output.cmake)

if(NOT PKG_CONFIG)
  message("pkg-config is not available: skipped")
  return()
endif()
foreach(var STAGE LIBDIR INCLUDEDIR HOST_SOURCE HOST_BUILD CXX VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "host_via_pkgconfig.cmake: ${var} is not set")
  endif()
endforeach()
set(pc_dir "${STAGE}/${LIBDIR}/pkgconfig")
if(NOT EXISTS "${pc_dir}/zormesh.pc")
  message(FATAL_ERROR "no zormesh.pc in the staged install ${pc_dir}")
endif()

# Runs pkg-config on the staged package with `arguments` into `out`.
function(zormesh_pkg_config out)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=PKG_CONFIG_SYSROOT_DIR "PKG_CONFIG_PATH=${pc_dir}"
            "${PKG_CONFIG}" ${ARGN} zormesh
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} zormesh failed: ${errors}")
  endif()
  message(STATUS "pkg-config ${ARGN} zormesh: ${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

zormesh_pkg_config(modversion --modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "zormesh.pc has version '${modversion}', expected '${VERSION}'")
endif()
zormesh_pkg_config(cflags --cflags)
zormesh_pkg_config(libs --libs)
separate_arguments(cflags_list UNIX_COMMAND "${cflags}")
separate_arguments(libs_list UNIX_COMMAND "${libs}")

file(REAL_PATH "${STAGE}/${INCLUDEDIR}" staged_include)
file(REAL_PATH "${STAGE}/${LIBDIR}" staged_lib)
set(include_ok FALSE)
foreach(flag IN LISTS cflags_list)
  if(flag MATCHES "^-I(.+)$")
    file(REAL_PATH "${CMAKE_MATCH_1}" dir)
    if(dir STREQUAL staged_include)
      set(include_ok TRUE)
    endif()
  endif()
endforeach()
if(NOT include_ok)
  message(FATAL_ERROR "--cflags '${cflags}' does not name ${staged_include}")
endif()
set(libdir_ok FALSE)
foreach(flag IN LISTS libs_list)
  if(flag MATCHES "^-L(.+)$")
    file(REAL_PATH "${CMAKE_MATCH_1}" dir)
    if(dir STREQUAL staged_lib)
      set(libdir_ok TRUE)
    endif()
  endif()
endforeach()
if(NOT libdir_ok OR NOT "-lzormesh" IN_LIST libs_list)
  message(FATAL_ERROR "--libs '${libs}' does not give -L${staged_lib} -lzormesh")
endif()

file(REMOVE_RECURSE "${HOST_BUILD}")
file(MAKE_DIRECTORY "${HOST_BUILD}")
separate_arguments(extra_list UNIX_COMMAND "${EXTRA_FLAGS} ${EXTRA_LINK_FLAGS}")
set(host "${HOST_BUILD}/zormesh_host")
execute_process(
  COMMAND "${CXX}" -std=c++17 -Wall -Wextra -Werror ${extra_list} ${cflags_list}
          "${HOST_SOURCE}/main.cpp" -o "${host}" ${libs_list} "-Wl,-rpath,${staged_lib}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compiling the host with the pkg-config flags failed (${result})")
endif()

zormesh_check_host_run("${host}")
message(STATUS "host built with the pkg-config flags runs")
