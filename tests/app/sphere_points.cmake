# Writes a small point file of the unit sphere (CMake script mode has integer
# arithmetic only, so the points are rational): the grid points (a, b) of the
# disk a^2 + b^2 <= N^2 mapped onto the lower half of the sphere by the
# inverse stereographic projection
#   (2aN, 2bN, a^2 + b^2 - N^2) / (a^2 + b^2 + N^2),
# and the same points mirrored onto the upper half (the equator once). Each
# coordinate is written with six decimals.

# "-0.123456" for the integer -123456 (millionths).
function(zormesh_millionths value out)
  set(sign "")
  if(value LESS 0)
    set(sign "-")
    math(EXPR value "-(${value})")
  endif()
  math(EXPR whole "${value} / 1000000")
  math(EXPR fraction "${value} % 1000000")
  string(LENGTH "${fraction}" digits)
  while(digits LESS 6)
    string(PREPEND fraction "0")
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(${out} "${sign}${whole}.${fraction}" PARENT_SCOPE)
endfunction()

# Writes the points of the grid of half-width `n` to `path`; sets
# `count_var` to their number.
function(zormesh_write_sphere_points path n count_var)
  math(EXPR nn "${n} * ${n}")
  set(lines "")
  set(count 0)
  foreach(a RANGE -${n} ${n})
    foreach(b RANGE -${n} ${n})
      math(EXPR s "${a} * ${a} + ${b} * ${b}")
      if(s GREATER nn)
        continue()
      endif()
      math(EXPR d "${s} + ${nn}")
      math(EXPR x "2 * ${a} * ${n} * 1000000 / ${d}")
      math(EXPR y "2 * ${b} * ${n} * 1000000 / ${d}")
      math(EXPR z "(${s} - ${nn}) * 1000000 / ${d}")
      zormesh_millionths(${x} xs)
      zormesh_millionths(${y} ys)
      zormesh_millionths(${z} zs)
      string(APPEND lines "${xs} ${ys} ${zs}\n")
      math(EXPR count "${count} + 1")
      if(s LESS nn)
        math(EXPR z "-(${z})")
        zormesh_millionths(${z} zs)
        string(APPEND lines "${xs} ${ys} ${zs}\n")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
  endforeach()
  file(WRITE "${path}" "${count}\n-1 -1 -1 1 1 1\n${lines}")
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()
