// Surface extraction: evaluation of every tetrahedron, sign-change faces as
// oriented triangles, and the run with its repair and second extraction.

#include "surface/surface_mesher.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/message_stream.h"
#include "delaunay/circumcentre.h"
#include "delaunay/face_corners.h"
#include "implicit/implicit_function.h"
#include "implicit/vertex_roles.h"
#include "surface/non_manifold.h"

namespace zormesh {

namespace {

/// +1 above 0, -1 below 0, 0 for 0 and for a value that is not a number.
inline int sign(float v) { return v > 0.0f ? 1 : v < 0.0f ? -1 : 0; }

/// Calls visit(t, i) for the tetrahedra of `tetrahedra` in order, starting
/// the loads of what a visit reads a few tetrahedra ahead: the records and
/// their attributes, then their corners and the corners' attributes. The
/// list order is the order of making, which scatters the records over the
/// mesh's memory: walked plainly, nearly every read is a cache miss.
template <class Visit>
void visitAhead(const std::vector<Tetrahedron*>& tetrahedra, Visit visit) {
  constexpr std::size_t kRecordsAhead = 16;
  constexpr std::size_t kCornersAhead = 8;
  const std::size_t n = tetrahedra.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kRecordsAhead < n) {
      Tetrahedron* ahead = tetrahedra[i + kRecordsAhead];
      prefetchRecord(ahead);
      prefetchRecord(&tetAttributes(ahead));
    }
    if (i + kCornersAhead < n) {
      // This record's load was started kRecordsAhead - kCornersAhead visits ago.
      for (TetVertex* v : tetrahedra[i + kCornersAhead]->vertex) {
        prefetchRecord(v);
        prefetchRecord(&vertexAttributes(v));
      }
    }
    visit(tetrahedra[i], i);
  }
}

/// The index under which n lists t among its neighbours.
inline int neighbourIndex(const Tetrahedron* n, const Tetrahedron* t) {
  return n->neighbour[0] == t ? 0 : n->neighbour[1] == t ? 1 : n->neighbour[2] == t ? 2 : 3;
}

}  // namespace

SurfaceMesher::SurfaceMesher(implicitFunc* function, StepCallback callback)
    : func(function), mesh(function != nullptr ? function->mesh : nullptr), fctOnStep(callback) {
  triangulation.mesh = mesh;
  triangulation.edges = new NonManifoldEdgeList(mesh);
}

SurfaceMesher::~SurfaceMesher() {
  func = nullptr;
  mesh = nullptr;
}

int SurfaceMesher::orientationSign(const float p[3], const float q[3], const float a[3], const float b[3],
                                   const float c[3]) {
  const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const float wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
  const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
  const float d = nx * (q[0] - p[0]) + ny * (q[1] - p[1]) + nz * (q[2] - p[2]);
  return d < 0.0f ? -1 : 1;
}

bool SurfaceMesher::hasFourSamples() const {
  int samples = 0;
  for (VertexIterator it(*mesh); !it.done() && samples < 4; it.advance()) {
    samples += isDataVertex(it.vertex()) ? 1 : 0;
  }
  return samples >= 4;
}

void SurfaceMesher::run(bool externalValues) {
  using Clock = std::chrono::steady_clock;
  lastRunTimes = StageTimes{};
  // Without a function, a mesh or four samples there is no surface to find:
  // nothing is evaluated.
  if (func == nullptr || mesh == nullptr || !hasFourSamples()) {
    PrintTo(MessageStream, "==> no triangle found!\n");
    return;
  }
  // The passes below all walk the level-0 list, which none of them changes:
  // it is listed once, and each pass reads it with the loads of the records
  // it will visit started ahead.
  Clock::time_point start = Clock::now();
  auto lap = [&start](double& stage) {
    const Clock::time_point now = Clock::now();
    stage = std::chrono::duration<double>(now - start).count();
    start = now;
  };
  std::vector<Tetrahedron*> tetrahedra;
  listTetrahedra(tetrahedra);
  Progress& progress = *func->progress;
  progress.beginStage(kStageEvaluation, tetrahedra.size());
  evaluateTetrahedra(externalValues, tetrahedra);
  progress.endStage();
  lap(lastRunTimes.evaluation);
  progress.beginStage(kStageExtraction, tetrahedra.size());
  const int first = extractTriangles(tetrahedra);
  progress.endStage();
  lap(lastRunTimes.firstExtraction);
  if (first == 0) {
    PrintTo(MessageStream, "==> no triangle found!\n");
    return;
  }
  if (externalValues) return;
  NonManifoldEdgeList& edges = *triangulation.edges;
  edges.sidesAllPositive = sidesAllPositive_;
  edges.levelZero = &tetrahedra;
  treatNonManifoldEdges();
  edges.sidesAllPositive = false;
  edges.levelZero = nullptr;
  lap(lastRunTimes.repair);
  progress.beginStage(kStageExtraction, tetrahedra.size());
  const int second = extractTriangles(tetrahedra);
  progress.endStage();
  lap(lastRunTimes.secondExtraction);
  if (second == 0) {
    PrintTo(MessageStream, "==> no triangle found after non-manifold edges treatment!\n");
  }
}

void SurfaceMesher::listTetrahedra(std::vector<Tetrahedron*>& out) const {
  out.clear();
  if (mesh == nullptr) return;
  for (Tetrahedron* t = mesh->firstTetrahedron(0); t != mesh->levelEnd(0); t = t->next) out.push_back(t);
}

void SurfaceMesher::evaluateTetrahedra(bool externalValues) {
  std::vector<Tetrahedron*> tetrahedra;
  listTetrahedra(tetrahedra);
  evaluateTetrahedra(externalValues, tetrahedra);
}

void SurfaceMesher::evaluateTetrahedra(bool externalValues, const std::vector<Tetrahedron*>& tetrahedra) {
  if (func == nullptr || mesh == nullptr) return;
  const int count = static_cast<int>(tetrahedra.size());
  func->beginTetrahedra(count);
  const int step = 1 + count / 10;
  bool allPositive = true;
  visitAhead(tetrahedra, [&](Tetrahedron* t, std::size_t i) {
    if (static_cast<int>(i) % step == 0 && fctOnStep != nullptr) fctOnStep();
    computeCircumcentre(t);
    TetAttributes& attributes = tetAttributes(t);
    allPositive = allPositive && attributes.sideSign == 1;
    func->evaluateCached(&attributes, t, nullptr);
    func->progress->advance(i + 1);
  });
  sidesAllPositive_ = allPositive;
  if (!externalValues) return;
  if (func->classifyBatch() != 0) {
    PrintTo(MessageStream, "Error !\n");
    return;
  }
  for (std::size_t i = 0; i < tetrahedra.size(); ++i) func->takeTetrahedronValue(tetrahedra[i], static_cast<int>(i));
}

int SurfaceMesher::extractTriangles() {
  std::vector<Tetrahedron*> tetrahedra;
  listTetrahedra(tetrahedra);
  return extractTriangles(tetrahedra);
}

int SurfaceMesher::extractTriangles(const std::vector<Tetrahedron*>& tetrahedra) {
  if (mesh == nullptr) return 0;
  int made = 0;
  visitAhead(tetrahedra, [&](Tetrahedron* t, std::size_t i) {
    made += extractAtTetrahedron(t);
    if (func != nullptr) func->progress->advance(i + 1);
  });
  return made;
}

int SurfaceMesher::extractAtTetrahedron(Tetrahedron* t) {
  // A face becomes a triangle only when its three corners are samples: a
  // tetrahedron with fewer than three sample corners has no such face, and
  // its faces are decided, if at all, from their other side.
  int samples = 0;
  for (const TetVertex* v : t->vertex) samples += (v != nullptr && isDataVertex(v)) ? 1 : 0;
  if (samples < 3) return 0;
  TetAttributes& at = tetAttributes(t);
  int made = 0;
  for (int f = 0; f < 4; ++f) {
    if (at.faceTriangle[f] != nullptr) continue;  // decided from the other side
    Tetrahedron* n = t->neighbour[f];
    if (n == nullptr) continue;
    const FaceCorners face = faceCorners(t, f);
    if (face.a == nullptr || face.b == nullptr || face.c == nullptr) continue;
    if (!isDataVertex(face.a) || !isDataVertex(face.b) || !isDataVertex(face.c)) continue;

    TetAttributes& an = tetAttributes(n);
    const int g = neighbourIndex(n, t);
    // A tetrahedron without a value (a classifier that failed) is on
    // neither side.
    const float valueT = at.valueKnown ? at.value : 0.0f;
    const float valueN = an.valueKnown ? an.value : 0.0f;
    const int side = sign(valueT) * sign(valueN) * an.sideSign * at.sideSign;
    if (side >= 0) {
      at.faceTriangle[f] = triangulation.rejectedFace;
      an.faceTriangle[g] = triangulation.rejectedFace;
      continue;
    }
    // p on the inner side, q on the other: the triangle's right-hand normal
    // never points from q towards p. The side of a tetrahedron is the sign
    // of its value times its sideSign, which the repair negates to move it
    // across: after a flip the sign of the value alone would put p on the
    // outer side whenever the flipped tetrahedron is the inner one.
    const bool innerT = sign(valueT) * at.sideSign > 0;
    const float* p = innerT ? at.circumcentre : an.circumcentre;
    const float* q = innerT ? an.circumcentre : at.circumcentre;
    SurfaceTriangle* triangle = triangulation.newTriangle();
    triangle->corner[0] = face.a;
    if (orientationSign(p, q, face.a->position(), face.b->position(), face.c->position()) > 0) {
      triangle->corner[1] = face.b;
      triangle->corner[2] = face.c;
    } else {
      triangle->corner[1] = face.c;
      triangle->corner[2] = face.b;
    }
    triangle->tetrahedron = t;
    triangle->opposite = n;
    triangle->faceInTetrahedron = f;
    triangle->faceInOpposite = g;
    at.faceTriangle[f] = triangle;
    at.faceMask = static_cast<uint8_t>(at.faceMask | (1u << f));
    an.faceTriangle[g] = triangle;
    an.faceMask = static_cast<uint8_t>(an.faceMask | (1u << g));
    ++vertexAttributes(face.a).triangleCount;
    ++vertexAttributes(face.b).triangleCount;
    ++vertexAttributes(face.c).triangleCount;
    ++made;
  }
  return made;
}

}  // namespace zormesh
