// Consistent orientation of the estimated normals by propagation across pole
// tetrahedra, the outward choice of the common sign, and the final normals.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/normal_estimator.h"
#include "implicit/star_walk.h"
#include "implicit/vertex_roles.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

/// Both recursions stop at this depth; the passes over all vertices pick up
/// where they stopped.
constexpr int kMaxDepth = 25;

/// The spread limit of the seed pass and of the first pass over all
/// vertices, and its next value after each pass that leaves a vertex
/// unresolved; the passes end once it reaches kLastSpreadLimit.
constexpr float kFirstSpreadLimit = 0.001f;
constexpr float kLastSpreadLimit = 0.65f;
inline float nextSpreadLimit(float eps) { return static_cast<float>(std::pow(static_cast<double>(eps), 0.8)); }

/// The spread limits of the passes over all vertices, pass 1 first (13 of
/// them: the fourteenth value is the first not below kLastSpreadLimit).
std::vector<float> spreadLimits() {
  std::vector<float> limits;
  for (float eps = kFirstSpreadLimit; eps < kLastSpreadLimit; eps = nextSpreadLimit(eps)) limits.push_back(eps);
  return limits;
}

inline float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// The cone thresholds of the propagation: t * |c - v|^2 <= s^2 accepts a
/// circumcentre c within 45 degrees of v's normal line for the narrow one,
/// within 63.4 degrees for the wide one.
constexpr float kNarrowThreshold = 0.5f;
constexpr float kWideThreshold = 0.2f;
/// Pole tetrahedra of a smaller squared radius are skipped by the passes
/// over all vertices (the seed pass skips only those below 0).
constexpr float kMinimumRadius2 = 1e-7f;

/// For a vertex v and a circumcentre c: s = (c - v) . n(v) and |c - v|^2.
struct Cone {
  float s;
  float dd;
  /// Whether c passes the cone test of threshold t.
  bool inside(float t) const { return !(t * dd > s * s); }
};

/// The cone values of a circumcentre for a vertex v of normal `normal`.
inline Cone coneOf(const float* centre, const TetVertex* v, const float* normal) {
  const float d[3] = {centre[0] - v->x, centre[1] - v->y, centre[2] - v->z};
  return Cone{dot(d, normal), dot(d, d)};
}

// The orientation tables. Each sample has six slots, one per entry of its
// pole list, and each slot room for three corners: the data corners of the
// pole tetrahedron other than the sample itself, in corner order. The
// sample itself is left out because it can never be taken: propagateFrom
// runs only from oriented vertices and skips oriented corners, and a vertex
// in tryOrient is unoriented with its round already set, so that it is
// neither a witness nor recursed into.
//
// A slot's flags say which passes examine the pole tetrahedron (its radius
// is large enough and the sample passes its own cone test; 0 when none
// does, or the entry is empty) and how many corners it has.
constexpr uint8_t kSeedPassSlot = 1;   ///< entry 0, radius not below 0, narrow cone
constexpr uint8_t kNarrowSlot = 2;     ///< radius not below kMinimumRadius2, narrow cone
constexpr uint8_t kWideSlot = 4;       ///< radius not below kMinimumRadius2, wide cone
constexpr int kCornerCountShift = 3;   ///< bits 3-4: the corners (0 to 3)
constexpr int kSlots = 6;
constexpr int kCornersPerSlot = 3;
constexpr int kCornersPerSample = kSlots * kCornersPerSlot;
// A corner's flags: its own cone tests, the sign of the product
// s(corner) * s(sample) with the normals the tables were made from, and in
// the high four bits the first pass whose spread limit its spread is below
// (kNoPass when none): from that pass on it may witness in tryOrient. A
// negated normal negates its s exactly, and with it the product: whether
// the product is negative at the time of the test follows from the two
// sign bits and whether the two normals have been negated since. (A product
// that is zero, underflows to zero or is not a number is neither.)
constexpr uint8_t kNarrowCorner = 1;
constexpr uint8_t kWideCorner = 2;
constexpr uint8_t kNegativeProduct = 4;
constexpr uint8_t kPositiveProduct = 8;
constexpr int kWitnessPassShift = 4;
constexpr int kNoPass = 15;
// The state of a sample during the walk.
constexpr uint8_t kOriented = 1;
constexpr uint8_t kNegated = 2;          ///< its normal is the negation of the tables' one
constexpr uint8_t kSixPoleTetrahedra = 4;

/// What a call of the walk examines: the slots of its pass and threshold,
/// the corner flag of its cone test, and its entry of firstWitness.
struct Selection {
  uint8_t slot;
  uint8_t corner;
  int cone;  ///< 0 narrow, 1 wide
};

/// The propagation over the tables (see NormalEstimator::propagateOrientation).
/// Samples are numbered in vertex-iteration order; the steps are those of
/// the propagation over the records, reading the tables instead.
class OrientationWalk {
 public:
  /// What the walk reads and writes of a sample on most visits, together
  /// in 16 bytes: the propagation's state and what decides whether a
  /// visit has anything to examine.
  struct SampleState {
    float spread;
    float propagated;  ///< see VertexAttributes::propagatedThreshold
    int32_t round;     ///< the pass of its last tryOrient
    uint8_t flags;     ///< kOriented, kNegated, kSixPoleTetrahedra
    /// Narrow and wide: the first pass in which a corner of the slots of
    /// that cone may witness; tryOrient before it finds nothing.
    uint8_t firstWitness[2];
    /// The first pass in which the sample itself may witness (its spread
    /// at least 0 and below the pass's limit); kNoPass for none.
    uint8_t witnessPass;
  };

  /// What the walk reads of a sample's pole tetrahedra, together, the
  /// flags first: a visit that finds nothing to examine loads one cache
  /// line of it.
  struct SampleTable {
    uint8_t slots[kSlots];                   ///< slot flags
    uint8_t cornerFlags[kCornersPerSample];
    uint32_t corner[kCornersPerSample];      ///< the corners' samples, slot after slot
  };

  /// Calls visit(e) for the corner entries e of a sample's slots that
  /// `selection` examines, in slot and corner order, until it returns true.
  /// @return whether a visit returned true
  template <class Visit>
  static bool anyCorner(const SampleTable& entries, const Selection& selection, Visit&& visit) {
    for (int slot = 0; slot < kSlots; ++slot) {
      const uint8_t flags = entries.slots[slot];
      if (!(flags & selection.slot)) continue;
      for (int e = slot * kCornersPerSlot, end = e + (flags >> kCornerCountShift); e < end; ++e) {
        if (visit(e)) return true;
      }
    }
    return false;
  }

  /// Starts loading the states of the corners that a visit of a sample
  /// examines: the walk tests them one after the other, each load a likely
  /// cache miss on a large run.
  void prefetchCorners(const SampleTable& entries, const Selection& selection) const {
    anyCorner(entries, selection, [&](int e) {
      prefetchRecord(&status[entries.corner[e]]);
      return false;
    });
  }

  /// Tables for n samples, and a number for each of `serials` vertex
  /// serials, none written yet: the threads that make the tables write
  /// them, and thereby also take the pages' first faults (the corners
  /// beyond a slot's count stay unwritten).
  ///
  /// One block holds everything, so that a large run's tables are one
  /// mapping, given back whole: freed blocks of some hundred kilobytes to
  /// 32 megabytes would raise the C library's threshold for such mappings,
  /// and with it the memory peak of the later stages.
  OrientationWalk(std::size_t n, std::size_t serials)
      : count(n),
        storage(new unsigned char[n * (sizeof(SampleTable) + sizeof(SampleState) + 3 * sizeof(float)) +
                                  serials * sizeof(uint32_t)]) {
    unsigned char* at = storage.get();
    table = carve<SampleTable>(at, n);
    status = carve<SampleState>(at, n);
    normals = carve<float>(at, 3 * n);
    sampleOf = carve<uint32_t>(at, serials);
  }

  std::size_t count;                        ///< samples
  std::unique_ptr<unsigned char[]> storage;
  SampleTable* table;                       ///< per sample
  SampleState* status;                      ///< per sample
  // For making the tables only.
  float* normals;                           ///< per sample: its estimated normal
  uint32_t* sampleOf;                       ///< per vertex serial: the number of the data vertex of that serial

  // Parameters of the pass in progress.
  bool seedPass = true;   ///< only the largest pole tetrahedron, minimum radius 0
  float eps = kFirstSpreadLimit;  ///< a vertex propagates only with spread <= eps
  Progress* progress = nullptr;
  /// The units of the stage before the seed pass, and the vertices the
  /// seed pass has oriented so far (each is oriented at most once).
  uint64_t seedBase = 0;
  uint64_t seedOriented = 0;

  /// `count` objects of T at `at` (suitably aligned), their values not
  /// set; `at` moves past them.
  template <class T>
  static T* carve(unsigned char*& at, std::size_t count) {
    T* first = reinterpret_cast<T*>(at);
    std::uninitialized_default_construct_n(first, count);
    at += count * sizeof(T);
    return first;
  }

  Selection select(float threshold) const {
    if (seedPass) return Selection{kSeedPassSlot, kNarrowCorner, 0};
    return threshold == kNarrowThreshold ? Selection{kNarrowSlot, kNarrowCorner, 0}
                                         : Selection{kWideSlot, kWideCorner, 1};
  }

  /// The state of a vertex oriented from a witness across a pole
  /// tetrahedron of one of them, the corner flags those of the other: its
  /// normal is negated when the product of their s is negative now. With
  /// both normals as in the tables, or both negated since, the product has
  /// the tables' sign; with one of them negated, the opposite one.
  static uint8_t orientedFrom(uint8_t flags, uint8_t vertexState, uint8_t witnessState) {
    const bool negatedOne = ((vertexState ^ witnessState) & kNegated) != 0;
    const bool negative = (flags & (negatedOne ? kPositiveProduct : kNegativeProduct)) != 0;
    return static_cast<uint8_t>((vertexState | kOriented) ^ (negative ? kNegated : 0));
  }

  /// The sample of smallest spread (>= 0 and < 1) among those with six
  /// pole tetrahedra (the first of equal ones); marked oriented. The sample
  /// count when there is none.
  std::size_t chooseSeed() {
    std::size_t seed = count;
    float best = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
      const SampleState& s = status[k];
      if (!(s.flags & kSixPoleTetrahedra) || !(s.spread >= 0.0f && s.spread < 1.0f)) continue;
      if (seed == count || s.spread < best) {
        seed = k;
        best = s.spread;
      }
    }
    if (seed != count) status[seed].flags |= kOriented;
    return seed;
  }

  /// Passes v's orientation on to the unoriented data corners of its pole
  /// tetrahedra that pass the cone test, recursing (depth < 25) into those of
  /// small spread. Nothing when v's spread is negative or above eps.
  /// Precondition: v is oriented.
  void propagateFrom(std::size_t v, int depth, float threshold) {
    SampleState& from = status[v];
    if (from.spread < 0.0f || from.spread > eps) return;
    // A complete propagation orients every corner it can: a corner that
    // fails its cone test fails it for good (the test ignores the normal's
    // sign), corners never lose their orientation, and the pole tetrahedra
    // do not change. A later one from the same vertex, with every pole
    // tetrahedron and a threshold at least as strict, would change nothing:
    // skipped. The passes over all vertices call it again and again.
    const bool complete = !seedPass;
    if (complete && from.propagated > 0.0f && threshold >= from.propagated) return;
    const Selection selection = select(threshold);
    const SampleTable& entries = table[v];
    prefetchCorners(entries, selection);
    anyCorner(entries, selection, [&](int e) {
      const uint32_t u = entries.corner[e];
      SampleState& to = status[u];
      if (to.flags & kOriented) return false;
      const uint8_t f = entries.cornerFlags[e];
      if (!(f & selection.corner)) return false;
      // Both normals should point the same way relative to the shared
      // circumcentre.
      to.flags = orientedFrom(f, to.flags, from.flags);
      if (seedPass && progress != nullptr) progress->advance(seedBase + ++seedOriented);
      if (to.spread > 0.0f && to.spread < eps && depth + 1 < kMaxDepth) propagateFrom(u, depth + 1, kNarrowThreshold);
      return false;
    });
    if (complete && (from.propagated == 0.0f || threshold < from.propagated)) from.propagated = threshold;
  }

  /// Orients v from an oriented witness among the data corners of its pole
  /// tetrahedra, trying to orient unoriented ones first (depth < 25). A
  /// corner witnesses only with a spread >= 0 and below eps, the limit of
  /// pass `pass`.
  /// Precondition: v is unoriented; a pass over all vertices is running.
  /// @return true when v became oriented
  bool tryOrient(std::size_t v, int depth, int pass, float threshold) {
    SampleState& me = status[v];
    me.round = pass;
    const Selection selection = select(threshold);
    if (me.firstWitness[selection.cone] > pass) return false;
    const SampleTable& entries = table[v];
    prefetchCorners(entries, selection);
    return anyCorner(entries, selection, [&](int e) {
      const uint8_t f = entries.cornerFlags[e];
      if ((f >> kWitnessPassShift) > pass) return false;
      const uint32_t u = entries.corner[e];
      const SampleState& witness = status[u];
      if (!(witness.flags & kOriented)) {
        if (witness.round < pass && depth + 1 < kMaxDepth) tryOrient(u, depth + 1, pass, kNarrowThreshold);
        if (!(witness.flags & kOriented)) return false;
      }
      if (!(f & selection.corner)) return false;
      me.flags = orientedFrom(f, me.flags, witness.flags);
      return true;
    });
  }
};

/// The circumcentre and squared radius of a pole tetrahedron as the
/// propagation reads them: from the cache when it is filled, otherwise
/// computed by the cache's rules (the same bits) without writing it, since
/// other threads may read the same tetrahedron.
void poleCentre(Tetrahedron* t, float centre[3], float* radius2) {
  const TetAttributes& cache = tetAttributes(t);
  if (!(cache.squaredRadius < 0.0f)) {
    for (int k = 0; k < 3; ++k) centre[k] = cache.circumcentre[k];
    *radius2 = cache.squaredRadius;
    return;
  }
  circumcentreOfCorners(t->vertex[0], t->vertex[1], t->vertex[2], t->vertex[3], centre, radius2);
}

/// The first pass (1 on) whose spread limit a spread is below, when it is
/// not negative; kNoPass otherwise.
int firstPassBelow(float spread, const std::vector<float>& limits) {
  for (std::size_t p = 0; p < limits.size(); ++p) {
    if (spread >= 0.0f && spread < limits[p]) return static_cast<int>(p + 1);
  }
  return kNoPass;
}

}  // namespace

void NormalEstimator::propagateOrientation() {
  if (mesh == nullptr) return;
  const std::vector<Sample>& list = samples();
  const std::size_t n = list.size();
  // 13 limits: the witness passes of the corner flags fit in four bits.
  const std::vector<float> limits = spreadLimits();
  // The tables reach the attributes of any record from several threads.
  allocateAllAttributes(*mesh);
  ThreadPool pool(threads);
  const ChunkPlan plan = pool.plan(n, 256);

  // What the corners' tests read of each sample, in compact arrays by
  // sample number (its normal and first witness pass) and its number by
  // the vertex's serial: the tables then reach a corner's record only for
  // its serial and kind, not its scattered attributes.
  OrientationWalk walk(n, static_cast<std::size_t>(mesh->store.nextVertexSerial));
  pool.forEachChunk(
      plan,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const VertexAttributes& a = *list[k].attributes;
          walk.sampleOf[list[k].vertex->serial] = static_cast<uint32_t>(k);
          for (int c = 0; c < 3; ++c) walk.normals[3 * k + c] = a.estimatedNormal[c];
          OrientationWalk::SampleState& status = walk.status[k];
          status.witnessPass = static_cast<uint8_t>(firstPassBelow(a.spread, limits));
          status.spread = a.spread;
          status.round = a.orientRound;
          status.propagated = a.propagatedThreshold;
          status.flags = static_cast<uint8_t>((a.oriented ? kOriented : 0) |
                                              (a.poleTetrahedra[5] != nullptr ? kSixPoleTetrahedra : 0));
        }
      },
      LoopProgress{progress, 0, false});

  // The tables: each sample writes only its own entries.
  pool.forEachChunk(
      plan,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        constexpr std::size_t kAhead = 6;
        for (std::size_t k = begin; k < end; ++k) {
          // The pole tetrahedra and their circumcentres lie scattered:
          // their loads start a few samples ahead.
          if (k + kAhead < end) {
            for (Tetrahedron* t : list[k + kAhead].attributes->poleTetrahedra) {
              if (t == nullptr) continue;
              prefetchRecord(t);
              prefetchRecord(&tetAttributes(t));
            }
          }
          TetVertex* v = list[k].vertex;
          const VertexAttributes& a = *list[k].attributes;
          OrientationWalk::SampleTable& out = walk.table[k];
          int firstWitness[2] = {kNoPass, kNoPass};
          for (int slot = 0; slot < kSlots; ++slot) {
            out.slots[slot] = 0;
            Tetrahedron* t = a.poleTetrahedra[slot];
            if (t == nullptr) continue;
            float centre[3], radius2;
            poleCentre(t, centre, &radius2);
            const Cone mine = coneOf(centre, v, &walk.normals[3 * k]);
            uint8_t flags = 0;
            if (slot == 0 && !(radius2 < 0.0f) && mine.inside(kNarrowThreshold)) flags |= kSeedPassSlot;
            if (!(radius2 < kMinimumRadius2) && mine.inside(kNarrowThreshold)) flags |= kNarrowSlot;
            if (!(radius2 < kMinimumRadius2) && mine.inside(kWideThreshold)) flags |= kWideSlot;
            if (flags == 0) continue;
            const int begin = slot * kCornersPerSlot;
            int corners = 0;
            for (TetVertex* u : t->vertex) {
              if (u == nullptr || u == v || !isDataVertex(u)) continue;
              const uint32_t j = walk.sampleOf[u->serial];
              const Cone theirs = coneOf(centre, u, &walk.normals[3 * j]);
              const float product = theirs.s * mine.s;
              const int witness = walk.status[j].witnessPass;
              uint8_t f = static_cast<uint8_t>(witness << kWitnessPassShift);
              if (theirs.inside(kNarrowThreshold)) f |= kNarrowCorner;
              if (theirs.inside(kWideThreshold)) f |= kWideCorner;
              if (product < 0.0f) f |= kNegativeProduct;
              if (product > 0.0f) f |= kPositiveProduct;
              out.corner[begin + corners] = j;
              out.cornerFlags[begin + corners] = f;
              ++corners;
              if ((flags & kNarrowSlot) && witness < firstWitness[0]) firstWitness[0] = witness;
              if ((flags & kWideSlot) && witness < firstWitness[1]) firstWitness[1] = witness;
            }
            out.slots[slot] = static_cast<uint8_t>(flags | corners << kCornerCountShift);
          }
          walk.status[k].firstWitness[0] = static_cast<uint8_t>(firstWitness[0]);
          walk.status[k].firstWitness[1] = static_cast<uint8_t>(firstWitness[1]);
        }
      },
      LoopProgress{progress, 0, true});

  walk.progress = progress;
  walk.seedBase = n;
  const std::size_t seed = walk.chooseSeed();
  if (seed != n) {
    // The seed pass: only the largest pole tetrahedron of each vertex, and
    // only vertices of very small spread.
    walk.seedPass = true;
    walk.eps = limits[0];
    walk.propagateFrom(seed, 0, kNarrowThreshold);

    // Later passes over all vertices: every pole tetrahedron of a vertex,
    // the spread limit relaxed pass by pass, a wider cone once it passes 0.5.
    walk.seedPass = false;
    float threshold = kNarrowThreshold;
    for (int pass = 1; pass <= static_cast<int>(limits.size()); ++pass) {
      walk.eps = limits[pass - 1];
      if (walk.eps > 0.5f) threshold = kWideThreshold;
      std::size_t unresolved = 0;
      // The report counts the visits of this pass after the tables', the
      // seed pass's share and those of the passes before: a pass that
      // resolves everything ends the stage early.
      const uint64_t passStart = static_cast<uint64_t>(pass + 1) * n;
      for (std::size_t k = 0; k < n; ++k) {
        if (progress != nullptr) progress->advance(passStart + k);
        if (walk.status[k].flags & kOriented) {
          walk.propagateFrom(k, 0, kNarrowThreshold);
        } else if (walk.tryOrient(k, 0, pass, threshold)) {
          walk.propagateFrom(k, 0, threshold);
        } else {
          ++unresolved;
        }
      }
      if (unresolved == 0) break;
    }
  }

  // The outcome goes back into the attributes.
  pool.forEachChunk(
      plan,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          VertexAttributes& a = *list[k].attributes;
          const OrientationWalk::SampleState& status = walk.status[k];
          if (status.flags & kNegated) {
            for (float& c : a.estimatedNormal) c = -c;
          }
          a.oriented = (status.flags & kOriented) != 0;
          a.orientRound = status.round;
          a.propagatedThreshold = status.propagated;
        }
      },
      LoopProgress{progress, 0, false});
}

uint64_t NormalEstimator::orientationWork() {
  return static_cast<uint64_t>(spreadLimits().size() + 2) * samples().size();
}

void NormalEstimator::orientOutward() {
  if (mesh == nullptr) return;
  // Every Delaunay edge from an oriented sample to a shell point votes with
  // the side of the sample's tangent plane the shell point lies on, once per
  // tetrahedron around the edge (which weighs every edge alike by its ring).
  // The stars of the shell points are collected on the estimator's threads,
  // each chunk summing its own votes: a sum of integers, the same in any
  // order.
  const std::vector<Sample>& list = samples();
  allocateAllAttributes(*mesh);
  ThreadPool pool(threads);
  const ChunkPlan plan = pool.plan(shell_.size(), 1);
  std::vector<long long> votes(plan.chunks(), 0);
  pool.forEachChunk(
      plan,
      [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        StarWalk walk;
        std::vector<Tetrahedron*> star;
        long long vote = 0;
        for (std::size_t k = begin; k < end; ++k) {
          TetVertex* w = shell_[k];
          star.clear();
          walk.collect(w, w->levelTets[0], star);
          for (Tetrahedron* t : star) {
            for (TetVertex* v : t->vertex) {
              if (v == nullptr || !isDataVertex(v)) continue;
              const VertexAttributes& a = vertexAttributes(v);
              if (!a.oriented) continue;
              const float d[3] = {w->x - v->x, w->y - v->y, w->z - v->z};
              const float s = dot(d, a.estimatedNormal);
              vote += s > 0.0f ? 1 : s < 0.0f ? -1 : 0;
            }
          }
        }
        votes[chunk] = vote;
      },
      LoopProgress{progress, 0, false});
  long long vote = 0;
  for (long long v : votes) vote += v;
  if (vote >= 0) return;
  pool.forEachChunk(
      pool.plan(list.size(), 256),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          VertexAttributes& a = *list[k].attributes;
          if (!a.oriented) continue;
          for (float& c : a.estimatedNormal) c = -c;
        }
      },
      LoopProgress{progress, 0, false});
}

void NormalEstimator::finaliseNormals() {
  if (mesh == nullptr) return;
  const std::vector<Sample>& list = samples();
  ThreadPool pool(threads);
  // Each sample writes only its own attributes.
  pool.forEachChunk(
      pool.plan(list.size(), 256),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          VertexAttributes& a = *list[k].attributes;
          if (!a.hasNormal && !a.oriented) continue;
          for (int c = 0; c < 3; ++c) a.normal[c] = a.estimatedNormal[c];
          a.hasNormal = true;
        }
      },
      LoopProgress{progress, 0, false});
}

}  // namespace zormesh
