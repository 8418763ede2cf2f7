# Installation of the shared library for hosts: the exported headers, the
# library with its SONAME links, a CMake package (find_package(zormesh CONFIG)
# giving the imported target zormesh::zormesh) and a pkg-config file.
#
# Components: zormesh_Runtime holds what a host needs to run (the versioned
# library and its SONAME link); zormesh_Development everything needed to build
# against it. A plain `cmake --install` installs both.

include(CMakePackageConfigHelpers)

set(ZORMESH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zormesh
  CACHE STRING "Where the CMake package files of zormesh are installed, relative to the prefix")
set(ZORMESH_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  CACHE STRING "Where zormesh.pc is installed, relative to the prefix")
mark_as_advanced(ZORMESH_INSTALL_CMAKEDIR ZORMESH_INSTALL_PKGCONFIGDIR)

install(TARGETS zormesh EXPORT zormeshTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT zormesh_Runtime
    NAMELINK_COMPONENT zormesh_Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zormesh_Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zormesh_Runtime)

# Only the exported declarations are public; the internal headers stay in the
# source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zormesh
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT zormesh_Development
  FILES_MATCHING PATTERN "*.h")

install(EXPORT zormeshTargets
  NAMESPACE zormesh::
  FILE zormeshTargets.cmake
  DESTINATION ${ZORMESH_INSTALL_CMAKEDIR}
  COMPONENT zormesh_Development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/zormeshConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zormeshConfig.cmake
  INSTALL_DESTINATION ${ZORMESH_INSTALL_CMAKEDIR})
# The SONAME keeps the major version, so any release of the same major
# version satisfies a request (for 0.x as well: the SONAME is libzormesh.so.0).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/zormeshConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zormeshConfig.cmake
  ${PROJECT_BINARY_DIR}/zormeshConfigVersion.cmake
  DESTINATION ${ZORMESH_INSTALL_CMAKEDIR}
  COMPONENT zormesh_Development)

# pkg-config file. Directories given relative to the prefix are written
# relative to the location of the .pc file (${pcfiledir}), so the installed
# tree can be moved or staged (cmake --install --prefix, DESTDIR) and still
# be found; absolute directories are written as they are.
if(IS_ABSOLUTE "${ZORMESH_INSTALL_PKGCONFIGDIR}")
  set(ZORMESH_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZORMESH_PC_UP "/${ZORMESH_INSTALL_PKGCONFIGDIR}" "/")
  string(REGEX REPLACE "/$" "" ZORMESH_PC_UP "${ZORMESH_PC_UP}")
  set(ZORMESH_PC_PREFIX "\${pcfiledir}/${ZORMESH_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZORMESH_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZORMESH_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zormesh.pc.in ${PROJECT_BINARY_DIR}/zormesh.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zormesh.pc
  DESTINATION ${ZORMESH_INSTALL_PKGCONFIGDIR}
  COMPONENT zormesh_Development)
