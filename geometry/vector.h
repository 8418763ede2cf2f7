// Small vector routines on single-precision triples.
#pragma once

namespace zormesh {

/// Scales v to unit length.
///
/// The squared length is summed in single precision and its square root L
/// taken in double; L is then rounded to float and each component divided by
/// it in float, so results match the rest of the library, which stores
/// normals in single precision.
///
/// @param v  a float triple, changed in place
/// @return false, with v unchanged, when the length is exactly 0; true
///         otherwise
bool normalise(float v[3]);

}  // namespace zormesh
