// Surface extraction: evaluation of every tetrahedron, sign-change faces as
// oriented triangles, and the run with its repair and second extraction.

#include "surface/surface_mesher.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/message_stream.h"
#include "platform/thread_pool.h"
#include "delaunay/circumcentre.h"
#include "delaunay/face_corners.h"
#include "implicit/concurrent_evaluation.h"
#include "implicit/implicit_function.h"
#include "implicit/query.h"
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
void visitAhead(const std::vector<Tetrahedron*>& tetrahedra, std::size_t begin, std::size_t n, Visit visit) {
  constexpr std::size_t kRecordsAhead = 16;
  constexpr std::size_t kCornersAhead = 8;
  for (std::size_t i = begin; i < n; ++i) {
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

template <class Visit>
void visitAhead(const std::vector<Tetrahedron*>& tetrahedra, Visit visit) {
  visitAhead(tetrahedra, 0, tetrahedra.size(), visit);
}

/// The decision on one face of a tetrahedron, packed in four bits: the kind
/// in the low two, the index under which the neighbour lists the
/// tetrahedron in the high two.
enum FaceDecision : uint8_t {
  kFaceSkipped = 0,     ///< no triangle possible: no neighbour, or a corner that is no sample
  kFaceRejected = 1,    ///< both sides agree: the face is marked rejected
  kFaceTriangle = 2,    ///< a triangle with corners (a, b, c)
  kFaceTriangleCb = 3,  ///< a triangle with corners (a, c, b)
};
inline uint8_t packDecision(FaceDecision kind, int g) { return static_cast<uint8_t>(kind | (g << 2)); }
inline FaceDecision decisionKind(uint8_t d) { return static_cast<FaceDecision>(d & 3u); }
inline int decisionNeighbourIndex(uint8_t d) { return (d >> 2) & 3; }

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
  listed.clear();
  struct ReleaseList {
    SurfaceMesher& mesher;
    ~ReleaseList() {
      if (!mesher.keepListed) std::vector<Tetrahedron*>().swap(mesher.listed);
    }
  } release{*this};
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
  std::vector<Tetrahedron*>& tetrahedra = listed;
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
  edges.threads = func->threads;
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
  if (evaluatesConcurrently(*func)) {
    evaluateConcurrently(tetrahedra, step);
  } else {
    // A classifier's queries are recorded in list order, and a function of
    // another class may evaluate otherwise: one call after the other.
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
  }
  if (!externalValues) return;
  if (func->classifyBatch() != 0) {
    PrintTo(MessageStream, "Error !\n");
    return;
  }
  for (std::size_t i = 0; i < tetrahedra.size(); ++i) func->takeTetrahedronValue(tetrahedra[i], static_cast<int>(i));
}

void SurfaceMesher::evaluateConcurrently(const std::vector<Tetrahedron*>& tetrahedra, int step) {
  // Each tetrahedron's circumcentre and value are written in its own
  // attributes by the one chunk that holds it, and read by nobody else
  // during the pass, so any thread count gives the same values. The
  // attributes are allocated before the threads start: on first use they
  // would be allocated for a whole block, by whichever thread came first.
  allocateAllAttributes(*mesh);
  ThreadPool pool(func->threads);
  const std::size_t n = tetrahedra.size();
  bool allPositive = true;
  std::size_t lastEvaluated = n;  // the last tetrahedron not evaluated before
  // The progress callback is called before the tetrahedra 0, step, 2 step,
  // ... as in a walk one by one: the slices between are evaluated in
  // parallel, one after the other.
  for (std::size_t start = 0; start < n; start += static_cast<std::size_t>(step)) {
    if (fctOnStep != nullptr) fctOnStep();
    const std::size_t stop = std::min(n, start + static_cast<std::size_t>(step));
    const ChunkPlan plan = pool.plan(stop - start, 512);
    std::vector<char> positive(plan.chunks(), 1);
    std::vector<std::size_t> last(plan.chunks(), n);
    pool.forEachChunk(
        plan,
        [&](std::size_t chunk, std::size_t begin, std::size_t end) {
          bool chunkPositive = true;
          std::size_t chunkLast = n;
          visitAhead(tetrahedra, start + begin, start + end, [&](Tetrahedron* t, std::size_t i) {
            computeCircumcentre(t);
            TetAttributes& a = tetAttributes(t);
            chunkPositive = chunkPositive && a.sideSign == 1;
            if (a.valueKnown) return;
            const float point[3] = {a.circumcentre[0], a.circumcentre[1], a.circumcentre[2]};
            a.value = valueInTetrahedron(*func, point, t);
            a.valueKnown = true;
            chunkLast = i;
          });
          positive[chunk] = chunkPositive ? 1 : 0;
          last[chunk] = chunkLast;
        },
        LoopProgress{func->progress, start, true});
    for (std::size_t k = 0; k < plan.chunks(); ++k) {
      allPositive = allPositive && positive[k] != 0;
      if (last[k] != n) lastEvaluated = last[k];
    }
  }
  sidesAllPositive_ = allPositive;
  // The mesh's query fields as the evaluations one by one leave them: set
  // up for the last circumcentre evaluated.
  if (lastEvaluated != n) setUpQuery(*mesh, tetAttributes(tetrahedra[lastEvaluated]).circumcentre);
}

int SurfaceMesher::extractTriangles() {
  std::vector<Tetrahedron*> tetrahedra;
  listTetrahedra(tetrahedra);
  return extractTriangles(tetrahedra);
}

int SurfaceMesher::extractTriangles(const std::vector<Tetrahedron*>& tetrahedra) {
  if (mesh == nullptr) return 0;
  // On several threads, two passes with the result of the single walk in
  // list order.
  //
  // The first, in parallel, decides every undecided face from the side of
  // each of its two tetrahedra, and marks a rejected face in the slot of
  // the tetrahedron deciding, which only that tetrahedron's chunk writes.
  // Both sides reach the same decision (the product of the signs does not
  // depend on the side), so both slots end up rejected, as when the first
  // of the two marks both.
  //
  // The second makes the triangles in list order, one tetrahedron after the
  // other: a triangle belongs to the first of its two tetrahedra in list
  // order, which its place in the list, its record and its corner order
  // depend on, and the records come from the pool one by one. It reads only
  // the tetrahedra that have a triangle to make, found in the first pass's
  // decisions.
  //
  // Precondition (which every operation of the library keeps): each face's
  // two slots are both undecided or both decided.
  const int threads = func != nullptr ? func->threads : 1;
  if (threads <= 1) {
    // One thread: the single walk, which reads the tetrahedron across a
    // face only from the first of the two (half the reads of the two
    // passes, which decide every face from both sides).
    int made = 0;
    visitAhead(tetrahedra, [&](Tetrahedron* t, std::size_t i) {
      made += extractAtTetrahedron(t);
      if (func != nullptr) func->progress->advance(i + 1);
    });
    return made;
  }
  allocateAllAttributes(*mesh);
  ThreadPool pool(threads);
  const std::size_t n = tetrahedra.size();
  std::vector<uint16_t> triangles(n, 0);
  Progress* progress = func != nullptr ? func->progress : nullptr;
  pool.forEachChunk(
      pool.plan(n, 512),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        visitAhead(tetrahedra, begin, end, [&](Tetrahedron* t, std::size_t i) {
          const uint16_t decisions = decideFaces(t);
          if (decisions == 0) return;
          TetAttributes& at = tetAttributes(t);
          uint16_t kept = 0;
          for (int f = 0; f < 4; ++f) {
            const uint16_t d = static_cast<uint16_t>((decisions >> (4 * f)) & 0xFu);
            if (decisionKind(static_cast<uint8_t>(d)) == kFaceRejected) {
              at.faceTriangle[f] = triangulation.rejectedFace;
            } else {
              kept = static_cast<uint16_t>(kept | (d << (4 * f)));
            }
          }
          triangles[i] = kept;
        });
      },
      LoopProgress{progress, 0, true});
  int made = 0;
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && triangles[i + kAhead] != 0) prefetchRecord(&tetAttributes(tetrahedra[i + kAhead]));
    if (triangles[i] == 0) continue;
    Tetrahedron* t = tetrahedra[i];
    TetAttributes& at = tetAttributes(t);
    for (int f = 0; f < 4; ++f) {
      const uint8_t d = static_cast<uint8_t>((triangles[i] >> (4 * f)) & 0xFu);
      // A triangle made from the other side, by a tetrahedron earlier in the list.
      if (decisionKind(d) == kFaceSkipped || at.faceTriangle[f] != nullptr) continue;
      made += applyFaceDecision(t, at, f, d);
    }
  }
  return made;
}

uint16_t SurfaceMesher::decideFaces(Tetrahedron* t) const {
  // A face becomes a triangle only when its three corners are samples: a
  // tetrahedron with fewer than three sample corners has no such face, and
  // its faces are decided, if at all, from their other side.
  int samples = 0;
  for (const TetVertex* v : t->vertex) samples += (v != nullptr && isDataVertex(v)) ? 1 : 0;
  if (samples < 3) return 0;
  const TetAttributes& at = tetAttributes(t);
  uint16_t packed = 0;
  for (int f = 0; f < 4; ++f) {
    if (at.faceTriangle[f] != nullptr) continue;  // decided from the other side
    packed = static_cast<uint16_t>(packed | (decideFace(t, at, f) << (4 * f)));
  }
  return packed;
}

uint8_t SurfaceMesher::decideFace(Tetrahedron* t, const TetAttributes& at, int f) const {
  Tetrahedron* n = t->neighbour[f];
  if (n == nullptr) return packDecision(kFaceSkipped, 0);
  const FaceCorners face = faceCorners(t, f);
  if (face.a == nullptr || face.b == nullptr || face.c == nullptr) return packDecision(kFaceSkipped, 0);
  if (!isDataVertex(face.a) || !isDataVertex(face.b) || !isDataVertex(face.c)) return packDecision(kFaceSkipped, 0);

  const TetAttributes& an = tetAttributes(n);
  const int g = neighbourIndex(n, t);
  // A tetrahedron without a value (a classifier that failed) is on
  // neither side.
  const float valueT = at.valueKnown ? at.value : 0.0f;
  const float valueN = an.valueKnown ? an.value : 0.0f;
  const int side = sign(valueT) * sign(valueN) * an.sideSign * at.sideSign;
  if (side >= 0) return packDecision(kFaceRejected, g);
  // p on the inner side, q on the other: the triangle's right-hand normal
  // never points from q towards p. The side of a tetrahedron is the sign
  // of its value times its sideSign, which the repair negates to move it
  // across: after a flip the sign of the value alone would put p on the
  // outer side whenever the flipped tetrahedron is the inner one.
  const bool innerT = sign(valueT) * at.sideSign > 0;
  const float* p = innerT ? at.circumcentre : an.circumcentre;
  const float* q = innerT ? an.circumcentre : at.circumcentre;
  const bool abc = orientationSign(p, q, face.a->position(), face.b->position(), face.c->position()) > 0;
  return packDecision(abc ? kFaceTriangle : kFaceTriangleCb, g);
}

int SurfaceMesher::applyFaceDecision(Tetrahedron* t, TetAttributes& at, int f, uint8_t decision) {
  Tetrahedron* n = t->neighbour[f];
  const int g = decisionNeighbourIndex(decision);
  TetAttributes& an = tetAttributes(n);
  if (decisionKind(decision) == kFaceRejected) {
    at.faceTriangle[f] = triangulation.rejectedFace;
    an.faceTriangle[g] = triangulation.rejectedFace;
    return 0;
  }
  const FaceCorners face = faceCorners(t, f);
  SurfaceTriangle* triangle = triangulation.newTriangle();
  triangle->corner[0] = face.a;
  if (decisionKind(decision) == kFaceTriangle) {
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
  return 1;
}

int SurfaceMesher::extractAtTetrahedron(Tetrahedron* t) {
  // The same decisions and marks as extractTriangles. Deciding the four
  // faces before marking any gives what deciding and marking them one by
  // one gives: marking face f writes t's slot f and a slot of the
  // neighbour across f, which no other face of t reads (the four
  // neighbours are distinct).
  const uint16_t decisions = decideFaces(t);
  TetAttributes& at = tetAttributes(t);
  int made = 0;
  for (int f = 0; f < 4; ++f) {
    const uint8_t d = static_cast<uint8_t>((decisions >> (4 * f)) & 0xFu);
    if (decisionKind(d) != kFaceSkipped) made += applyFaceDecision(t, at, f, d);
  }
  return made;
}

}  // namespace zormesh
