// How much of a closed surface the samples saw: across regions no sample
// reached, the surface bridges with triangles far larger than the spacing
// of the samples around them. Each triangle's confidence compares its
// longest edge with that local spacing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zormesh {

/// Triangles with a confidence below this are counted as bridged.
constexpr float kBridgedConfidence = 0.5f;

/// The confidence of each of `triangleCount` triangles (corners at
/// corners[3t .. 3t + 2], indices into the `vertexCount` positions `xyz`):
/// min(1, 2 s / L), with L the triangle's longest edge and s the mean over
/// its corners of the local sample spacing there: the mean distance from
/// the corner to its 8 nearest other vertices of the triangles (all of them
/// when there are fewer). A triangle of a regularly sampled surface has L
/// under about twice s and gets 1; a bridging triangle whose edges are many
/// spacings long gets a value near 0. Degenerate triangles (L = 0) get 1.
/// Vertices with a coordinate that is not finite are no one's neighbours
/// and have spacing 0. The values are the same for any thread count.
///
/// Precondition: every corner is in [0, vertexCount).
/// @param threads  threads of the nearest-vertex searches (values below 2:
///                 the caller alone)
/// @throws std::bad_alloc when memory runs out
std::vector<float> triangleConfidence(const float* xyz, std::size_t vertexCount, const int32_t* corners,
                                      std::size_t triangleCount, int threads = 1);

/// The part of the total area of the triangles whose confidence is below
/// kBridgedConfidence (0 without area).
double bridgedAreaFraction(const float* xyz, const int32_t* corners, std::size_t triangleCount,
                           const std::vector<float>& confidence);

}  // namespace zormesh
