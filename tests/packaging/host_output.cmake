# Runs the example host and checks what it prints (included by the host
# tests).
#
# The host tetrahedralises the corners 1-4 of the tetrahedron (0,0,0),
# (1,0,0), (0,1,0), (0,0,1) and its centroid 5. Whatever the enclosing cube
# adds, the tetrahedra made of these five points alone must be exactly the
# four that join the centroid to the faces of the outer tetrahedron: the
# centroid lies strictly inside, and the only triangulation of a tetrahedron
# with one interior point and no other vertex inside is that star.

# Runs `executable` and fails the test unless it exits with 0 and lists
# exactly the expected tetrahedra of its own points, each tetrahedron line
# having four identifiers from {-1, 1..5} and the count line matching them.
function(zormesh_check_host_run executable)
  execute_process(COMMAND "${executable}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  message(STATUS "host output:\n${output}${errors}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${executable} exited with '${result}'")
  endif()

  string(REGEX MATCHALL "tetrahedron [0-9]+: [^\n]*" lines "${output}")
  list(LENGTH lines listed)
  if(NOT output MATCHES "tetrahedra: ([0-9]+)\n")
    message(FATAL_ERROR "the host printed no tetrahedron count")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL listed)
    message(FATAL_ERROR "the host counted ${CMAKE_MATCH_1} tetrahedra but listed ${listed}")
  endif()

  set(own "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^tetrahedron [0-9]+: (-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)$")
      message(FATAL_ERROR "malformed line '${line}'")
    endif()
    set(corners ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    set(cube_corner FALSE)
    foreach(id IN LISTS corners)
      if(id EQUAL -1)
        set(cube_corner TRUE)
      elseif(id LESS 1 OR id GREATER 5)
        message(FATAL_ERROR "identifier ${id} in '${line}' was never given")
      endif()
    endforeach()
    if(NOT cube_corner)
      list(SORT corners)
      list(JOIN corners "," key)
      list(APPEND own "${key}")
    endif()
  endforeach()
  list(SORT own)
  set(expected "1,2,3,5" "1,2,4,5" "1,3,4,5" "2,3,4,5")
  if(NOT own STREQUAL expected)
    message(FATAL_ERROR "tetrahedra of the host's points: '${own}', expected '${expected}'")
  endif()
  if(NOT output MATCHES "tetrahedra of the host's points: 4\n")
    message(FATAL_ERROR "the host's own count of its tetrahedra is not 4")
  endif()
  if(NOT listed GREATER 4)
    message(FATAL_ERROR "no tetrahedron joins the points to the enclosing cube")
  endif()
endfunction()
