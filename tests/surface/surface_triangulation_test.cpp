// The triangle container of an extracted surface: sentinels, blocks of
// records, list order, release and reuse of records.

#include "surface/surface_triangulation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh {
namespace {

// The tests drive a SurfaceTriangulation through newTriangle, removeTriangle and clear, then read
// its links and pool counters directly. A record goes from a block to the list, from there to the
// free list when released, and back to the list on reuse; comparing record addresses shows which
// way it came. The first two helpers walk the pool's chain of blocks, the third walks the triangle
// list. Every test builds its own triangulation, so none depends on another.
int blockCount(const RecordPool& pool) {
  int n = 0;
  for (const RecordPool::Block* b = pool.blocks; b != nullptr; b = b->next) ++n;
  return n;
}

/// The block of `pool` that holds the record, counted from the oldest (0),
/// or -1 when no block holds it.
int blockOf(const RecordPool& pool, const SurfaceTriangle* record) {
  std::vector<const RecordPool::Block*> newestFirst;
  for (const RecordPool::Block* b = pool.blocks; b != nullptr; b = b->next) newestFirst.push_back(b);
  for (std::size_t k = 0; k < newestFirst.size(); ++k) {
    const SurfaceTriangle* first = newestFirst[k]->records;
    if (record >= first && record < first + pool.recordsPerBlock) {
      // The chain starts at the newest block, so the position is turned round: of three blocks, k
      // = 0 gives 3 - 1 - 0 = 2 and k = 2 gives 0.
      return static_cast<int>(newestFirst.size() - 1 - k);
    }
  }
  return -1;
}

/// The ordinals of the list from head->next to tail, checking the prev
/// links on the way.
std::vector<int> ordinalsInListOrder(const SurfaceTriangulation& s) {
  std::vector<int> out;
  // Starting from head makes the first triangle's prev link count too; on an empty list only the
  // check after the loop runs, and it then expects tail->prev to be head.
  const SurfaceTriangle* previous = s.head;
  for (const SurfaceTriangle* t = s.head->next; t != s.tail; previous = t, t = t->next) {
    EXPECT_EQ(t->prev, previous);
    out.push_back(t->ordinal);
    // Ends the walk if wrong links form a cycle, so that the test fails instead of hanging.
    if (out.size() > 100000) break;
  }
  EXPECT_EQ(s.tail->prev, previous);
  return out;
}

TEST(SurfaceTriangulation, NewOneIsEmptyWithBothSentinelsTakenFromTheFirstBlock) {
  SurfaceTriangulation s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.head->next, s.tail);
  EXPECT_EQ(s.tail->prev, s.head);
  // A fatal check, because the lines below dereference pool.blocks.
  ASSERT_EQ(blockCount(s.pool), 1);
  EXPECT_EQ(s.pool.recordsPerBlock, 100);
  EXPECT_EQ(s.head, s.pool.blocks->records);
  EXPECT_EQ(s.tail, s.pool.blocks->records + 1);
  // The two sentinels use up 2 of the 100 records.
  EXPECT_EQ(s.pool.recordsLeft, 98);
  EXPECT_EQ(s.pool.freeList, nullptr);
  EXPECT_EQ(s.mesh, nullptr);
  EXPECT_EQ(s.edges, nullptr);
}

TEST(SurfaceTriangulation, FirstBlockServes98TrianglesLaterBlocks100Each) {
  struct Expected {
    int made;
    int blocks;
    int recordsLeft;
    int blockOfLast;  ///< the block (oldest 0) of the last triangle made
  };
  // Rows must rise in `made`, since one triangulation grows through all of them. The first block
  // serves 100 - 2 = 98 triangles, and a full block brings no new one until the next request: 98
  // triangles leave 1 block with 0 records, the 99th opens a second and leaves 99. Likewise 298 =
  // 98 + 2 * 100 just fills three blocks.
  const Expected table[] = {{1, 1, 97, 0},   {98, 1, 0, 0},   {99, 2, 99, 1},
                            {198, 2, 0, 1},  {199, 3, 99, 2}, {298, 3, 0, 2},
                            {299, 4, 99, 3}};
  SurfaceTriangulation s;
  int made = 0;
  for (const Expected& e : table) {
    // Set anew by each row, as each asks for at least one more triangle than the row before.
    SurfaceTriangle* last = nullptr;
    while (made < e.made) {
      last = s.newTriangle();
      ++made;
    }
    EXPECT_EQ(blockCount(s.pool), e.blocks) << "after " << e.made << " triangles";
    EXPECT_EQ(s.pool.recordsLeft, e.recordsLeft) << "after " << e.made << " triangles";
    EXPECT_EQ(blockOf(s.pool, last), e.blockOfLast) << "after " << e.made << " triangles";
  }
  EXPECT_EQ(s.size(), 299);
  // The sentinels stay in the oldest block, the last of the list.
  EXPECT_EQ(blockOf(s.pool, s.head), 0);
  EXPECT_EQ(blockOf(s.pool, s.tail), 0);
}

TEST(SurfaceTriangulation, ListRunsFromTheNewestTriangleToTheOldest) {
  SurfaceTriangulation s;
  // 98 + 100 + 52 triangles.
  const int n = 250;  // over three blocks
  std::vector<SurfaceTriangle*> made;
  for (int i = 0; i < n; ++i) {
    SurfaceTriangle* t = s.newTriangle();
    t->ordinal = i;
    made.push_back(t);
    ASSERT_EQ(s.head->next, t) << "a new triangle is linked right after head";
  }
  std::vector<int> expected;
  for (int i = n - 1; i >= 0; --i) expected.push_back(i);
  EXPECT_EQ(ordinalsInListOrder(s), expected);
  EXPECT_EQ(s.size(), n);
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(std::set<SurfaceTriangle*>(made.begin(), made.end()).size(), made.size()) << "a record handed out twice";
}

TEST(SurfaceTriangulation, ClearEmptiesTheListAndReleasedRecordsAreReusedBeforeFreshOnes) {
  SurfaceTriangulation s;
  std::vector<SurfaceTriangle*> made;
  for (int i = 0; i < 5; ++i) made.push_back(s.newTriangle());
  // Five triangles leave 98 - 5 = 93 fresh records; this count must hold until the free list is
  // used up.
  const int left = s.pool.recordsLeft;
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.head->next, s.tail);
  EXPECT_EQ(s.tail->prev, s.head);
  EXPECT_EQ(s.pool.recordsLeft, left) << "clear hands out no record";

  // clear releases in list order (newest first) and the free list gives the
  // last released first: the records come back oldest first.
  for (int i = 0; i < 5; ++i) {
    SurfaceTriangle* t = s.newTriangle();
    EXPECT_EQ(t, made[i]) << "reuse #" << i;
    EXPECT_EQ(s.pool.recordsLeft, left) << "a fresh record taken while released ones were free";
  }
  EXPECT_EQ(s.pool.freeList, nullptr);
  // With the free list empty, this one has to come from the block, so the count drops from 93 to
  // 92.
  SurfaceTriangle* fresh = s.newTriangle();
  EXPECT_EQ(std::set<SurfaceTriangle*>(made.begin(), made.end()).count(fresh), 0u);
  EXPECT_EQ(s.pool.recordsLeft, left - 1);
  EXPECT_EQ(s.size(), 6);
}

TEST(SurfaceTriangulation, RemoveUnlinksOneTriangleAndItsRecordIsTheNextHandedOut) {
  SurfaceTriangulation s;
  std::vector<SurfaceTriangle*> made;
  for (int i = 0; i < 4; ++i) {
    made.push_back(s.newTriangle());
    made.back()->ordinal = i;
  }
  // List: 3 2 1 0. Remove an inner one, the newest and the oldest.
  s.removeTriangle(made[1]);
  EXPECT_EQ(ordinalsInListOrder(s), (std::vector<int>{3, 2, 0}));
  s.removeTriangle(made[3]);
  EXPECT_EQ(ordinalsInListOrder(s), (std::vector<int>{2, 0}));
  s.removeTriangle(made[0]);
  EXPECT_EQ(ordinalsInListOrder(s), (std::vector<int>{2}));
  // Four were taken from the block, so 94 are left; the three requests below must not change that.
  const int left = s.pool.recordsLeft;
  // Last released first.
  EXPECT_EQ(s.newTriangle(), made[0]);
  EXPECT_EQ(s.newTriangle(), made[3]);
  EXPECT_EQ(s.newTriangle(), made[1]);
  EXPECT_EQ(s.pool.recordsLeft, left);
  // made[2] never left the list, and three came back.
  EXPECT_EQ(s.size(), 4);
}

/// How a filled record goes back to the pool.
enum class Release { Remove, Clear };

// The parameter picks the way of release, and both ways must lead to the same empty state.
class ReusedRecord : public ::testing::TestWithParam<Release> {};

TEST_P(ReusedRecord, ComesOutInTheEmptyStateWhateverItHeld) {
  SurfaceTriangulation s;
  // Only the addresses of these two matter, as non-null values for the pointer fields.
  TetVertex vertex{};
  Tetrahedron tetrahedron{};
  // t is the older one: clear releases it last, so both ways of releasing
  // give it back first.
  SurfaceTriangle* t = s.newTriangle();
  SurfaceTriangle* other = s.newTriangle();
  // Each field set here gets a value that differs from its empty state, so a field missed by the
  // reset shows up below.
  t->ordinal = 42;
  t->hidden = 7;
  for (int k = 0; k < 3; ++k) {
    t->corner[k] = &vertex;
    t->adjacent[k] = other;
  }
  t->tetrahedron = &tetrahedron;
  t->opposite = &tetrahedron;
  t->faceInTetrahedron = 2;
  t->faceInOpposite = 3;
  if (GetParam() == Release::Remove) {
    s.removeTriangle(t);
  } else {
    s.clear();
  }
  SurfaceTriangle* reused = s.newTriangle();
  ASSERT_EQ(reused, t) << "the last released record comes back first";
  // After removeTriangle `other` is still listed and follows the new head entry; after clear
  // nothing is left before tail.
  EXPECT_EQ(reused->next, GetParam() == Release::Remove ? other : s.tail);
  EXPECT_EQ(reused->ordinal, 0);
  EXPECT_EQ(reused->hidden, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(reused->corner[k], nullptr) << k;
    EXPECT_EQ(reused->adjacent[k], nullptr) << k;
  }
  EXPECT_EQ(reused->tetrahedron, nullptr);
  EXPECT_EQ(reused->opposite, nullptr);
  // -1 means no face, because 0 is itself a valid face index.
  EXPECT_EQ(reused->faceInTetrahedron, -1);
  EXPECT_EQ(reused->faceInOpposite, -1);
  EXPECT_EQ(reused->prev, s.head);
  EXPECT_EQ(s.head->next, reused);
}

INSTANTIATE_TEST_SUITE_P(Release, ReusedRecord, ::testing::Values(Release::Remove, Release::Clear),
                         [](const ::testing::TestParamInfo<Release>& info) {
                           // The returned text becomes part of the test name, where googletest
                           // accepts only letters, digits and underscores.
                           return std::string(info.param == Release::Remove ? "removeTriangle" : "clear");
                         });

TEST(SurfaceTriangulation, FreshRecordIsInTheEmptyState) {
  SurfaceTriangulation s;
  SurfaceTriangle* t = s.newTriangle();
  EXPECT_EQ(t->ordinal, 0);
  EXPECT_EQ(t->hidden, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t->corner[k], nullptr);
    EXPECT_EQ(t->adjacent[k], nullptr);
  }
  EXPECT_EQ(t->tetrahedron, nullptr);
  EXPECT_EQ(t->opposite, nullptr);
  EXPECT_EQ(t->faceInTetrahedron, -1);
  EXPECT_EQ(t->faceInOpposite, -1);
  EXPECT_EQ(t->next, s.tail);
  EXPECT_EQ(t->prev, s.head);
}

TEST(SurfaceTriangulation, RejectedFaceMarkIsAllBitsSetAndNoRecord) {
  SurfaceTriangulation s;
  // 98 + 52 triangles, so the mark is compared with the records of two blocks.
  for (int i = 0; i < 150; ++i) s.newTriangle();
  // The mark differs both from null and from every record, so it can be told apart by comparison
  // but must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.rejectedFace), ~std::uintptr_t(0));
  EXPECT_NE(s.rejectedFace, nullptr);
  EXPECT_EQ(blockOf(s.pool, s.rejectedFace), -1);
  // Runs from head to the null after tail, so both sentinels are compared as well.
  for (const SurfaceTriangle* t = s.head; t != nullptr; t = t->next) EXPECT_NE(t, s.rejectedFace);
  SurfaceTriangulation other;
  EXPECT_EQ(other.rejectedFace, s.rejectedFace) << "one mark for every triangulation";
}

}  // namespace
}  // namespace zormesh
