#include "surface/robust_surface.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <unordered_map>

#include "implicit/implicit_function.h"
#include "surface/surface_census.h"
#include "surface/triangle_confidence.h"

#include "platform/message_stream.h"
#include "surface/manifold_extraction.h"

namespace zormesh {

namespace {

/// A labelled surface with fewer than 1 / kLostSurfaceRatio of the run's
/// triangles lost the scan rather than repaired it.
constexpr std::size_t kLostSurfaceRatio = 4;

/// |volume| of t from its corners, in double precision.
double tetVolume(const Tetrahedron* t) {
  const TetVertex* a = t->vertex[0];
  double u[3][3];
  for (int k = 0; k < 3; ++k) {
    const TetVertex* b = t->vertex[k + 1];
    u[k][0] = double(b->x) - a->x;
    u[k][1] = double(b->y) - a->y;
    u[k][2] = double(b->z) - a->z;
  }
  const double det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                     u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                     u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
  return std::fabs(det) / 6.0;
}

/// The triangles of a triangulation as dense vertex numbers and positions.
struct IndexedSurface {
  std::vector<float> xyz;
  std::vector<int32_t> corners;

  explicit IndexedSurface(const SurfaceTriangulation& triangulation) {
    std::unordered_map<const TetVertex*, int32_t> number;
    for (const SurfaceTriangle* t = triangulation.head->next; t != triangulation.tail; t = t->next) {
      for (const TetVertex* v : t->corner) {
        auto inserted = number.emplace(v, static_cast<int32_t>(number.size()));
        if (inserted.second) {
          xyz.push_back(v->x);
          xyz.push_back(v->y);
          xyz.push_back(v->z);
        }
        corners.push_back(inserted.first->second);
      }
    }
  }
  std::size_t triangles() const { return corners.size() / 3; }
};

}  // namespace

bool surfaceIsManifold(const SurfaceTriangulation& triangulation) {
  const IndexedSurface surface(triangulation);
  const std::vector<double> xyz(surface.xyz.begin(), surface.xyz.end());
  const SurfaceCensus census =
      takeSurfaceCensus(xyz.data(), xyz.size() / 3, surface.corners.data(), surface.triangles());
  return census.watertight();
}

std::vector<float> surfaceConfidence(const SurfaceTriangulation& triangulation) {
  const IndexedSurface surface(triangulation);
  return triangleConfidence(surface.xyz.data(), surface.xyz.size() / 3, surface.corners.data(), surface.triangles());
}

double bridgedAreaFraction(const SurfaceTriangulation& triangulation, const std::vector<float>& confidence) {
  const IndexedSurface surface(triangulation);
  return bridgedAreaFraction(surface.xyz.data(), surface.corners.data(), surface.triangles(), confidence);
}

int dropSmallComponents(ManifoldLabelling& labelling, double fraction, int& kept) {
  // Components of each side by a flood over face neighbours. The side
  // arrays keep each tetrahedron's component so that the second pass can
  // move the small ones without walking again. Outside, the component
  // reaching a tetrahedron with a corner that is not a sample is the space
  // around the object; every other outside component is a cavity inside it.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> component(labelling.number.size(), kNone);
  struct Piece {
    double volume = 0;
    bool inside = false;
    bool open = false;  ///< outside and reaching the bounding shell
  };
  std::vector<Piece> pieces;
  std::vector<Tetrahedron*> stack;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (component[labelling.number(t)] != kNone) continue;
    const uint32_t id = static_cast<uint32_t>(pieces.size());
    const bool side = labelling.isInside(t);
    pieces.push_back(Piece{0, side, false});
    component[labelling.number(t)] = id;
    stack.push_back(t);
    while (!stack.empty()) {
      Tetrahedron* s = stack.back();
      stack.pop_back();
      if (labelling.hasSampleCorners(s)) {
        pieces[id].volume += tetVolume(s);
      } else {
        pieces[id].open = true;
      }
      for (Tetrahedron* n : s->neighbour) {
        if (n == nullptr || n->stamp == kOuterStamp) {
          pieces[id].open = true;
          continue;
        }
        if (labelling.isInside(n) != side) continue;
        uint32_t& c = component[labelling.number(n)];
        if (c != kNone) continue;
        c = id;
        stack.push_back(n);
      }
    }
  }
  double largest = 0;
  for (const Piece& p : pieces) {
    if (p.inside) largest = std::fmax(largest, p.volume);
  }
  // A small piece of either kind goes to the other side: a crumb outside the
  // object goes outside, a bubble inside it is filled.
  std::vector<uint8_t> flip(pieces.size(), 0);
  int flipped = 0;
  kept = 0;
  for (std::size_t c = 0; c < pieces.size(); ++c) {
    if (!pieces[c].inside && pieces[c].open) continue;
    if (pieces[c].volume < fraction * largest) {
      flip[c] = 1;
      ++flipped;
    } else if (pieces[c].inside) {
      ++kept;
    }
  }
  if (flipped == 0) return 0;
  for (Tetrahedron* t : labelling.tetrahedra) {
    const uint32_t n = labelling.number(t);
    if (flip[component[n]] != 0) labelling.inside[n] ^= 1u;
  }
  return flipped;
}

RobustSurfaceReport makeSurfaceRobust(SurfaceMesher& mesher, const RobustSurfaceSettings& settings) {
  Progress silent;
  Progress& progress = settings.progress != nullptr ? *settings.progress : silent;
  // Four units: labels, repair, components, the surface put back. The
  // stages inside take too little time for finer reports to matter.
  progress.beginStage(kStageRobust, 4);
  RobustSurfaceReport report;
  ManifoldLabelling labelling(*mesher.mesh, mesher.func != nullptr ? mesher.func->threads : 1);
  if (settings.regularise) {
    report.cut = regulariseByMinCut(labelling, circumcentreValues(labelling), settings.cut);
  } else {
    takeExtractionSides(labelling);
  }
  // Normals that point into the object (a host's choice on the classifier
  // road) make the space around it the inside. The repair keeps the inside
  // off the bounding shell, so it works on the complement, and the
  // triangles are turned back afterwards to face where the normals point.
  std::size_t shellInside = 0, shellOutside = 0;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (labelling.hasSampleCorners(t)) continue;
    (labelling.isInside(t) ? shellInside : shellOutside) += 1;
  }
  report.inverted = shellInside > shellOutside;
  if (report.inverted) {
    for (Tetrahedron* t : labelling.tetrahedra) {
      labelling.inside[labelling.number(t)] ^= 1u;
    }
  }
  progress.advance(1);
  report.labelling = labelling.makeManifold();
  progress.advance(2);
  // Inside tetrahedra with a corner that is not a sample: the repair moves
  // them all out, but leaves a labelling that was manifold as it was.
  const std::size_t insideOnShell =
      report.labelling.unchanged ? (report.inverted ? shellOutside : shellInside) : 0;
  // A manifold surface in one piece parts one inside component from one
  // outside component, which reaches the shell when no inside tetrahedron
  // does: nothing is small beside the largest component and there is no
  // cavity, so the flood would find nothing to drop.
  const bool onePiece = report.labelling.manifold() && report.labelling.surfacePieces == 1 && insideOnShell == 0;
  if (!settings.keepSmallComponents && onePiece) {
    report.componentsKept = 1;
  } else if (!settings.keepSmallComponents) {
    report.componentsDropped = dropSmallComponents(labelling, settings.smallVolumeFraction, report.componentsKept);
    report.labelling.insideTetrahedra = 0;
    for (Tetrahedron* t : labelling.tetrahedra) {
      report.labelling.insideTetrahedra += labelling.isInside(t) ? 1 : 0;
    }
  }
  progress.advance(3);
  // A surface that was manifold from the start, regularised by nobody and
  // with nothing dropped is the run's own: its list stays as the run made
  // it, order included.
  bool keepRun = report.labelling.unchanged && !settings.regularise && report.componentsDropped == 0;
  // A labelling that kept almost nothing of a surface the run did find (an
  // open scan, whose inside leaks to the bounding shell through tetrahedra
  // that all touch it, so that keeping the inside off the shell empties it)
  // would hand back a crumb as the object. The run's own surface is kept
  // instead, and said not to be manifold.
  const std::size_t runTriangles = mesher.triangulation.size();
  if (!keepRun && runTriangles > 0) {
    if (labelling.surfaceFaceCount() * kLostSurfaceRatio < runTriangles) {
      keepRun = true;
      report.keptRunSurface = true;
      report.componentsDropped = 0;
      report.labelling.irregularAfter = std::max(report.labelling.irregularBefore, 1);
    }
  }
  if (keepRun) {
    report.triangles = static_cast<int>(mesher.triangulation.size());
  } else {
    report.triangles = replaceWithLabelledSurface(mesher.triangulation, labelling);
    report.triangulationReplaced = true;
    if (report.inverted) {
      for (SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
        std::swap(t->corner[1], t->corner[2]);
      }
    }
  }
  progress.endStage();
  if (!report.labelling.manifold()) {
    PrintTo(MessageStream, "==> the surface could not be made manifold: %d irregular vertices\n",
            report.labelling.irregularAfter);
  }
  return report;
}

}  // namespace zormesh
