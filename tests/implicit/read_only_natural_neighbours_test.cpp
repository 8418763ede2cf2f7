// The natural-neighbour coordinates computed without writing into the mesh
// against those of the simulated insertion that built its star in the mesh:
// the same neighbours in the same order with the same coordinates, bit for
// bit, on random, grid, cospherical and clustered samples, with queries at
// random, on samples, on grid points, edges and facets, and at cell centres.
//
// The reference results were recorded from the star-building version, run
// side by side with this one on the same meshes before it was taken out of
// the library (tests/implicit/golden/), as one fingerprint per query: the
// status, the number of neighbours and a 64-bit hash of every neighbour's
// position, kind and coordinate bits, in list order. Setting
// ZORMESH_RECORD_NATURAL_NEIGHBOURS to a path writes the fingerprints of the
// current code there as well.
//
// Then: queries write nothing into the mesh, byte for byte, and two threads
// querying one mesh at once get exactly the results of one thread.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/natural_neighbours.h"
#include "implicit/query.h"
#include "support/random_points.h"
#include "support/surface_samples.h"
#include "zormesh/NaturalNeighborsInterpol.h"

namespace {

using zormesh::implicitFunc;
using zormesh::NaturalNeighbourScratch;
using zormesh::TetMesh;
using zormesh::TetVertex;

const float kUnitLo[3] = {-1, -1, -1};
const float kUnitHi[3] = {1, 1, 1};

/// One configuration: samples and queries.
struct Case {
  std::string name;
  std::vector<float> samples;
  std::vector<std::array<float, 3>> queries;
};

using zormesh_test::uniformCloud;

/// uniformCloud as a flat array of x, y, z triples.
std::vector<float> uniform(int count, uint32_t seed, float half) {
  std::vector<float> xyz;
  for (const auto& p : uniformCloud(count, seed, half)) xyz.insert(xyz.end(), p.begin(), p.end());
  return xyz;
}

/// The configurations, built the same way on every run.
std::vector<Case> cases() {
  std::vector<Case> out;
  {
    // General position, with some queries exactly at samples and some on
    // the straight line between two samples.
    Case c{"random", uniform(3000, 101, 0.9f), uniformCloud(1500, 102, 0.95f)};
    for (int k = 0; k < 20; ++k) {
      const std::size_t a = 3 * static_cast<std::size_t>(37 * k), b = 3 * static_cast<std::size_t>(37 * k + 11);
      c.queries.push_back({c.samples[a], c.samples[a + 1], c.samples[a + 2]});
      c.queries.push_back({0.5f * (c.samples[a] + c.samples[b]), 0.5f * (c.samples[a + 1] + c.samples[b + 1]),
                           0.5f * (c.samples[a + 2] + c.samples[b + 2])});
    }
    out.push_back(c);
  }
  {
    // A regular grid: every cell is cospherical, queries on grid points
    // (samples), at cell centres, on edge midpoints and facet centres, and
    // between.
    Case c{"grid", {}, {}};
    const int n = 9;
    const float first = -0.8f, step = 0.2f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          c.samples.push_back(first + step * static_cast<float>(i));
          c.samples.push_back(first + step * static_cast<float>(j));
          c.samples.push_back(first + step * static_cast<float>(k));
        }
    std::mt19937 rng(103);
    std::uniform_int_distribution<int> cell(0, n - 2);
    const float offsets[][3] = {{0, 0, 0},       {0.5f, 0.5f, 0.5f}, {0.5f, 0, 0},       {0, 0.5f, 0},
                                {0, 0, 0.5f},    {0.5f, 0.5f, 0},    {0.5f, 0, 0.5f},    {0, 0.5f, 0.5f},
                                {0.25f, 0.5f, 0.5f}, {0.25f, 0.25f, 0}, {0.1f, 0.3f, 0.7f}};
    for (int k = 0; k < 40; ++k) {
      const int i = cell(rng), j = cell(rng), l = cell(rng);
      for (const auto& o : offsets) {
        c.queries.push_back({first + step * (static_cast<float>(i) + o[0]),
                             first + step * (static_cast<float>(j) + o[1]),
                             first + step * (static_cast<float>(l) + o[2])});
      }
    }
    out.push_back(c);
  }
  {
    // Integer points on one sphere (every tetrahedron among them has it as
    // circumsphere): the centre's cavity is the whole ball.
    Case c{"sphere", {}, {}};
    const int r2 = 3 * 7 * 7;  // 147
    const float scale = 1.0f / 16;
    for (int x = -13; x <= 13; ++x)
      for (int y = -13; y <= 13; ++y)
        for (int z = -13; z <= 13; ++z) {
          if (x * x + y * y + z * z != r2) continue;
          c.samples.push_back(static_cast<float>(x) * scale);
          c.samples.push_back(static_cast<float>(y) * scale);
          c.samples.push_back(static_cast<float>(z) * scale);
        }
    c.queries.push_back({0, 0, 0});
    for (const auto& q : uniformCloud(60, 104, 0.05f)) c.queries.push_back(q);
    for (const auto& q : uniformCloud(60, 105, 0.9f)) c.queries.push_back(q);
    out.push_back(c);
  }
  {
    // A dense cluster inside a sparse cloud, and queries beyond the bound.
    Case c{"clustered", uniform(400, 106, 0.9f), uniformCloud(150, 107, 1.5f)};
    const std::vector<float> cluster = uniform(800, 108, 0.01f);
    c.samples.insert(c.samples.end(), cluster.begin(), cluster.end());
    for (const auto& q : uniformCloud(100, 109, 0.012f)) c.queries.push_back(q);
    // Next to samples: offsets of a few grid units, nearly on them.
    std::mt19937 rng(110);
    std::uniform_int_distribution<int> pick(0, 1199);
    std::uniform_int_distribution<int> units(-3, 3);
    for (int k = 0; k < 100; ++k) {
      const std::size_t a = 3 * static_cast<std::size_t>(pick(rng));
      c.queries.push_back({c.samples[a] + static_cast<float>(units(rng)) * 0x1p-22f,
                           c.samples[a + 1] + static_cast<float>(units(rng)) * 0x1p-22f,
                           c.samples[a + 2] + static_cast<float>(units(rng)) * 0x1p-22f});
    }
    const float nan = std::nanf("");
    c.queries.push_back({1e6f, 0, 0});
    c.queries.push_back({0, nan, 0});
    out.push_back(c);
  }
  return out;
}

/// FNV-1a over the bytes of a value.
template <class T>
void mix(uint64_t& h, const T& value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
}

/// The fingerprint of one query's results.
struct Fingerprint {
  int status = -1;
  std::size_t count = 0;
  uint64_t hash = 14695981039346656037ull;
  bool operator==(const Fingerprint& o) const { return status == o.status && count == o.count && hash == o.hash; }
};

Fingerprint fingerprint(int status, const TetVertex* hit, const std::vector<TetVertex*>& neighbours,
                        const std::vector<double>& weights) {
  Fingerprint f;
  f.status = status;
  mix(f.hash, status);
  if (status == zormesh::kQueryOnVertex) {
    mix(f.hash, hit->x);
    mix(f.hash, hit->y);
    mix(f.hash, hit->z);
  } else if (status == zormesh::kQueryInside) {
    f.count = neighbours.size();
    for (std::size_t k = 0; k < neighbours.size(); ++k) {
      const TetVertex* v = neighbours[k];
      mix(f.hash, v->x);
      mix(f.hash, v->y);
      mix(f.hash, v->z);
      mix(f.hash, v->kind);
      mix(f.hash, weights[k]);
    }
  }
  return f;
}

std::vector<double> publishedWeights(const TetMesh& mesh) {
  std::vector<double> w;
  for (TetVertex* v : mesh.recorder->naturalNeighbours) w.push_back(zormesh::vertexAttributes(v).nnWeight);
  return w;
}

std::string fingerprintLine(const std::string& name, std::size_t k, const Fingerprint& print) {
  std::ostringstream line;
  line << name << ' ' << k << ' ' << print.status << ' ' << print.count << ' ' << std::hex << print.hash;
  return line.str();
}

/// The recorded fingerprints, one line per query.
std::vector<std::string> recordedLines() {
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/golden/natural_neighbours_of_the_star.txt";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ReadOnlyNaturalNeighbours, SameNeighboursAndCoordinatesAsTheStarBuiltInTheMesh) {
  const std::vector<std::string> recorded = recordedLines();
  ASSERT_FALSE(recorded.empty()) << "the recorded fingerprints are missing";
  std::size_t line = 0, inside = 0, onVertex = 0, outside = 0;
  std::ostringstream current;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    implicitFunc f(c.samples.data(), static_cast<int>(c.samples.size() / 3), kUnitLo, kUnitHi, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    TetMesh& mesh = *f.mesh;
    NaturalNeighbourScratch scratch;
    for (std::size_t k = 0; k < c.queries.size(); ++k, ++line) {
      SCOPED_TRACE("query " + std::to_string(k));
      const float* q = c.queries[k].data();
      const int status = zormesh::naturalNeighbourCoordinates(mesh, q, scratch);
      const std::string print = fingerprintLine(c.name, k, fingerprint(status, scratch.hit, scratch.neighbours, scratch.weights));
      current << print << '\n';
      ASSERT_LT(line, recorded.size());
      EXPECT_EQ(print, recorded[line]);
      inside += status == zormesh::kQueryInside ? 1 : 0;
      onVertex += status == zormesh::kQueryOnVertex ? 1 : 0;
      outside += status == zormesh::kQueryOutside ? 1 : 0;

      // The mesh's own queries publish the same results.
      ASSERT_EQ(zormesh::simulateInsertion(mesh, q), status);
      if (status == zormesh::kQueryInside) {
        ASSERT_EQ(mesh.recorder->naturalNeighbours, scratch.neighbours);
        const std::vector<double> w = publishedWeights(mesh);
        EXPECT_EQ(std::memcmp(w.data(), scratch.weights.data(), w.size() * sizeof(double)), 0);
      } else if (status == zormesh::kQueryOnVertex) {
        EXPECT_EQ(mesh.queryHit, scratch.hit);
      }
    }
  }
  EXPECT_EQ(line, recorded.size());
  if (const char* path = std::getenv("ZORMESH_RECORD_NATURAL_NEIGHBOURS")) {
    std::ofstream out(path);
    out << current.str();
  }
  std::printf("[ compared ] %zu queries: %zu inside, %zu on a vertex, %zu outside\n", line, inside, onVertex,
              outside);
  EXPECT_GT(inside, 2000u);
  EXPECT_GT(onVertex, 50u);
  EXPECT_GT(outside, 0u);
}

/// Every byte of a mesh's record blocks (records and attributes) and of the
/// mesh's own query and search fields.
std::vector<unsigned char> meshImage(const TetMesh& mesh) {
  std::vector<unsigned char> image;
  auto append = [&image](const void* p, std::size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    image.insert(image.end(), b, b + n);
  };
  for (const zormesh::StoreBlock* block = mesh.store.firstBlock; block != nullptr; block = block->next) {
    std::size_t record = 0, attribute = 0;
    switch (block->kind) {
      case zormesh::BlockKind::Tetrahedra:
        record = sizeof(zormesh::Tetrahedron);
        attribute = sizeof(zormesh::TetAttributes);
        break;
      case zormesh::BlockKind::Vertices:
        record = sizeof(TetVertex);
        attribute = sizeof(zormesh::VertexAttributes);
        break;
      case zormesh::BlockKind::LevelLinks:
        record = sizeof(zormesh::Tetrahedron*);
        break;
    }
    append(block + 1, record * block->count);
    if (block->attributes != nullptr) append(block->attributes, attribute * block->count);
    const bool hasAttributes = block->attributes != nullptr;
    append(&hasAttributes, 1);
  }
  append(&mesh.stampCounter, sizeof mesh.stampCounter);
  append(&mesh.queryStatus, sizeof mesh.queryStatus);
  append(&mesh.queryHit, sizeof mesh.queryHit);
  append(&mesh.insertingVertex, sizeof mesh.insertingVertex);
  append(&mesh.cavityFacet, sizeof mesh.cavityFacet);
  const std::size_t listed = mesh.recorder->naturalNeighbours.size();
  append(&listed, sizeof listed);
  return image;
}

/// A closed surface with normals, oriented by the function.
struct OrientedSphere {
  zormesh_test::SurfaceSamples samples;
  std::unique_ptr<implicitFunc> function;
  std::vector<std::array<float, 3>> queries;

  OrientedSphere() {
    zormesh_test::sampleSphere(samples, 1500, 0.7f, {0.0f, 0.0f, 0.0f}, 211);
    function.reset(new implicitFunc(samples.xyz.data(), samples.count(), kUnitLo, kUnitHi, nullptr));
    function->compute();
    queries = uniformCloud(800, 212, 0.95f);
    for (int k = 0; k < 30; ++k) {
      const std::size_t a = 3 * static_cast<std::size_t>(47 * k);
      queries.push_back({samples.xyz[a], samples.xyz[a + 1], samples.xyz[a + 2]});
    }
    queries.push_back({5.0f, 0.0f, 0.0f});
  }
};

/// What one evaluation gives: the status, the value's bits and the
/// fingerprint of the neighbours.
struct Evaluation {
  int status = -1;
  uint32_t valueBits = 0;
  Fingerprint neighbours;
  bool operator==(const Evaluation& o) const {
    return status == o.status && valueBits == o.valueBits && neighbours == o.neighbours;
  }
};

Evaluation evaluate(const implicitFunc& f, const float* q, NaturalNeighbourScratch& scratch) {
  Evaluation e;
  const float value = f.evaluateAt(q, &e.status, scratch);
  std::memcpy(&e.valueBits, &value, sizeof value);
  e.neighbours = fingerprint(e.status, scratch.hit, scratch.neighbours, scratch.weights);
  return e;
}

TEST(ReadOnlyNaturalNeighbours, EvaluationWithAScratchWritesNothingAndGivesTheValueOfTheMesh) {
  OrientedSphere sphere;
  implicitFunc& f = *sphere.function;
  ASSERT_NE(f.mesh, nullptr);
  NaturalNeighbourScratch scratch;
  const std::vector<unsigned char> before = meshImage(*f.mesh);
  std::vector<Evaluation> alone;
  for (const auto& q : sphere.queries) alone.push_back(evaluate(f, q.data(), scratch));
  EXPECT_TRUE(meshImage(*f.mesh) == before) << "a query wrote into the mesh";

  // The function's own evaluation, which publishes its neighbours in the
  // mesh, gives the same values.
  std::size_t positive = 0, negative = 0;
  for (std::size_t k = 0; k < sphere.queries.size(); ++k) {
    int status = -1;
    const float value = f.evaluateAt(sphere.queries[k].data(), &status);
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    EXPECT_EQ(status, alone[k].status) << k;
    EXPECT_EQ(bits, alone[k].valueBits) << k;
    positive += status == zormesh::kQueryInside && value > 0 ? 1 : 0;
    negative += status == zormesh::kQueryInside && value < 0 ? 1 : 0;
  }
  // Both signs occur: the queries lie inside and outside the sphere.
  EXPECT_GT(positive, 50u);
  EXPECT_GT(negative, 50u);
}

TEST(ReadOnlyNaturalNeighbours, TwoThreadsEvaluatingOneFunctionGetTheResultsOfOne) {
  OrientedSphere sphere;
  const implicitFunc& f = *sphere.function;
  ASSERT_NE(f.mesh, nullptr);
  const std::vector<std::array<float, 3>>& queries = sphere.queries;
  std::vector<Evaluation> alone;
  {
    NaturalNeighbourScratch scratch;
    for (const auto& q : queries) alone.push_back(evaluate(f, q.data(), scratch));
  }
  const std::vector<unsigned char> before = meshImage(*f.mesh);
  // Each thread goes through all queries, the second from the end, so that
  // they meet the same tetrahedra at different moments; two rounds.
  std::vector<Evaluation> forward(queries.size()), backward(queries.size());
  std::thread first([&] {
    NaturalNeighbourScratch scratch;
    for (int round = 0; round < 2; ++round)
      for (std::size_t k = 0; k < queries.size(); ++k) forward[k] = evaluate(f, queries[k].data(), scratch);
  });
  std::thread second([&] {
    NaturalNeighbourScratch scratch;
    for (int round = 0; round < 2; ++round)
      for (std::size_t k = queries.size(); k-- > 0;) backward[k] = evaluate(f, queries[k].data(), scratch);
  });
  first.join();
  second.join();
  for (std::size_t k = 0; k < queries.size(); ++k) {
    EXPECT_TRUE(forward[k] == alone[k]) << "query " << k;
    EXPECT_TRUE(backward[k] == alone[k]) << "query " << k;
  }
  EXPECT_TRUE(meshImage(*f.mesh) == before) << "the threads wrote into the mesh";
}

TEST(ReadOnlyNaturalNeighbours, TwoThreadsInterpolatingAtOnceGetTheResultsOfOne) {
  std::vector<float> points = uniform(2000, 221, 0.9f);
  const int count = static_cast<int>(points.size() / 3);
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  std::unique_ptr<NaturalNeighborsInterpol> interpolator(
      NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(points.data(), count, lo, hi));
  ASSERT_NE(interpolator, nullptr);
  std::vector<float> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float* p = &points[3 * static_cast<std::size_t>(i)];
    values[static_cast<std::size_t>(i)] = std::sin(3 * p[0]) + p[1] * p[2];
  }
  interpolator->SetValues(values.data());
  std::vector<std::array<float, 3>> queries = uniformCloud(1500, 222, 0.95f);
  for (int k = 0; k < 20; ++k) {
    const std::size_t a = 3 * static_cast<std::size_t>(53 * k);
    queries.push_back({points[a], points[a + 1], points[a + 2]});
  }
  queries.push_back({0.0f, 3.0f, 0.0f});
  struct Result {
    int code = -1;
    uint32_t bits = 0;
    bool operator==(const Result& o) const { return code == o.code && bits == o.bits; }
  };
  auto interpolate = [&interpolator](const std::array<float, 3>& q) {
    Result r;
    float value = 0.0f;
    r.code = interpolator->Interpolate(q.data(), &value);
    std::memcpy(&r.bits, &value, sizeof value);
    return r;
  };
  std::vector<Result> alone;
  for (const auto& q : queries) alone.push_back(interpolate(q));
  std::size_t computed = 0;
  for (const Result& r : alone) computed += r.code == 0 ? 1 : 0;
  EXPECT_GT(computed, 1500u);

  std::vector<Result> forward(queries.size()), backward(queries.size());
  std::thread first([&] {
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = 0; k < queries.size(); ++k) forward[k] = interpolate(queries[k]);
  });
  std::thread second([&] {
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = queries.size(); k-- > 0;) backward[k] = interpolate(queries[k]);
  });
  first.join();
  second.join();
  for (std::size_t k = 0; k < queries.size(); ++k) {
    EXPECT_TRUE(forward[k] == alone[k]) << "query " << k;
    EXPECT_TRUE(backward[k] == alone[k]) << "query " << k;
  }
}

}  // namespace
