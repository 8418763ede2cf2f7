// The cached circumcentre of a tetrahedron, with its fixed precision rules.

#include "delaunay/circumcentre.h"

namespace zormesh {

float* fillCircumcentre(Tetrahedron* t, TetAttributes& cache) {

  const TetVertex* p0 = t->vertex[0];
  const TetVertex* p1 = t->vertex[1];
  const TetVertex* p2 = t->vertex[2];
  const TetVertex* p3 = t->vertex[3];

  // Edge vectors: each component subtracted in float, then widened. The
  // float subtraction of two grid coordinates of similar magnitude is exact,
  // and doing it in float keeps every caller's centres bit-identical.
  const float bxf = p1->x - p0->x, byf = p1->y - p0->y, bzf = p1->z - p0->z;
  const float cxf = p2->x - p0->x, cyf = p2->y - p0->y, czf = p2->z - p0->z;
  const float dxf = p3->x - p0->x, dyf = p3->y - p0->y, dzf = p3->z - p0->z;
  const double bx = bxf, by = byf, bz = bzf;
  const double cx = cxf, cy = cyf, cz = czf;
  const double dx = dxf, dy = dyf, dz = dzf;

  const double bb = bx * bx + by * by + bz * bz;
  const double cc = cx * cx + cy * cy + cz * cz;
  const double dd = dx * dx + dy * dy + dz * dz;

  // c x d, d x b, b x c.
  const double cdx = cy * dz - cz * dy, cdy = cz * dx - cx * dz, cdz = cx * dy - cy * dx;
  const double dbx = dy * bz - dz * by, dby = dz * bx - dx * bz, dbz = dx * by - dy * bx;
  const double bcx = by * cz - bz * cy, bcy = bz * cx - bx * cz, bcz = bx * cy - by * cx;

  const double determinant = bx * cdx + by * cdy + bz * cdz;
  const double scale = 0.5 / determinant;  // divided once, multiplied into each component

  const double ox = (bb * cdx + cc * dbx + dd * bcx) * scale;
  const double oy = (bb * cdy + cc * dby + dd * bcy) * scale;
  const double oz = (bb * cdz + cc * dbz + dd * bcz) * scale;

  cache.squaredRadius = static_cast<float>(ox * ox + oy * oy + oz * oz);
  cache.circumcentre[0] = static_cast<float>(ox) + p0->x;
  cache.circumcentre[1] = static_cast<float>(oy) + p0->y;
  cache.circumcentre[2] = static_cast<float>(oz) + p0->z;
  return cache.circumcentre;
}

}  // namespace zormesh
