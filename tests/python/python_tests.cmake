# The pytest suites of the Python module, one ctest test per file, run by the
# system interpreter the module was built for, on the build tree's module.
#
# Under the sanitizers the module and libzormesh.so are instrumented, but the
# interpreter is not: AddressSanitizer's runtime must be the first library of
# the process, so it is preloaded into python (rather than building a second,
# plain copy of the library and module: the sanitizers then watch the
# module's own array handling too). Leak detection is off for
# these processes only: CPython keeps its interned objects and module state
# to the end and LeakSanitizer would report all of it; the library's own
# leaks are the C++ suites' to find. Every other ASan and UBSan check stays
# on and aborts the process on the first report.

set(ZORMESH_PYTHON_TEST_ENVIRONMENT
  "PYTHONPATH=${PROJECT_BINARY_DIR}/python"
  "ZORMESH_MODULE_DIR=${PROJECT_BINARY_DIR}/python"
  "ZORMESH_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "ZORMESH_BUILD_DIR=${PROJECT_BINARY_DIR}"
  "ZORMESH_PROGRAM=$<TARGET_FILE:zormesh_app>"
  # No __pycache__ folders in the source tree.
  "PYTHONDONTWRITEBYTECODE=1")
if(ZORMESH_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(zormesh_asan_name libclang_rt.asan-x86_64.so)
  else()
    set(zormesh_asan_name libasan.so)
  endif()
  # The C++ runtime is preloaded with it: ASan wraps __cxa_throw when it
  # starts, and finds nothing to wrap in a process whose program (python)
  # does not link libstdc++; the first exception the module throws would
  # then abort the process.
  set(zormesh_preload "")
  foreach(runtime ${zormesh_asan_name} libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
      # The suites then fail at their first import, saying that the ASan
      # runtime does not come first; the rest of the build is unaffected.
      message(WARNING "the runtime ${runtime} to preload into python was not found "
        "(${CMAKE_CXX_COMPILER} answered '${runtime_path}'): the Python suites will fail")
      continue()
    endif()
    get_filename_component(runtime_path "${runtime_path}" REALPATH)
    list(APPEND zormesh_preload "${runtime_path}")
  endforeach()
  string(JOIN ":" zormesh_preload ${zormesh_preload})
  list(APPEND ZORMESH_PYTHON_TEST_ENVIRONMENT
    "LD_PRELOAD=${zormesh_preload}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
endif()

file(GLOB zormesh_python_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(test_file IN LISTS zormesh_python_test_files)
  get_filename_component(test_name ${test_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" test_name ${test_name})
  add_test(NAME Python.${test_name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -p no:cacheprovider -q -rs ${test_file}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  # Each suite is one process running many tests, the longest of the whole
  # run (a minute for the page's, on two cores): started first, so that none
  # of them is left running alone at the end.
  set_tests_properties(Python.${test_name} PROPERTIES
    ENVIRONMENT "${ZORMESH_PYTHON_TEST_ENVIRONMENT}"
    TIMEOUT 600 COST 1000)
endforeach()

# The installed module is the staged install's, which the packaging tests'
# fixture makes (tests/packaging_tests.cmake).
if(TEST Python.installed_module)
  set_property(TEST Python.installed_module APPEND PROPERTY ENVIRONMENT
    "ZORMESH_STAGE_DIR=${PROJECT_BINARY_DIR}/packaging/stage"
    "ZORMESH_STAGE_SITE_DIR=${ZORMESH_PYTHON_INSTALL_DIR}")
  set_tests_properties(Python.installed_module PROPERTIES FIXTURES_REQUIRED zormesh_stage)
endif()
