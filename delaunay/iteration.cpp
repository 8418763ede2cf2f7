// Walks over the records: the facet and vertex iterations of level 0, the star
// of a vertex and the turning step around an edge.

#include <cstdint>
#include <functional>

#include "delaunay/tet_mesh.h"

namespace zormesh {

namespace {

/// The advance step shared by the iterations: moves (t, i) to the next pair
/// of the level-0 list for which `test` holds, ending at (tail, 0) and
/// starting over when advanced past the end.
template <class Test>
void advanceIteration(const TetMesh& mesh, Tetrahedron*& t, int& i, Test test) {
  Tetrahedron* const tail = mesh.levelEnd(0);
  if (t == tail) {
    t = mesh.firstTetrahedron(0);
    i = -1;
    if (t == tail) {  // empty list: stays ended
      i = 0;
      return;
    }
  }
  for (;;) {
    while (i < 3) {
      ++i;
      if (test(t, i)) return;
    }
    t = t->next;
    i = -1;
    if (t == tail) {
      i = 0;
      return;
    }
  }
}

inline bool facetTest(const Tetrahedron* t, int i) {
  // Each shared face is reported once, by the record that compares lower.
  return std::less<const Tetrahedron*>()(t, t->neighbour[i]);
}

inline bool vertexTest(const Tetrahedron* t, int i) { return t->vertex[i]->levelTets[0] == t; }

}  // namespace

FacetIterator::FacetIterator(const TetMesh& m) : mesh(&m), t(m.firstTetrahedron(0)), i(-1) {
  advance();
}

void FacetIterator::advance() { advanceIteration(*mesh, t, i, facetTest); }

VertexIterator::VertexIterator(const TetMesh& m) : mesh(&m), t(m.firstTetrahedron(0)), i(-1) {
  advance();
}

void VertexIterator::advance() { advanceIteration(*mesh, t, i, vertexTest); }

void TetMesh::advanceStamp() {
  if (stampCounter < static_cast<uint32_t>(INT32_MAX)) {
    ++stampCounter;
    return;
  }
  for (int level = 0; level <= topLevel; ++level) {
    for (Tetrahedron* t = firstTetrahedron(level); t != levelEnd(level); t = t->next) t->stamp = kFreshStamp;
  }
  stampCounter = 2;
}

void collectStar(TetMesh& mesh, const TetVertex* v, Tetrahedron* start,
                 std::vector<Tetrahedron*>& out, StarFilter filter) {
  // Depth first: a tetrahedron, then the stars through its neighbours f, s
  // and c (the three faces holding v, in the order of the triple of v's
  // local index). An explicit stack keeps that exact order (children are
  // pushed in reverse and the stamp is tested when one is popped, which is
  // when the recursion would have entered it) without risking the caller's
  // stack on vertices joined to very many tetrahedra.
  // Outer tetrahedra (stamp -1) around a cube corner belong to no level and
  // keep their stamp: they are neither visited nor reported.
  static constexpr int kTriples[4][3] = {{1, 2, 3}, {2, 0, 3}, {0, 1, 3}, {2, 1, 0}};
  const int32_t now = static_cast<int32_t>(mesh.stampCounter);
  std::vector<Tetrahedron*>& stack = mesh.starStack;
  stack.clear();
  stack.push_back(start);
  while (!stack.empty()) {
    Tetrahedron* t = stack.back();
    stack.pop_back();
    if (t == nullptr || t->stamp == now || t->stamp < 0) continue;
    t->stamp = now;
    if (filter.accept == nullptr || filter.accept(t, filter.context)) out.push_back(t);
    const int* triple = kTriples[localIndex(t, v)];
    // The walk reads each of these next; their records are rarely in cache,
    // so their loads are started now and overlap with the walk.
    prefetchRecord(t->neighbour[triple[0]]);
    prefetchRecord(t->neighbour[triple[1]]);
    prefetchRecord(t->neighbour[triple[2]]);
    stack.push_back(t->neighbour[triple[2]]);
    stack.push_back(t->neighbour[triple[1]]);
    stack.push_back(t->neighbour[triple[0]]);
  }
}

}  // namespace zormesh
