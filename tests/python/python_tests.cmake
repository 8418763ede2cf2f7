# The pytest suites of the Python module, one ctest test per file, run by the
# system interpreter the module was built for, on the build tree's module.
#
# Under the sanitizers the module and libzormesh.so are instrumented, but the
# interpreter is not: AddressSanitizer's runtime must be the first library of
# the process, so it is preloaded into python. Leak detection is off for
# these processes only: CPython keeps its interned objects and module state
# to the end and LeakSanitizer would report all of it; the library's own
# leaks are the C++ suites' to find. Every other ASan and UBSan check stays
# on and aborts the process on the first report.

set(ZORMESH_PYTHON_TEST_ENVIRONMENT
  "PYTHONPATH=${PROJECT_BINARY_DIR}/python"
  "ZORMESH_MODULE_DIR=${PROJECT_BINARY_DIR}/python"
  "ZORMESH_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "ZORMESH_BUILD_DIR=${PROJECT_BINARY_DIR}"
  # No __pycache__ folders in the source tree.
  "PYTHONDONTWRITEBYTECODE=1")
if(ZORMESH_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
      OUTPUT_VARIABLE zormesh_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE zormesh_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT IS_ABSOLUTE "${zormesh_asan_runtime}" OR NOT EXISTS "${zormesh_asan_runtime}")
    message(FATAL_ERROR "the AddressSanitizer runtime to preload into python was not found "
      "(${CMAKE_CXX_COMPILER} answered '${zormesh_asan_runtime}')")
  endif()
  list(APPEND ZORMESH_PYTHON_TEST_ENVIRONMENT
    "LD_PRELOAD=${zormesh_asan_runtime}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
endif()

file(GLOB zormesh_python_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(test_file IN LISTS zormesh_python_test_files)
  get_filename_component(test_name ${test_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" test_name ${test_name})
  add_test(NAME Python.${test_name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -p no:cacheprovider -q -rs ${test_file}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(Python.${test_name} PROPERTIES
    ENVIRONMENT "${ZORMESH_PYTHON_TEST_ENVIRONMENT}"
    TIMEOUT 600)
endforeach()
