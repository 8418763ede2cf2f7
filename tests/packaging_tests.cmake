# Tests of the shared library as a host sees it:
#  - Packaging.ExportedSymbols: libzormesh.so exports the exported classes
#    only, carries its SONAME and needs nothing beyond the standard library;
#  - Packaging.StagedInstall: `cmake --install` into a prefix under the build
#    directory lays out headers, library links, CMake package and zormesh.pc;
#  - Packaging.HostViaCMake / Packaging.HostViaPkgConfig: the example host of
#    examples/host is built against that prefix, once through
#    find_package(zormesh CONFIG) and once with the flags of pkg-config, and
#    run.
# The scripts live in tests/packaging/ and run in CMake's script mode.

set(ZORMESH_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(ZORMESH_STAGE_DIR ${PROJECT_BINARY_DIR}/packaging/stage)

foreach(tool NM READELF)
  if(NOT CMAKE_${tool})
    string(TOLOWER ${tool} tool_name)
    find_program(CMAKE_${tool} ${tool_name} REQUIRED)
  endif()
endforeach()
find_program(ZORMESH_PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf
  DOC "pkg-config used to test the installed zormesh.pc")

# A host built against a sanitized library must link the sanitizer runtimes
# too (and load them first), so it gets the library's flags. Clang links its
# runtimes statically into executables but the library needs the shared ones
# (-shared-libsan), which live in Clang's own runtime directory: the host
# links those as well and finds them through its run path. The link-only
# flags are kept apart because Clang warns about them when compiling.
set(ZORMESH_HOST_EXTRA_FLAGS "")
set(ZORMESH_HOST_EXTRA_LINK_FLAGS "")
if(ZORMESH_SANITIZE)
  string(JOIN " " ZORMESH_HOST_EXTRA_FLAGS ${ZORMESH_SANITIZE_FLAGS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ZORMESH_HOST_EXTRA_LINK_FLAGS "-shared-libsan -Wl,-rpath,${clang_runtime_dir}")
  endif()
endif()

add_test(NAME Packaging.ExportedSymbols
  COMMAND ${CMAKE_COMMAND}
    -DLIBRARY=$<TARGET_FILE:zormesh>
    -DNM=${CMAKE_NM}
    -DREADELF=${CMAKE_READELF}
    -DEXPECTED_SONAME=libzormesh.so.${PROJECT_VERSION_MAJOR}
    -DSANITIZED=${ZORMESH_SANITIZE}
    -P ${ZORMESH_PACKAGING_DIR}/check_exports.cmake)

add_test(NAME Packaging.StagedInstall
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_INCLUDE_DIR=${PROJECT_SOURCE_DIR}/include/zormesh
    -DSTAGE=${ZORMESH_STAGE_DIR}
    -DCONFIG=$<CONFIG>
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
    -DVERSION=${PROJECT_VERSION}
    -DSOVERSION=${PROJECT_VERSION_MAJOR}
    -P ${ZORMESH_PACKAGING_DIR}/staged_install.cmake)

add_test(NAME Packaging.HostViaCMake
  COMMAND ${CMAKE_COMMAND}
    -DSTAGE=${ZORMESH_STAGE_DIR}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DHOST_SOURCE=${PROJECT_SOURCE_DIR}/examples/host
    -DHOST_BUILD=${PROJECT_BINARY_DIR}/packaging/host-cmake
    -DGENERATOR=${CMAKE_GENERATOR}
    -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DBUILD_TYPE=$<CONFIG>
    -DREADELF=${CMAKE_READELF}
    -DSOVERSION=${PROJECT_VERSION_MAJOR}
    "-DEXTRA_FLAGS=${ZORMESH_HOST_EXTRA_FLAGS}"
    "-DEXTRA_LINK_FLAGS=${ZORMESH_HOST_EXTRA_LINK_FLAGS}"
    -P ${ZORMESH_PACKAGING_DIR}/host_via_cmake.cmake)

add_test(NAME Packaging.HostViaPkgConfig
  COMMAND ${CMAKE_COMMAND}
    -DSTAGE=${ZORMESH_STAGE_DIR}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
    -DHOST_SOURCE=${PROJECT_SOURCE_DIR}/examples/host
    -DHOST_BUILD=${PROJECT_BINARY_DIR}/packaging/host-pkgconfig
    -DPKG_CONFIG=${ZORMESH_PKG_CONFIG_EXECUTABLE}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DVERSION=${PROJECT_VERSION}
    "-DEXTRA_FLAGS=${ZORMESH_HOST_EXTRA_FLAGS}"
    "-DEXTRA_LINK_FLAGS=${ZORMESH_HOST_EXTRA_LINK_FLAGS}"
    -P ${ZORMESH_PACKAGING_DIR}/host_via_pkgconfig.cmake)

set_tests_properties(Packaging.ExportedSymbols Packaging.StagedInstall
  Packaging.HostViaCMake Packaging.HostViaPkgConfig
  PROPERTIES LABELS packaging TIMEOUT 600)
set_tests_properties(Packaging.StagedInstall PROPERTIES FIXTURES_SETUP zormesh_stage)
set_tests_properties(Packaging.HostViaCMake Packaging.HostViaPkgConfig
  PROPERTIES FIXTURES_REQUIRED zormesh_stage)
# Without pkg-config the pkg-config host is reported as skipped, never as
# passed; the CMake host is a test of its own and always runs.
set_tests_properties(Packaging.HostViaPkgConfig PROPERTIES
  SKIP_REGULAR_EXPRESSION "pkg-config is not available: skipped")
