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

# The subcommands of the installed program, end to end, driven by Python's
# standard library (front_door_test.py): one test per group of behaviours,
# so that they run in parallel.
find_package(Python3 COMPONENTS Interpreter)
if(TEST Packaging.StagedInstall AND Python3_Interpreter_FOUND)
  foreach(group Reconstruct Delaunay Interpolate Info CommandLine Progress)
    add_test(NAME App.FrontDoor.${group}
      COMMAND ${Python3_EXECUTABLE} ${ZORMESH_APP_TEST_DIR}/front_door_test.py ${group})
    set_tests_properties(App.FrontDoor.${group} PROPERTIES
      LABELS app TIMEOUT 600 FIXTURES_REQUIRED zormesh_stage
      ENVIRONMENT "ZORMESH_PROGRAM=${PROJECT_BINARY_DIR}/packaging/stage/${CMAKE_INSTALL_BINDIR}/zormesh;ZORMESH_VERSION=${PROJECT_VERSION};ZORMESH_TEST_DIR=${ZORMESH_APP_WORK_DIR}/front-door")
  endforeach()
endif()
