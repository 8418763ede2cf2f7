# Tests of the program zormesh (app/), run in CMake's script mode:
#  - App.ZormeshProgram: the built program on small point files, its output
#    files, log, standard output and exit status (zormesh_program.cmake);
#  - App.InstalledZormesh: the program of the staged install of
#    Packaging.StagedInstall runs without LD_LIBRARY_PATH, through its
#    relative run path (installed_zormesh.cmake).

set(ZORMESH_APP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZORMESH_APP_WORK_DIR ${PROJECT_BINARY_DIR}/app-tests)

add_test(NAME App.ZormeshProgram
  COMMAND ${CMAKE_COMMAND}
    -DPROGRAM=$<TARGET_FILE:zormesh_app>
    -DWORK_DIR=${ZORMESH_APP_WORK_DIR}/program
    -P ${ZORMESH_APP_TEST_DIR}/zormesh_program.cmake)
set_tests_properties(App.ZormeshProgram PROPERTIES LABELS app TIMEOUT 300)

# The staged install is made by the packaging tests' fixture.
if(TEST Packaging.StagedInstall)
  if(NOT CMAKE_READELF)
    find_program(CMAKE_READELF readelf REQUIRED)
  endif()
  add_test(NAME App.InstalledZormesh
    COMMAND ${CMAKE_COMMAND}
      -DSTAGE=${PROJECT_BINARY_DIR}/packaging/stage
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DREADELF=${CMAKE_READELF}
      -DWORK_DIR=${ZORMESH_APP_WORK_DIR}/installed
      -P ${ZORMESH_APP_TEST_DIR}/installed_zormesh.cmake)
  set_tests_properties(App.InstalledZormesh PROPERTIES
    LABELS app TIMEOUT 300 FIXTURES_REQUIRED zormesh_stage)
endif()
