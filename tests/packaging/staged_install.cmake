# Installs the build tree into a fresh prefix and checks what landed there
# (CMake script mode). The host tests build against this prefix.
#
# Expected layout, with <lib> and <include> the GNUInstallDirs directories:
#   <include>/zormesh/   exactly the headers of include/zormesh/
#   <lib>/libzormesh.so -> libzormesh.so.<SOVERSION> -> libzormesh.so.<VERSION>
#   <lib>/cmake/zormesh/ zormeshConfig.cmake, zormeshConfigVersion.cmake,
#                        zormeshTargets.cmake (+ per-configuration file)
#   <lib>/pkgconfig/zormesh.pc
# and no other library (the internal static archive is not installed).
#
# Variables: BUILD_DIR, SOURCE_INCLUDE_DIR, STAGE, CONFIG, LIBDIR, INCLUDEDIR,
# VERSION, SOVERSION.

cmake_minimum_required(VERSION 3.20)

foreach(var BUILD_DIR SOURCE_INCLUDE_DIR STAGE LIBDIR INCLUDEDIR VERSION SOVERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "staged_install.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
set(install_command "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}")
if(CONFIG)
  list(APPEND install_command --config "${CONFIG}")
endif()
execute_process(COMMAND ${install_command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()

set(failures "")

# Headers: the same set of files as in the source tree, byte for byte.
file(GLOB source_headers RELATIVE "${SOURCE_INCLUDE_DIR}" "${SOURCE_INCLUDE_DIR}/*.h")
file(GLOB_RECURSE staged_headers RELATIVE "${STAGE}/${INCLUDEDIR}/zormesh"
  "${STAGE}/${INCLUDEDIR}/zormesh/*")
list(SORT source_headers)
list(SORT staged_headers)
if(NOT source_headers)
  list(APPEND failures "no header found in ${SOURCE_INCLUDE_DIR}")
endif()
if(NOT source_headers STREQUAL staged_headers)
  list(APPEND failures
    "installed headers (${staged_headers}) differ from include/zormesh (${source_headers})")
endif()
foreach(header IN LISTS source_headers)
  set(staged "${STAGE}/${INCLUDEDIR}/zormesh/${header}")
  if(EXISTS "${staged}")
    file(SHA256 "${SOURCE_INCLUDE_DIR}/${header}" source_hash)
    file(SHA256 "${staged}" staged_hash)
    if(NOT source_hash STREQUAL staged_hash)
      list(APPEND failures "installed ${header} differs from the source")
    endif()
  endif()
endforeach()
# Nothing but the zormesh headers under <include>.
file(GLOB_RECURSE all_staged_includes RELATIVE "${STAGE}/${INCLUDEDIR}" "${STAGE}/${INCLUDEDIR}/*")
foreach(file IN LISTS all_staged_includes)
  if(NOT file MATCHES "^zormesh/[^/]+\\.h$")
    list(APPEND failures "unexpected file in the include directory: ${file}")
  endif()
endforeach()

# The library and its two links, each a symbolic link to the next.
set(lib "${STAGE}/${LIBDIR}")
set(linker_name "libzormesh.so")
set(soname "libzormesh.so.${SOVERSION}")
set(real_name "libzormesh.so.${VERSION}")
foreach(pair "${linker_name}>${soname}" "${soname}>${real_name}")
  string(REPLACE ">" ";" pair "${pair}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK "${lib}/${link}")
    list(APPEND failures "${lib}/${link} is not a symbolic link")
  else()
    file(READ_SYMLINK "${lib}/${link}" link_target)
    if(NOT link_target STREQUAL target)
      list(APPEND failures "${link} points to '${link_target}', expected '${target}'")
    endif()
  endif()
endforeach()
if(IS_SYMLINK "${lib}/${real_name}" OR NOT EXISTS "${lib}/${real_name}")
  list(APPEND failures "${lib}/${real_name} is not the library file")
endif()
file(GLOB staged_libraries RELATIVE "${lib}" "${lib}/*.so*" "${lib}/*.a")
list(SORT staged_libraries)
set(expected_libraries "${linker_name}" "${soname}" "${real_name}")
list(SORT expected_libraries)
if(NOT staged_libraries STREQUAL expected_libraries)
  list(APPEND failures "libraries installed: '${staged_libraries}', expected '${expected_libraries}'")
endif()

# Package files.
foreach(file
    cmake/zormesh/zormeshConfig.cmake
    cmake/zormesh/zormeshConfigVersion.cmake
    cmake/zormesh/zormeshTargets.cmake
    pkgconfig/zormesh.pc)
  if(NOT EXISTS "${lib}/${file}")
    list(APPEND failures "missing ${LIBDIR}/${file}")
  endif()
endforeach()
if(EXISTS "${lib}/cmake/zormesh/zormeshTargets.cmake")
  file(READ "${lib}/cmake/zormesh/zormeshTargets.cmake" targets)
  if(NOT targets MATCHES "add_library\\(zormesh::zormesh SHARED IMPORTED\\)")
    list(APPEND failures "zormeshTargets.cmake does not define the imported target zormesh::zormesh")
  endif()
endif()
# The package must be relocatable: no path into the build tree.
file(GLOB package_files "${lib}/cmake/zormesh/*.cmake" "${lib}/pkgconfig/zormesh.pc")
foreach(file IN LISTS package_files)
  file(READ "${file}" content)
  string(FIND "${content}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    list(APPEND failures "${file} refers to the build tree ${BUILD_DIR}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" failure_text)
  message(FATAL_ERROR "${failure_text}")
endif()
message(STATUS "staged install in ${STAGE} is complete")
