// Fuzz target of the mesh reader (PLY, OBJ, OFF, ASCII and binary STL,
// chosen by contents) and of the census of what it reads.
//
// Checked: a mesh or an IoError of one line naming the file; triangles in
// triples naming read vertices, with no confidence or one each; the census accounts for every triangle
// (in components, degenerate or invalid) and every edge, and each
// component's Euler characteristic is V - E + F.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "io/io_error.h"
#include "io/mesh_reader.h"
#include "io/mesh_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string name = "mesh.in";
  zormesh::io::TriangleMesh mesh;
  try {
    mesh = zormesh::io::readMeshFromMemory(reinterpret_cast<const char*>(data), size, name);
  } catch (const zormesh::io::IoError& e) {
    const std::string message = e.what();
    ZORMESH_FUZZ_CHECK(message.compare(0, name.size() + 1, name + ":") == 0, "message '%s'", message.c_str());
    ZORMESH_FUZZ_CHECK(message.find('\n') == std::string::npos, "message of several lines '%s'", message.c_str());
    return 0;
  }
  ZORMESH_FUZZ_CHECK(mesh.xyz.size() % 3 == 0, "coordinates");
  ZORMESH_FUZZ_CHECK(mesh.triangles.size() % 3 == 0, "corners");
  ZORMESH_FUZZ_CHECK(mesh.faceConfidence.empty() || mesh.faceConfidence.size() == mesh.triangleCount(),
                     "%zu confidence values for %zu triangles", mesh.faceConfidence.size(), mesh.triangleCount());
  for (int32_t v : mesh.triangles) {
    ZORMESH_FUZZ_CHECK(v >= 0 && static_cast<std::size_t>(v) < mesh.vertexCount(), "corner %d of %zu vertices", v,
                       mesh.vertexCount());
  }
  const zormesh::SurfaceCensus c = zormesh::io::meshCensus(mesh);
  ZORMESH_FUZZ_CHECK(c.invalidTriangles == 0, "invalid triangles from the reader");
  int64_t inComponents = 0, edges = 0;
  for (const zormesh::CensusComponent& k : c.components) {
    inComponents += k.triangles;
    edges += k.edges;
    ZORMESH_FUZZ_CHECK(k.euler == k.vertices - k.edges + k.triangles, "euler");
    ZORMESH_FUZZ_CHECK(k.genus == -1 || (k.closed && k.orientable), "genus of a non-surface");
  }
  ZORMESH_FUZZ_CHECK(inComponents + c.degenerateTriangles == c.triangles, "triangles unaccounted for");
  ZORMESH_FUZZ_CHECK(edges == c.borderEdges + c.manifoldEdges + c.nonManifoldEdges, "edges unaccounted for");
  ZORMESH_FUZZ_CHECK(c.vertices <= static_cast<int64_t>(mesh.vertexCount()), "vertices");
  return 0;
}
