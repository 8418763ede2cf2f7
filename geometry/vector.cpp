// Small vector routines on single-precision triples.

#include "geometry/vector.h"

#include <cmath>

namespace zormesh {

bool normalise(float v[3]) {
  const float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double length = std::sqrt(static_cast<double>(squared));
  if (length == 0.0) return false;
  const float l = static_cast<float>(length);
  v[0] /= l;
  v[1] /= l;
  v[2] /= l;
  return true;
}

}  // namespace zormesh
