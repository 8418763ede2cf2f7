// Checks, in a process of its own, which conflict search the environment
// variable CLD_LEGACY_3D_MESHER selects, and that the choice is made once.
//
// Usage: conflict_search_choice_check (unset | empty | set VALUE) (legacy | queued)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "delaunay/insertion.h"

namespace {

using zormesh::ConflictSearch;

/// The level-0 list as corner positions, in list order: the two searches
/// make the new tetrahedra in different orders, so this tells them apart.
std::vector<float> listOrder(ConflictSearch* search) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  zormesh::TetMesh mesh(lo, hi);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 500; ++k) {
    const float x = u(rng), y = u(rng), z = u(rng);
    if (search != nullptr) {
      zormesh::insertPoint(mesh, x, y, z, nullptr, *search);
    } else {
      zormesh::insertPoint(mesh, x, y, z, nullptr);
    }
  }
  std::vector<float> out;
  for (const zormesh::Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next)
    for (const zormesh::TetVertex* v : t->vertex) out.insert(out.end(), {v->x, v->y, v->z});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int next = 1;
  if (std::strcmp(argv[next], "unset") == 0) {
    unsetenv("CLD_LEGACY_3D_MESHER");
    ++next;
  } else if (std::strcmp(argv[next], "empty") == 0) {
    setenv("CLD_LEGACY_3D_MESHER", "", 1);
    ++next;
  } else if (std::strcmp(argv[next], "set") == 0 && argc >= 4) {
    setenv("CLD_LEGACY_3D_MESHER", argv[next + 1], 1);
    next += 2;
  } else {
    return 2;
  }
  const bool wantLegacy = std::strcmp(argv[next], "legacy") == 0;
  const ConflictSearch expected = wantLegacy ? ConflictSearch::Legacy : ConflictSearch::Queued;

  int failures = 0;
  if (zormesh::processConflictSearch() != expected) {
    std::fprintf(stderr, "wrong conflict search selected\n");
    ++failures;
  }
  // The choice is cached: changing the variable afterwards has no effect.
  setenv("CLD_LEGACY_3D_MESHER", wantLegacy ? "no" : "yes", 1);
  if (zormesh::processConflictSearch() != expected) {
    std::fprintf(stderr, "conflict search choice not cached\n");
    ++failures;
  }
  // The plain insertion uses the chosen search, and the two searches do
  // differ in list order on this input.
  ConflictSearch other = wantLegacy ? ConflictSearch::Queued : ConflictSearch::Legacy;
  ConflictSearch same = expected;
  const std::vector<float> plain = listOrder(nullptr);
  if (plain != listOrder(&same)) {
    std::fprintf(stderr, "insertion does not follow the selected search\n");
    ++failures;
  }
  if (plain == listOrder(&other)) {
    std::fprintf(stderr, "the two searches are indistinguishable on this input\n");
    ++failures;
  }
  std::printf("%d passed, %d failed\n", 4 - failures, failures);
  return failures == 0 ? 0 : 1;
}
