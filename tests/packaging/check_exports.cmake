# Checks the dynamic interface of libzormesh.so (CMake script mode).
#
# Every defined dynamic symbol, demangled, must belong to one of the exported
# classes: a member ("Class::..."), its virtual table or its type information.
# Anything else - the internal namespace zormesh, the environment lookup
# ZORGetEnv, instantiations of standard templates, stray C helpers - would
# become part of the library's ABI and could interpose on a host's own
# symbols. The factories, the out-of-line members of every exported class
# and the virtual tables and type information of the polymorphic ones must
# be there. The SONAME must be the expected one and the library may need
# only the C and C++ runtimes (and the sanitizer runtimes in a sanitized
# build).
#
# Variables: LIBRARY (the shared library file), NM, READELF, EXPECTED_SONAME,
# SANITIZED (true when built with the sanitizers).

cmake_minimum_required(VERSION 3.20)

foreach(var LIBRARY NM READELF EXPECTED_SONAME)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at ${LIBRARY}")
endif()

# The classes a host may see, as named in include/zormesh/.
set(exported_classes
  ZOR3DDelaunayMesh
  IFCmdlAnalyzerNoVisu
  ZORCldMeshPtCldWithNormal
  ZORCldResMeshExtClassifier
  NaturalNeighborsInterpol)

execute_process(COMMAND "${NM}" -D --defined-only -C "${LIBRARY}"
  OUTPUT_VARIABLE nm_output ERROR_VARIABLE nm_error RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_error}")
endif()

# CMake lists give square brackets a meaning of their own (an unbalanced one
# would swallow the separators), so they are turned into parentheses; no
# check below depends on them.
string(REPLACE "[" "(" nm_output "${nm_output}")
string(REPLACE "]" ")" nm_output "${nm_output}")
string(REPLACE ";" "," nm_output "${nm_output}")
string(REGEX MATCHALL "[^\n]+" nm_lines "${nm_output}")

set(symbols "")
set(offenders "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <demangled name>"
  if(NOT line MATCHES "^[0-9A-Fa-f]+ ([A-Za-z]) (.+)$")
    message(FATAL_ERROR "unexpected line from nm: '${line}'")
  endif()
  set(name "${CMAKE_MATCH_2}")
  list(APPEND symbols "${name}")
  set(allowed FALSE)
  foreach(class IN LISTS exported_classes)
    if(name MATCHES "^${class}::"
       OR name MATCHES "^(typeinfo|typeinfo name|vtable|VTT) for ${class}$"
       OR name MATCHES "^(non-virtual |virtual )?thunk to ${class}::"
       OR name MATCHES "^guard variable for ${class}::")
      set(allowed TRUE)
    endif()
  endforeach()
  # Internal types must not appear in an exported signature either.
  if(name MATCHES "zormesh::" OR name MATCHES "ZORGetEnv")
    set(allowed FALSE)
  endif()
  if(NOT allowed)
    list(APPEND offenders "${line}")
  endif()
endforeach()

list(LENGTH symbols symbol_count)
message(STATUS "${LIBRARY}: ${symbol_count} defined dynamic symbols")
foreach(name IN LISTS symbols)
  message(STATUS "  ${name}")
endforeach()

set(failures "")
if(offenders)
  list(JOIN offenders "\n  " offender_text)
  list(APPEND failures "symbols outside the exported classes:\n  ${offender_text}")
endif()

set(required
  "ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float**, int*, int)"
  "ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float**, int*, int, ZOR3DDelaunayInsertOrder)"
  "ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float*, float*)"
  "ZOR3DDelaunayMesh::~ZOR3DDelaunayMesh()"
  "typeinfo for ZOR3DDelaunayMesh"
  "vtable for ZOR3DDelaunayMesh"
  "IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu()"
  "IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu(void (*)())"
  "IFCmdlAnalyzerNoVisu::~IFCmdlAnalyzerNoVisu()"
  "IFCmdlAnalyzerNoVisu::Init(float*, int, float*, float*)"
  "IFCmdlAnalyzerNoVisu::Init(float*, float*, int, float*, unsigned char*)"
  "IFCmdlAnalyzerNoVisu::Run()"
  "IFCmdlAnalyzerNoVisu::GetResult(int&, int*&)"
  "IFCmdlAnalyzerNoVisu::GetResult(int&, int*&, int*&)"
  "IFCmdlAnalyzerNoVisu::SetFctOnStep(void (*)())"
  "IFCmdlAnalyzerNoVisu::SetInsertOrder(ZOR3DDelaunayInsertOrder)"
  "IFCmdlAnalyzerNoVisu::SetThreadCount(int)"
  "IFCmdlAnalyzerNoVisu::SetProgress(bool (*)(char const*, double, void*), void*)"
  "IFCmdlAnalyzerNoVisu::WasCancelled() const"
  "IFCmdlAnalyzerNoVisu::SetRobustSurface(bool)"
  "IFCmdlAnalyzerNoVisu::SetDenoise(float)"
  "IFCmdlAnalyzerNoVisu::SetKeepSmallComponents(bool)"
  "IFCmdlAnalyzerNoVisu::GetSurfaceIsManifold() const"
  "IFCmdlAnalyzerNoVisu::GetOutliersRemoved() const"
  "IFCmdlAnalyzerNoVisu::GetComponentsDropped() const"
  "IFCmdlAnalyzerNoVisu::GetTriangleConfidence(int&, float*&)"
  "IFCmdlAnalyzerNoVisu::GetPoints(int&, float*&)"
  "IFCmdlAnalyzerNoVisu::ParseCommandLine(int, char* const*)"
  "IFCmdlAnalyzerNoVisu::allModel()"
  "IFCmdlAnalyzerNoVisu::runApplication()"
  "ZORCldMeshPtCldWithNormal::ZORCldMeshPtCldWithNormal(float const*, float const*)"
  "ZORCldMeshPtCldWithNormal::~ZORCldMeshPtCldWithNormal()"
  "ZORCldMeshPtCldWithNormal::SetPointCloud(unsigned int, float const*, float const*)"
  "ZORCldMeshPtCldWithNormal::SetClassifier(ZORCldResMeshExtClassifier*)"
  "ZORCldMeshPtCldWithNormal::SetInsertOrder(ZOR3DDelaunayInsertOrder)"
  "ZORCldMeshPtCldWithNormal::SetThreadCount(int)"
  "ZORCldMeshPtCldWithNormal::SetProgress(bool (*)(char const*, double, void*), void*)"
  "ZORCldMeshPtCldWithNormal::WasCancelled() const"
  "ZORCldMeshPtCldWithNormal::SetRobustSurface(bool)"
  "ZORCldMeshPtCldWithNormal::SetKeepSmallComponents(bool)"
  "ZORCldMeshPtCldWithNormal::GetSurfaceIsManifold() const"
  "ZORCldMeshPtCldWithNormal::GetComponentsDropped() const"
  "ZORCldMeshPtCldWithNormal::GetTriangleConfidence(int&, float*&)"
  "ZORCldMeshPtCldWithNormal::Run()"
  "ZORCldMeshPtCldWithNormal::GetResult(int&, int*&)"
  "ZORCldResMeshExtClassifier::~ZORCldResMeshExtClassifier()"
  "typeinfo for ZORCldResMeshExtClassifier"
  "vtable for ZORCldResMeshExtClassifier"
  "NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(float*, int, float*, float*)"
  "NaturalNeighborsInterpol::~NaturalNeighborsInterpol()"
  "typeinfo for NaturalNeighborsInterpol"
  "vtable for NaturalNeighborsInterpol")
foreach(name IN LISTS required)
  if(NOT name IN_LIST symbols)
    list(APPEND failures "missing exported symbol: ${name}")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}"
  OUTPUT_VARIABLE dynamic ERROR_VARIABLE readelf_error RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}: ${readelf_error}")
endif()
if(dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  set(soname "${CMAKE_MATCH_1}")
  message(STATUS "SONAME: ${soname}")
  if(NOT soname STREQUAL EXPECTED_SONAME)
    list(APPEND failures "SONAME is '${soname}', expected '${EXPECTED_SONAME}'")
  endif()
else()
  list(APPEND failures "the library has no SONAME")
endif()

# Runtime dependencies: the standard library and what it rests on.
set(allowed_needed_regex "^(libstdc\\+\\+|libc\\+\\+|libc\\+\\+abi|libm|libgcc_s|libc|ld-linux[-_a-z0-9.]*)\\.so")
if(SANITIZED)
  string(APPEND allowed_needed_regex "|^lib(asan|ubsan|clang_rt[-_.a-z0-9]*)\\.so")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
  if(NOT lib MATCHES "${allowed_needed_regex}")
    list(APPEND failures "unexpected runtime dependency: ${lib}")
  endif()
endforeach()
list(JOIN needed ", " needed_text)
message(STATUS "NEEDED: ${needed_text}")

if(failures)
  list(JOIN failures "\n" failure_text)
  message(FATAL_ERROR "${failure_text}")
endif()
message(STATUS "exported interface of ${LIBRARY} is as expected")
