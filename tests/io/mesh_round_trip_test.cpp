// Every mesh writer read back: the same welded triangles over the same
// coordinates (bit for bit where the format keeps them), the mesh reader's
// own forms (polygons, OBJ corner forms, STL welding), atomic writes that
// leave nothing behind when they fail, and the tetrahedra writers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "io/mesh_reader.h"
#include "io/mesh_report.h"
#include "io/mesh_writer.h"
#include "io/tetrahedra_writer.h"
#include "io_test_files.h"

namespace {

using zormesh::io::IoError;
using zormesh::io::MeshWriteOptions;
using zormesh::io::readMesh;
using zormesh::io::TriangleMesh;
using zormesh::io::writeMesh;
using zormesh_test::Bytes;
using zormesh_test::readWholeFile;
using zormesh_test::ScratchDirectory;

/// An octahedron about (0.1, 1/3, -7e-9) with radii that no float holds,
/// its triangles facing out.
TriangleMesh octahedron(bool doubles) {
  TriangleMesh m;
  const double c[3] = {0.1, 1.0 / 3.0, -7e-9};
  const double r[3] = {1.0 / 7.0, 0.2, 2.0 / 3.0};
  // Axis k yields vertex 2k at +r[k] and vertex 2k + 1 at -r[k]; the triangle list below relies on
  // this numbering.
  for (int k = 0; k < 3; ++k) {
    for (double sign : {1.0, -1.0}) {
      double p[3] = {c[0], c[1], c[2]};
      p[k] += sign * r[k];
      m.xyz.insert(m.xyz.end(), p, p + 3);
    }
  }
  // Vertices: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z.
  m.triangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  m.doubles = doubles;
  // A mesh marked as floats gets coordinates that are exactly floats already, so a writer that
  // stores floats loses nothing and the round trip can still be compared bit for bit.
  if (!doubles) {
    for (double& v : m.xyz) v = static_cast<double>(static_cast<float>(v));
  }
  return m;
}

// One format to try: the options and kind of mesh to write, and what may be expected of the mesh
// read back. The last two flags loosen or tighten the comparison: without indexed, only positions
// are compared, and with floatsOnly, the expected coordinates are rounded first.
struct WriterCase {
  const char* label;
  const char* fileName;
  bool ascii;
  bool doubles;
  bool indexed;      ///< vertices come back in their order
  bool floatsOnly;   ///< the format holds floats: coordinates come back rounded
};

// googletest finds this by argument-dependent lookup and shows the label in its messages instead
// of the raw bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.label; }

/// The coordinates and triangles of a VRML 1.0 file as this writer lays it
/// out: the numbers of Coordinate3's point list and of coordIndex.
TriangleMesh parseVrml(const std::string& text) {
  TriangleMesh m;
  // Takes the text after `start` up to the next closing bracket, turns commas into blanks and
  // reads numbers until none is left. Each keyword's first occurrence counts, so it suits a file
  // with a single point list and a single index list.
  auto numbersBetween = [&](const std::string& start) {
    std::vector<double> values;
    const std::size_t from = text.find(start);
    const std::size_t to = text.find(']', from);
    std::string part = text.substr(from + start.size(), to - from - start.size());
    for (char& ch : part) {
      if (ch == ',') ch = ' ';
    }
    std::istringstream in(part);
    double v;
    while (in >> v) values.push_back(v);
    return values;
  };
  m.xyz = numbersBetween("point [");
  for (double v : numbersBetween("coordIndex [")) {
    // In coordIndex a -1 ends each face, so 0, 2, 4, -1 leaves the corners 0, 2, 4. Since faces
    // are simply run together, the result is right for triangles only.
    if (v >= 0) m.triangles.push_back(static_cast<int32_t>(v));
  }
  // The text is parsed as doubles whatever was written. A float case therefore passes only if the
  // printed digits, read as a double, give exactly the rounded value.
  m.doubles = true;
  return m;
}

// The fixture holds no state; it only ties the test body to its WriterCase parameter.
class MeshWriterRoundTrip : public ::testing::TestWithParam<WriterCase> {};

// Writes one octahedron in the format of the case, reads it back and compares triangle by triangle
// and corner by corner. Positions are reached through the triangles of each mesh, because a format
// without indices may number its vertices differently. The order of the triangles and of the
// corners within them must survive in every format.
TEST_P(MeshWriterRoundTrip, ReadsBackTheSameWeldedTriangles) {
  const WriterCase& c = GetParam();
  ScratchDirectory dir;
  const TriangleMesh mesh = octahedron(c.doubles);
  const std::string path = dir.file(c.fileName);
  MeshWriteOptions options;
  options.ascii = c.ascii;
  writeMesh(path, mesh, options);
  // The target must be the sole entry: a temporary file left over from the write would show up as
  // a second name.
  EXPECT_EQ(dir.names(), std::vector<std::string>{c.fileName});
  const TriangleMesh back =
      std::string(c.fileName).find(".wrl") != std::string::npos ? parseVrml(readWholeFile(path)) : readMesh(path);

  // For STL this count tests the welding: the file holds 8 * 3 = 24 separate corners, which must
  // fall together into 6 vertices again.
  ASSERT_EQ(back.vertexCount(), mesh.vertexCount());
  ASSERT_EQ(back.triangleCount(), mesh.triangleCount());
  // What coordinate k of original vertex v should read as. Only binary STL written from a mesh of
  // doubles needs the rounding; the other cases must return the stored double itself.
  auto expected = [&](std::size_t v, int k) {
    const double x = mesh.xyz[3 * v + k];
    return c.floatsOnly ? static_cast<double>(static_cast<float>(x)) : x;
  };
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    for (int i = 0; i < 3; ++i) {
      const std::size_t original = mesh.triangles[3 * t + i], read = back.triangles[3 * t + i];
      if (c.indexed) {
        EXPECT_EQ(read, original) << "triangle " << t;
      }
      for (int k = 0; k < 3; ++k) {
        const double want = expected(original, k), got = back.xyz[3 * read + k];
        // Comparing bytes rather than values also tells -0 from 0 and catches a difference in the
        // last bit, which a tolerance would hide.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0) << "triangle " << t << " corner " << i << ": " << got
                                                          << " instead of " << want;
      }
    }
  }
  // The census works on the mesh that was read, so it shows that the surface is still one closed
  // piece. The signed volume, about 0.0254, is positive only while the triangles face outwards,
  // and its tolerance leaves room for coordinates rounded to float.
  const zormesh::SurfaceCensus census = zormesh::io::meshCensus(back);
  EXPECT_TRUE(census.watertight());
  ASSERT_EQ(census.components.size(), 1u);
  EXPECT_EQ(census.components[0].genus, 0);
  // The volume of the octahedron is 4/3 * rx * ry * rz.
  EXPECT_NEAR(census.signedVolume, 4.0 / 3.0 * (1.0 / 7.0) * 0.2 * (2.0 / 3.0), 1e-6);
}

// The flags after the file name are ascii, doubles, indexed and floatsOnly, in that order. Several
// cases share a file name, which is harmless because each test has its own directory, but the
// labels must be unique and made of letters, digits and underscores, as they become test names.
// The name m.OFF checks that the case of the extension does not matter.
INSTANTIATE_TEST_SUITE_P(
    Formats, MeshWriterRoundTrip,
    ::testing::Values(WriterCase{"ply_binary_double", "m.ply", false, true, true, false},
                      WriterCase{"ply_binary_float", "m.ply", false, false, true, false},
                      WriterCase{"ply_ascii_double", "m.ply", true, true, true, false},
                      WriterCase{"ply_ascii_float", "m.ply", true, false, true, false},
                      WriterCase{"obj_double", "m.obj", false, true, true, false},
                      WriterCase{"off_double", "m.off", false, true, true, false},
                      WriterCase{"off_float", "m.OFF", false, false, true, false},
                      WriterCase{"obj_float", "m.obj", false, false, true, false},
                      WriterCase{"vrml_float", "m.wrl", false, false, true, false},
                      WriterCase{"stl_ascii_float", "m.stl", true, false, false, false},
                      WriterCase{"stl_binary", "m.stl", false, true, false, true},
                      WriterCase{"stl_ascii_double", "m.stl", true, true, false, false},
                      WriterCase{"vrml_double", "m.wrl", false, true, true, false}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.label); });

TEST(MeshWriter, PlyCarriesTheFaceValuesAndTheReaderGetsThemBack) {
  ScratchDirectory dir;
  TriangleMesh mesh = octahedron(true);
  // Values with no short decimal form as well: ASCII must print each
  // float's digits in full.
  mesh.faceConfidence = {0.5f, 1, 0, 1.0f / 3.0f, 0.1f, 1e-7f, 0.49999997f, 0.125f};
  for (bool ascii : {false, true}) {
    const std::string path = dir.file(ascii ? "a.ply" : "b.ply");
    writeMesh(path, mesh, MeshWriteOptions{ascii});
    const std::string text = readWholeFile(path);
    // The confidence must be the last face property, directly after the corner list; the size and
    // line checks below count on that layout.
    EXPECT_NE(text.find("property list uchar int vertex_indices\nproperty float confidence\nend_header\n"),
              std::string::npos);
    // The 11 is the length of the end_header line itself, newline included. With 6 * 24 = 144
    // bytes of vertices and 8 * 17 = 136 bytes of faces, the file ends 291 bytes after that line
    // begins, so padding or a stray byte would be noticed.
    if (!ascii) {
      // Header, 6 vertices of 3 doubles, 8 faces of a count, 3 ints, a float.
      EXPECT_EQ(text.size(), text.find("end_header\n") + 11 + 6 * 24 + 8 * (1 + 12 + 4));
    } else {
      // The last triangle of the octahedron with its value; the newlines on both sides pin the
      // whole line, so nothing may follow the confidence.
      EXPECT_NE(text.find("\n3 0 3 5 0.125\n"), std::string::npos);
    }
    const TriangleMesh back = readMesh(path);
    EXPECT_EQ(back.triangles, mesh.triangles);
    // The floats must be equal, not close. 0.49999997 is the float just below one half, and
    // printed with six digits it would come back as 0.5.
    EXPECT_EQ(back.faceConfidence, mesh.faceConfidence) << (ascii ? "ascii" : "binary");
  }
  // A mesh without the values is written and read back without them.
  const std::string plain = dir.file("plain.ply");
  writeMesh(plain, octahedron(true));
  EXPECT_TRUE(readMesh(plain).faceConfidence.empty());
}

TEST(MeshWriter, StlFacetNormalsComeFromTheCorners) {
  ScratchDirectory dir;
  TriangleMesh mesh;
  // Triangle 0 lies in the plane x + y + z = 2, so its unit normal has three equal components of
  // 1/sqrt(3).
  mesh.xyz = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  mesh.triangles = {0, 1, 2, 0, 2, 3, 3, 3, 3};  // the last one has no area
  const std::string path = dir.file("n.stl");
  writeMesh(path, mesh);
  const std::string bytes = readWholeFile(path);
  // Binary STL has an 80-byte header and a 4-byte count, then 50 bytes a facet: twelve floats, the
  // normal first, and two attribute bytes.
  ASSERT_EQ(bytes.size(), 84u + 3 * 50);
  EXPECT_NE(bytes.compare(0, 5, "solid"), 0);  // else readers take it for text
  // Component k of the normal of facet t; the y component of facet 1, for instance, sits at byte
  // 84 + 50 + 4 = 138. The bytes are copied because such an offset need not be aligned for a
  // float.
  auto normal = [&](int t, int k) {
    float v;
    std::memcpy(&v, bytes.data() + 84 + 50 * t + 4 * k, 4);
    return v;
  };
  const float third = static_cast<float>(1.0 / std::sqrt(3.0));
  EXPECT_FLOAT_EQ(normal(0, 0), third);
  EXPECT_FLOAT_EQ(normal(0, 1), third);
  EXPECT_FLOAT_EQ(normal(0, 2), third);
  // (2,0,0) (0,0,2) (0,0,0): (b - a) x (c - a) points along -y.
  EXPECT_FLOAT_EQ(normal(1, 0), 0);
  // Here b - a = (-2, 0, 2) and c - a = (-2, 0, 0), whose cross product is (0, -4, 0); divided by
  // its length 4 it gives -1.
  EXPECT_FLOAT_EQ(normal(1, 1), -1);
  EXPECT_FLOAT_EQ(normal(1, 2), 0);
  // A facet without area has a cross product of length zero. Its normal must be written as zeros,
  // not as the NaN that dividing by that length would give.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(normal(2, k), 0.0f);
  writeMesh(dir.file("n_ascii.stl"), mesh, MeshWriteOptions{true});
  // The text form must show the same normal as plain numbers; a zero printed as -0 would not
  // match.
  EXPECT_NE(readWholeFile(dir.file("n_ascii.stl")).find("facet normal 0 -1 0\n"), std::string::npos);
}

TEST(MeshWriter, MeshOverPointsKeepsTheUsedPointsInInputOrder) {
  const std::vector<double> input = {0, 0, 0, 1, 1, 1, 0.1, 0.2, 0.3, 5, 5, 5, 7, 8, 9};
  // Point 1 is named by no triangle and drops out, so the old indices 0, 2, 3, 4 become 0, 1, 2, 3
  // and the triangles 4 2 0 and 0 2 3 turn into 3 1 0 and 0 1 2. The numbering follows the input,
  // not the order in which the triangles name the points.
  const TriangleMesh m = zormesh::io::meshOverPoints(input, true, {4, 2, 0, 0, 2, 3});
  EXPECT_EQ(m.xyz, (std::vector<double>{0, 0, 0, 0.1, 0.2, 0.3, 5, 5, 5, 7, 8, 9}));
  EXPECT_EQ(m.triangles, (std::vector<int32_t>{3, 1, 0, 0, 1, 2}));
  EXPECT_TRUE(m.doubles);
  // There are five points, so index 5 is the first one out of range.
  EXPECT_THROW(zormesh::io::meshOverPoints(input, true, {0, 1, 5}), IoError);
}

// Returns the message of a failed write as a value, so that a test can compare it in full. A write
// that succeeds yields "no error", which then shows up in the failed comparison; exceptions of
// other types pass through.
std::string writeError(const std::string& path, const TriangleMesh& mesh) {
  try {
    writeMesh(path, mesh);
  } catch (const IoError& e) {
    return e.what();
  }
  return "no error";
}

TEST(MeshWriter, AFailedWriteLeavesNeitherTheTargetNorATemporaryFile) {
  ScratchDirectory dir;
  const TriangleMesh mesh = octahedron(true);
  // The target's directory does not exist.
  const std::string missing = dir.file("missing/m.ply");
  // The end of the message is the system's own text for the error, so these checks also show that
  // the cause is kept from the call that failed.
  EXPECT_EQ(writeError(missing, mesh), missing + ": cannot create the file: No such file or directory");
  EXPECT_TRUE(dir.names().empty());
  // The target is a directory: the rename fails and the finished temporary
  // file goes.
  const std::string target = dir.file("taken.obj");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  // A file cannot be renamed over a directory, so this failure comes only at the last step, after
  // the contents have been written. The listing that follows must show the directory alone.
  EXPECT_EQ(writeError(target, mesh), target + ": cannot put the file in place: Is a directory");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.obj"});
  // The disk fills up half-way (a file size limit stands in for it): the
  // old file under the target's name stays whole.
  const std::string old = dir.write("full.ply", "old contents");
  // Writing past the size limit raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with an error code instead, which the writer can report as it
  // would a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered: the hard limit stays as it was, so an ordinary user can raise
  // the soft one again afterwards.
  struct rlimit small = saved;
  // 100 bytes are too few for any octahedron of doubles in binary PLY, whose vertices alone take 6
  // * 24 = 144.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The message is only stored here and checked after the limit and the signal action are
  // restored. Both apply to the whole process, so while they are in force they would also affect
  // other files the test program writes.
  const std::string message = writeError(old, mesh);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(message, old + ": cannot write the file: File too large");
  EXPECT_EQ(readWholeFile(old), "old contents");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"full.ply", "taken.obj"}));
  // A read-only directory, where permissions bind.
  if (::geteuid() != 0) {
    const std::string locked = dir.file("locked");
    // Mode 0555 allows listing and entering the directory but not creating entries in it. The
    // superuser is not held by these bits, hence the check of the user id.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    EXPECT_EQ(writeError(locked + "/m.stl", mesh), locked + "/m.stl: cannot create the file: Permission denied");
  }
  // Nothing is created for a mesh that cannot be written at all.
  TriangleMesh bad = mesh;
  // Entry 4 of the list belongs to triangle 4 / 3 = 1, and the vertices run from 0 to 5, so 6 is
  // the first index out of range.
  bad.triangles[4] = 6;
  EXPECT_EQ(writeError(dir.file("bad.off"), bad), dir.file("bad.off") + ": triangle 1 names vertex 6, the mesh has 6");
  EXPECT_EQ(writeError(dir.file("m.xyz"), mesh),
            dir.file("m.xyz") + ": unknown mesh format (the name must end in .ply, .obj, .off, .stl or .wrl)");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"full.ply", "taken.obj"}));
}

// The reading counterpart of writeError: the mesh is thrown away and only the message of an
// IoError matters.
std::string meshError(const std::string& path) {
  try {
    readMesh(path);
  } catch (const IoError& e) {
    return e.what();
  }
  return "no error";
}

TEST(MeshReader, SplitsPolygonsIntoFansAndReadsEveryCornerForm) {
  ScratchDirectory dir;
  // A polygon is split from its first corner, so the quad 0 1 2 3 becomes 0 1 2 and 0 2 3. The
  // four formats below describe the same quad and must all give this list.
  const std::vector<int32_t> fan = {0, 1, 2, 0, 2, 3};
  // A PLY quad.
  const std::string ply = dir.write("q.ply",
                                    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                                    "property float z\nelement face 1\nproperty list uchar uint vertex_index\n"
                                    "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
  EXPECT_EQ(readMesh(ply).triangles, fan);
  // OBJ: v, v/vt, v//vn and v/vt/vn corners, negative indices.
  const std::string obj = dir.write("q.obj",
                                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                                    "f 1 2/1 -2//1 -1/1/1\n");
  // OBJ counts from 1, and negative indices count back from the latest vertex. With four vertices,
  // -2 is the third and -1 the fourth, so the corners are 0, 1, 2, 3 counted from zero.
  EXPECT_EQ(readMesh(obj).triangles, fan);
  // The three numbers after the corners are a face colour, which must not be taken for further
  // corners.
  const std::string off = dir.write("q.off", "OFF\n4 1 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 255 0 0\n");
  EXPECT_EQ(readMesh(off).triangles, fan);
  // ASCII STL: exactly equal corners are one vertex; -0 equals 0.
  const std::string stl = dir.write("q.stl",
                                    "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                    "vertex 1 1 0\nendloop\nendfacet\nfacet normal 0 0 1\nouter loop\n"
                                    "vertex -0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid q\n");
  // Six corners weld into four vertices, numbered as they first appear. The second facet's -0 0 0
  // and 1 1 0 must find vertices 0 and 2, which leaves 0 1 0 as vertex 3 and gives the same fan.
  const TriangleMesh s = readMesh(stl);
  EXPECT_EQ(s.triangles, fan);
  EXPECT_EQ(s.vertexCount(), 4u);
  // Contents decide when the extension says nothing.
  EXPECT_EQ(readMesh(dir.write("q.mesh", readWholeFile(off))).triangles, fan);
}

/// A PLY of a unit square's four corners and two faces, a quad and a
/// triangle, in `encoding` ("ascii", "binary_little_endian",
/// "binary_big_endian"). `faceProperties` are the face element's property
/// lines; each face record holds, in that order, the corner list for the
/// property named vertex_indices and `value[face]` for every other one,
/// stored as the type its line names (a list of two copies for a list).
std::string squarePly(const std::string& encoding, const std::vector<std::string>& faceProperties,
                      const double value[2]) {
  std::string header = "ply\nformat " + encoding +
                       " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                       "element face 2\n";
  for (const std::string& p : faceProperties) header += p + "\n";
  header += "end_header\n";
  const std::vector<std::vector<int32_t>> faces = {{0, 1, 2, 3}, {0, 2, 1}};
  const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  if (encoding == "ascii") {
    std::ostringstream body;
    // 17 significant digits identify every double, so the text carries the same values as the
    // binary forms.
    body.precision(17);
    for (const auto& c : corners) body << c[0] << " " << c[1] << " " << c[2] << "\n";
    for (int f = 0; f < 2; ++f) {
      for (const std::string& p : faceProperties) {
        if (p.find("vertex_indices") != std::string::npos) {
          body << faces[f].size();
          for (int32_t c : faces[f]) body << " " << c;
        } else if (p.find(" list ") != std::string::npos) {
          body << "2 " << value[f] << " " << value[f];
        } else {
          body << value[f];
        }
        body << " ";
      }
      body << "\n";
    }
    return header + body.str();
  }
  // Only values stored through put follow the byte order; the header is text and goes in as it is.
  Bytes b(encoding == "binary_big_endian");
  b.text(header);
  for (const auto& c : corners) b.put(c[0]).put(c[1]).put(c[2]);
  // Stores v as the PLY type named, converted to that type's width; a name not listed here is
  // stored as a four-byte int. The width must match the header line, or every later value in the
  // file would be read from the wrong place.
  auto putValue = [&](const std::string& type, double v) {
    if (type == "double") {
      b.put(v);
    } else if (type == "float") {
      b.put(static_cast<float>(v));
    } else if (type == "uchar") {
      b.put(static_cast<uint8_t>(v));
    } else if (type == "short") {
      b.put(static_cast<int16_t>(v));
    } else {
      b.put(static_cast<int32_t>(v));
    }
  };
  for (int f = 0; f < 2; ++f) {
    for (const std::string& p : faceProperties) {
      std::istringstream words(p);
      std::string property, type, countType, itemType;
      // In "property list uchar float normal" the second word is "list", and the count and item
      // types follow; for a plain property the second word is the type itself.
      words >> property >> type;
      if (p.find("vertex_indices") != std::string::npos) {
        // List counts are stored as one byte here and for the other lists, so the property lines
        // passed in must declare their count type as uchar.
        b.put<uint8_t>(static_cast<uint8_t>(faces[f].size()));
        for (int32_t c : faces[f]) b.put(c);
      } else if (type == "list") {
        words >> countType >> itemType;
        b.put<uint8_t>(2);
        putValue(itemType, value[f]);
        putValue(itemType, value[f]);
      } else {
        putValue(type, value[f]);
      }
    }
  }
  return b.str();
}

TEST(MeshReader, KeepsThePlyFaceConfidenceOfEachTriangleOfTheFan) {
  ScratchDirectory dir;
  const std::string corners = "property list uchar int vertex_indices";
  const double value[2] = {0.25, 1.0 / 3.0};
  // The quad's two triangles share its value; a float property holds a
  // float, a double property the double rounded to one.
  const std::vector<float> asFloat = {0.25f, 0.25f, static_cast<float>(1.0f / 3.0f)};
  const std::vector<float> asDouble = {0.25f, 0.25f, static_cast<float>(1.0 / 3.0)};
  // A face element's property lines and the confidences expected for the three triangles, two from
  // the quad and one from the triangle. An empty list means that the file has no usable
  // confidence, although the mesh itself must still be read.
  struct Case {
    const char* label;
    std::vector<std::string> properties;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"float after the corners", {corners, "property float confidence"}, asFloat},
      {"double before the corners", {"property double confidence", corners}, asDouble},
      {"between other properties",
       {"property uchar red", "property list uchar float normal", corners, "property int flags",
        "property float confidence", "property short other"},
       asFloat},
      {"absent", {corners, "property float quality"}, {}},
      {"an integer of that name", {corners, "property int confidence"}, {}},
      {"a list of that name", {"property list uchar float confidence", corners}, {}},
  };
  for (const char* encoding : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    for (const Case& c : cases) {
      const std::string path = dir.write("square.ply", squarePly(encoding, c.properties, value));
      // Declared outside the assertion, because ASSERT_NO_THROW runs its statement in a block of
      // its own and the mesh is needed after it.
      TriangleMesh mesh;
      ASSERT_NO_THROW(mesh = readMesh(path)) << encoding << ", " << c.label;
      // Checked even where no confidence is expected: a property skipped by the wrong number of
      // bytes or words would shift the next face, and its corners would come out wrong.
      EXPECT_EQ(mesh.triangles, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 2, 1})) << encoding << ", " << c.label;
      EXPECT_EQ(mesh.faceConfidence, c.expected) << encoding << ", " << c.label;
    }
  }
}

TEST(MeshReader, RefusesAFaceCutShortInItsConfidence) {
  ScratchDirectory dir;
  const double value[2] = {0.5, 0.75};
  const std::vector<std::string> properties = {"property list uchar int vertex_indices", "property double confidence"};
  for (const char* encoding : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    // The confidence is the last property, so cutting the end of the file damages the second face
    // only. In ASCII the six characters are 0.75, the blank after it and the newline, so the value
    // is gone altogether; in binary, five of the double's eight bytes remain.
    std::string whole = squarePly(encoding, properties, value);
    // The last face loses (part of) its value.
    whole.resize(whole.size() - (std::string(encoding) == "ascii" ? 6 : 3));
    const std::string path = dir.write("cut.ply", whole);
    EXPECT_EQ(meshError(path), path + ": ends after 1 of 2 faces") << encoding;
  }
}

TEST(MeshReader, NamesBadFacesAndCorners) {
  ScratchDirectory dir;
  const std::string head =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
  const std::string two = dir.write("two.ply", head + "2 0 1\n");
  EXPECT_EQ(meshError(two), two + ":13: face 0 has 2 corners");
  const std::string far = dir.write("far.ply", head + "3 0 1 3\n");
  EXPECT_EQ(meshError(far), far + ": face 0: corner 3 is not one of the 3 vertices");
  const std::string obj = dir.write("far.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
  // OBJ indices are checked against the vertices read up to that line, here two, and the message
  // gives the index as the file writes it, counted from 1.
  EXPECT_EQ(meshError(obj), obj + ":3: vertex index 3 is not one of the 2 vertices so far");
  // Unlike in OBJ, a negative index has no meaning in OFF and is refused.
  const std::string off = dir.write("far.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n");
  EXPECT_EQ(meshError(off), off + ":6: vertex index -1 is not one of the 3 vertices");
  Bytes b;
  // A blank header, a count of 2 and a single facet: 80 + 4 + 50 = 134 bytes, where two facets
  // need 84 + 100 = 184. The header must not begin with "solid", which would suggest the text
  // form.
  b.text(std::string(80, ' ')).put<uint32_t>(2).text(std::string(50, '\0'));
  const std::string stl = dir.write("short.stl", b.str());
  EXPECT_EQ(meshError(stl), stl + ": binary STL of 2 triangles needs 184 bytes, the file has 134");
  const std::string facet = dir.write("facet.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                                   "vertex 1 0 0\nendloop\nendfacet\nendsolid\n");
  EXPECT_EQ(meshError(facet), facet + ":7: a facet of 2 vertices");
}

// --- tetrahedra ---------------------------------------------------------

const std::vector<double> kTetPoints = {0.1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1.0 / 3.0};
const std::vector<int32_t> kTets = {0, 1, 2, 3, 1, 2, 3, 4};

TEST(TetrahedraWriter, TetListsOneTetrahedronALine) {
  ScratchDirectory dir;
  zormesh::io::writeTetrahedra(dir.file("t.tet"), kTetPoints, true, kTets);
  EXPECT_EQ(readWholeFile(dir.file("t.tet")), "0 1 2 3\n1 2 3 4\n");
}

/// The text of DataArray `name` of an ASCII .vtu file.
std::string asciiArray(const std::string& text, const std::string& name) {
  // Starts at the Name attribute, skips to the end of that opening tag and takes everything up to
  // the closing tag, so attributes after the name do not matter. The name must occur in the file.
  const std::size_t at = text.find("Name=\"" + name + "\"");
  const std::size_t begin = text.find('>', at) + 1;
  return text.substr(begin, text.find("</DataArray>", begin) - begin);
}

template <class T>
std::vector<T> numbers(const std::string& text) {
  // Reads up to the first word that is not a T, so an array with foreign text in it comes back
  // short and fails the comparison with the expected list.
  std::istringstream in(text);
  std::vector<T> out;
  T v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(TetrahedraWriter, VtuAsciiHoldsPointsCellsOffsetsAndTypes) {
  ScratchDirectory dir;
  zormesh::io::writeTetrahedra(dir.file("t.vtu"), kTetPoints, true, kTets);
  const std::string text = readWholeFile(dir.file("t.vtu"));
  EXPECT_NE(text.find("<Piece NumberOfPoints=\"5\" NumberOfCells=\"2\">"), std::string::npos);
  EXPECT_NE(text.find("type=\"Float64\" Name=\"Points\" NumberOfComponents=\"3\" format=\"ascii\""), std::string::npos);
  EXPECT_EQ(numbers<double>(asciiArray(text, "Points")), kTetPoints);
  EXPECT_EQ(numbers<int32_t>(asciiArray(text, "connectivity")), kTets);
  // An offset is the end of a cell's corners in the connectivity array, not its start: four
  // corners each give 4 and 8. Cell type 10 is VTK's tetrahedron.
  EXPECT_EQ(numbers<int>(asciiArray(text, "offsets")), (std::vector<int>{4, 8}));
  EXPECT_EQ(numbers<int>(asciiArray(text, "types")), (std::vector<int>{10, 10}));
}

TEST(TetrahedraWriter, VtuAppendedRawBlocksSitAtTheirOffsets) {
  ScratchDirectory dir;
  zormesh::io::TetrahedraWriteOptions options;
  options.binary = true;
  // The flag after the points is false this time, so the coordinates are stored as floats although
  // they are passed as doubles.
  zormesh::io::writeTetrahedra(dir.file("t.vtu"), kTetPoints, false, kTets, options);
  const std::string text = readWholeFile(dir.file("t.vtu"));
  const std::size_t data = text.find("<AppendedData encoding=\"raw\">");
  ASSERT_NE(data, std::string::npos);
  // In raw appended data an underscore marks the start, and the offsets in the array tags count
  // from the byte after it.
  const std::size_t base = text.find('_', data) + 1;
  // Follows an array's offset attribute to its block: eight bytes giving the size, not counting
  // themselves, and then that many bytes of data. stoul stops at the quote that closes the
  // attribute.
  auto block = [&](const std::string& name) {
    const std::size_t at = text.find("Name=\"" + name + "\"");
    const std::size_t o = text.find("offset=\"", at) + 8;
    const std::size_t offset = std::stoul(text.substr(o));
    uint64_t size;
    std::memcpy(&size, text.data() + base + offset, 8);
    return text.substr(base + offset + 8, size);
  };
  const std::string points = block("Points");
  ASSERT_EQ(points.size(), 15 * sizeof(float));
  for (std::size_t i = 0; i < 15; ++i) {
    float v;
    std::memcpy(&v, points.data() + 4 * i, 4);
    EXPECT_EQ(v, static_cast<float>(kTetPoints[i]));
  }
  const std::string cells = block("connectivity");
  // The indices are 32-bit in memory but 64-bit in the file, so 8 indices take 64 bytes.
  ASSERT_EQ(cells.size(), 8 * sizeof(int64_t));
  for (std::size_t i = 0; i < 8; ++i) {
    int64_t v;
    std::memcpy(&v, cells.data() + 8 * i, 8);
    EXPECT_EQ(v, kTets[i]);
  }
  const std::string offsets = block("offsets");
  ASSERT_EQ(offsets.size(), 16u);
  int64_t second;
  std::memcpy(&second, offsets.data() + 8, 8);
  EXPECT_EQ(second, 8);
  // Cell types take one byte each, so two tetrahedra are two bytes of value 10.
  EXPECT_EQ(block("types"), std::string("\x0a\x0a"));
  // The closing tags are exactly 30 characters, so this also shows that they follow the data
  // directly and that nothing comes after them.
  EXPECT_EQ(text.substr(text.size() - 30), "\n  </AppendedData>\n</VTKFile>\n");
}

TEST(TetrahedraWriter, RefusesBadIndicesAndNamesWithoutCreatingAFile) {
  ScratchDirectory dir;
  try {
    // Index 5 is one past the last of the five points. The exception is caught by hand because its
    // message is compared too, and ADD_FAILURE reports the case where nothing is thrown.
    zormesh::io::writeTetrahedra(dir.file("t.tet"), kTetPoints, true, {0, 1, 2, 5});
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("t.tet") + ": tetrahedron 0 names point 5, there are 5");
  }
  EXPECT_THROW(zormesh::io::writeTetrahedra(dir.file("t.vtk"), kTetPoints, true, kTets), IoError);
  // Both refusals must come before any file is opened, so not even an empty one may be left.
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
