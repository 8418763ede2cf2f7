// Construction of a TetMesh over a box: the grid, the bounding cube with its
// six inner and twelve outer tetrahedra, the creation of levels, destruction.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "delaunay/tet_mesh.h"

namespace zormesh {

TetMesh::TetMesh(const float boxMinIn[3], const float boxMaxIn[3]) {
  float m = 0.0f;
  for (int k = 0; k < 3; ++k) {
    boxMin[k] = boxMinIn[k];
    boxMax[k] = boxMaxIn[k];
    // A coordinate that is not a number does not count (it would compare
    // false and be lost anyway); see coordinateBound for the all-zero box.
    m = std::max(m, std::fabs(boxMinIn[k]));
    m = std::max(m, std::fabs(boxMaxIn[k]));
  }
  try {
    initialise(m, 33, 5, 200, 0.1f, 20, 5000);

    // Mark the eight cube corners (the outer vertex is in no tetrahedron of
    // the level-0 list, so the iteration does not reach it).
    for (VertexIterator it(*this); !it.done(); it.advance()) {
      if (it.vertex()->bounding) it.vertex()->kind = kCubeCornerKind;
    }

    // Room for the cavities of ordinary insertions, taken once: grown from
    // empty, these lists would reallocate several times in every mesh, a
    // cost that small meshes feel.
    cavity.reserve(64);
    searchStack.reserve(64);
    fillFrames.reserve(64);
    boundaryFaces.reserve(64);

    queryVertex = newVertex(FLT_MAX, FLT_MAX, FLT_MAX, 0);
    queryHit = nullptr;
    recorder = new InsertionRecorder;
  } catch (...) {
    // The destructor does not run for a half-built mesh: release what the
    // constructor took before the allocator's exception goes on.
    releaseOwned();
    throw;
  }
}

TetMesh::~TetMesh() { releaseOwned(); }

void TetMesh::releaseOwned() {
  delete recorder;
  recorder = nullptr;
  if (queryVertex != nullptr) releaseVertex(queryVertex);
  queryVertex = nullptr;
  levelCounts = nullptr;
  topSample = subSample = nullptr;
  store.releaseAll();
}

void TetMesh::initialise(float m, int32_t ratio, int32_t levels, int32_t minTop, float coefficient,
                         int32_t minSample, int32_t blockSize) {
  ++store.initialised;
  std::fill(std::begin(corners), std::end(corners), nullptr);
  outerVertex = nullptr;

  maxAbsCoordinate = m;
  levelGenerator.state = 0;
  levelGenerator.ratio = ratio;
  stampCounter = 2;
  initialiseGrid(grid, m, &stampCounter);

  if (store.initialised == 1) {
    // Vertex and tetrahedron blocks must fit their alignment (see
    // vertexAttributes and tetAttributes).
    store.vertexBlockSize = std::min(
        static_cast<uint32_t>(blockSize),
        static_cast<uint32_t>((kVertexBlockAlignment - sizeof(StoreBlock)) / sizeof(TetVertex)));
    const uint32_t fitting =
        static_cast<uint32_t>((kTetBlockAlignment - sizeof(StoreBlock)) / sizeof(Tetrahedron));
    store.tetBlockSize = std::min(7u * static_cast<uint32_t>(blockSize), fitting);
    store.freeVertices = nullptr;
    store.freeTets = nullptr;
    store.conflictHead = store.conflictTail = nullptr;
    int32_t n = blockSize;
    for (int k = 0; k < kMaxLevels; ++k) {
      n = std::max(n, 10);
      store.links[k] = MeshStore::LinkPool{};
      store.links[k].chunkSize = static_cast<uint32_t>((k + 1) * n);
      store.links[k].nextChunk =
          std::min(store.links[k].chunkSize, static_cast<uint32_t>((k + 1) * kFirstLinkChunkArrays));
      n = static_cast<int32_t>(static_cast<float>(n) / static_cast<float>(ratio));
      Tetrahedron* head = newTetrahedron(-1);
      Tetrahedron* tail = newTetrahedron(-1);
      head->next = tail;
      tail->prev = head;
      store.levelHead[k] = head;
      store.levelTail[k] = tail;
    }
  }

  minTopCount = minTop;
  sampleCoefficient = coefficient;
  maxLevel = static_cast<int16_t>(std::min(levels, kMaxLevels) - 1);
  topLevel = -1;
  sampleCapacity = kSampleCapacity;
  minSampleCount = minSample;
  topSampleCount = subSampleCount = 0;
  topSample = sampleStorage[0];
  subSample = sampleStorage[1];
  std::fill(std::begin(levelCountStorage), std::end(levelCountStorage), 0);
  levelCounts = levelCountStorage;

  addLevel();
}

void TetMesh::addLevel() {
  const int level = ++topLevel;
  TetVertex*& c0 = corners[0];
  TetVertex*& c1 = corners[1];
  TetVertex*& c2 = corners[2];
  TetVertex*& c3 = corners[3];
  TetVertex*& c4 = corners[4];
  TetVertex*& c5 = corners[5];
  TetVertex*& c6 = corners[6];
  TetVertex*& c7 = corners[7];

  if (level == 0) {
    // The cube's corners lie on the grid at about +-2B. Six of them are moved
    // inwards by two or three grid units so that no five are cospherical:
    // the first point inserted then lies strictly inside every circumsphere
    // of the decomposition, and the perturbation breaks every tie among the
    // corners themselves.
    const float big = static_cast<float>(grid.twiceBound);
    const float a = static_cast<float>(grid.twiceBound - 2.0 * grid.unit);
    const float b = static_cast<float>(grid.twiceBound - 3.0 * grid.unit);
    const int top = maxLevel;
    outerVertex = newVertex(0.0f, 0.0f, 0.0f, top);
    c0 = newVertex(-big, -big, -big, top);
    c1 = newVertex(-a, -a, +a, top);
    c2 = newVertex(-b, +b, -b, top);
    c3 = newVertex(-a, +a, +a, top);
    c4 = newVertex(+a, -a, -a, top);
    c5 = newVertex(+b, -b, +b, top);
    c6 = newVertex(+a, +a, -a, top);
    c7 = newVertex(+big, +big, +big, top);
    outerVertex->level = 0;
    outerVertex->bounding = true;
    for (TetVertex* c : corners) {
      c->level = 0;
      c->bounding = true;
    }
    for (int k = 0; k < 3; ++k) boxCentre[k] = (boxMax[k] + boxMin[k]) * 0.5f;
  } else {
    outerVertex->level = static_cast<int16_t>(level);
    for (TetVertex* c : corners) c->level = static_cast<int16_t>(level);
  }
  levelCounts[level] = 9;

  // The six inner tetrahedra of kCubeTetCorners, in its order; each enters
  // the front of the level list.
  Tetrahedron** cube = cubeTetrahedra[level];
  for (int k = 0; k < 6; ++k) {
    const int* c = kCubeTetCorners[k];
    cube[k] = newTetrahedron(level, corners[c[0]], corners[c[1]], corners[c[2]], corners[c[3]]);
  }
  c0->levelTets[level] = c1->levelTets[level] = c2->levelTets[level] = c4->levelTets[level] = cube[0];
  c3->levelTets[level] = c5->levelTets[level] = c6->levelTets[level] = c7->levelTets[level] = cube[5];

  // The twelve outer tetrahedra, one per triangle of the cube's surface, each
  // joined to the outer vertex c8 and to the inner tetrahedron across it.
  TetVertex* c8 = outerVertex;
  struct Outer {
    TetVertex* v[4];
    int face;
  };
  const Outer outer[12] = {
      {{c8, c0, c2, c1}, 0}, {{c0, c4, c1, c8}, 3}, {{c8, c0, c4, c2}, 0},
      {{c8, c4, c1, c5}, 0}, {{c1, c5, c3, c8}, 3}, {{c2, c1, c3, c8}, 3},
      {{c8, c4, c5, c6}, 0}, {{c4, c2, c6, c8}, 3}, {{c6, c2, c3, c8}, 3},
      {{c8, c7, c5, c3}, 0}, {{c7, c6, c3, c8}, 3}, {{c8, c7, c6, c5}, 0},
  };
  Tetrahedron* o[12];
  for (int k = 0; k < 12; ++k) {
    o[k] = newTetrahedron(-1, outer[k].v[0], outer[k].v[1], outer[k].v[2], outer[k].v[3]);
  }
  // Face f of inner tetrahedron k faces the inner tetrahedron of
  // kCubeTetNeighbours, or else the next outer tetrahedron: they are listed
  // above in the order of the cube's surface faces, row by row.
  int nextOuter = 0;
  for (int k = 0; k < 6; ++k) {
    for (int f = 0; f < 4; ++f) {
      const int n = kCubeTetNeighbours[k][f];
      if (n >= 0) {
        cube[k]->neighbour[f] = cube[n];
      } else {
        Tetrahedron* const across = o[nextOuter];
        cube[k]->neighbour[f] = across;
        across->neighbour[outer[nextOuter].face] = cube[k];
        ++nextOuter;
      }
    }
  }

  // Rotate the samples: the former top sample describes the level below now.
  std::swap(topSample, subSample);
  subSampleCount = topSampleCount;
  topSample[0] = c0;
  topSampleCount = 1;
}

}  // namespace zormesh
