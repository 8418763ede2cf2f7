// Natural-neighbour interpolation of values known at scattered 3D points.
//
// How to use it
// -------------
//   NaturalNeighborsInterpol* interpolator =
//       NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(points, count, boxMin, boxMax);
//   interpolator->SetValues(values);             // one value per point
//   float v;
//   if (interpolator->Interpolate(query, &v) == 0) ... v is the value at query ...
//   delete interpolator;
//
// The value at a query point is the mean of the values of its natural
// neighbours, weighted by their Laplace coordinates: the area of the
// Voronoi facet the query's cell would share with the neighbour's cell,
// divided by their distance, normalised to sum 1. It reproduces the values
// at the points and linear functions inside the cloud, and is continuous.
//
// Threads: Interpolate may be called from several threads at once on one
// interpolator (each call works in scratch state of its own and reads the
// interpolator only), and gives each the result it gives alone; SetValues
// and the destructor must not run while any Interpolate does.
#pragma once

#include "zormesh/ZORExport.h"

class ZOR_EXPORT NaturalNeighborsInterpol {
 public:
  /// Creates an interpolator over `count` points (x, y, z triples, only
  /// read during the call) inside the box [boxMin, boxMax]. Points with a
  /// coordinate that is not finite, or outside the box widened by a fifth of
  /// its largest extent, are skipped (a warning line on the message stream
  /// counts them); the others keep their position i for SetValues.
  ///
  /// @return a new interpolator, to be deleted by the caller; null when
  ///         points, boxMin or boxMax is null or count < 1
  static NaturalNeighborsInterpol* ZORCreateNaturalNeighborsInterpol(float* points, int count, float* boxMin,
                                                                     float* boxMax);

  NaturalNeighborsInterpol() = default;
  /// Copies nothing: the class has no state of its own.
  NaturalNeighborsInterpol(const NaturalNeighborsInterpol&) = default;
  /// Copies nothing: the class has no state of its own.
  NaturalNeighborsInterpol& operator=(const NaturalNeighborsInterpol&) = default;
  /// Destroys the interpolator and its mesh.
  virtual ~NaturalNeighborsInterpol();

  /// Copies one value per point, in the order of the points given to the
  /// factory (count floats). Values not set are 0. Does nothing when v is
  /// null or the interpolator could not be built.
  virtual void SetValues(const float* v) = 0;

  /// Interpolates the values at q (x, y, z).
  ///
  /// @param q       the query point (only read)
  /// @param result  receives the value (0 unless the code is 0 or 3)
  /// @return 0 success (at a point of the cloud, its own value);
  ///         1 the interpolator has no mesh (memory ran out when building);
  ///         2 q lies outside the coordinate range of the mesh, has a
  ///           coordinate that is not a number, or lies on a point that
  ///           carries no value (a bounding point);
  ///         3 a neighbour's number lies outside 0 .. count - 1 (*result
  ///           holds the partial sum);
  ///         4 q or result is null, or the interpolator could not be built
  virtual int Interpolate(const float* q, float* result) = 0;
};
