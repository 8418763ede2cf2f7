// The point readers over small files of every format: what they read from
// valid files, and the one-line message of each way a file can be wrong.

#include "io/point_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "io_test_files.h"

namespace {

using zormesh::io::IoError;
using zormesh::io::PointSet;
using zormesh::io::readPoints;
using zormesh_test::Bytes;
using zormesh_test::ScratchDirectory;

/// The double nearest the float nearest v: what a float property holds.
double f(double v) { return static_cast<double>(static_cast<float>(v)); }

struct ReaderCase {
  const char* label;
  std::string fileName;
  std::string contents;
  /// Expected on success:
  std::vector<double> xyz;
  std::vector<float> normals;
  bool doubles = true;
  std::string format;
  /// Or the expected message, '@' standing for the file's path.
  std::string error;
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.label; }

std::string plyHeader(const std::string& format, const std::string& body) {
  return "ply\nformat " + format + " 1.0\n" + body + "end_header\n";
}

const std::string kVertexFloat =
    "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";

std::vector<ReaderCase> validCases() {
  std::vector<ReaderCase> cases;

  cases.push_back({"ply_ascii_float_crlf_extra_property",
                   "a.ply",
                   "ply\r\nformat ascii 1.0\r\ncomment made by hand\r\nelement vertex 2\r\nproperty float x\r\n"
                   "property float y\r\nproperty float z\r\nproperty uchar red\r\nend_header\r\n"
                   "0.1 0.2 0.3 255\r\n1 -2 3e5 0\r\n",
                   {f(0.1), f(0.2), f(0.3), 1, -2, 3e5},
                   {},
                   false,
                   "ply",
                   ""});

  cases.push_back({"ply_ascii_double_normals_and_faces",
                   "b.ply",
                   plyHeader("ascii",
                             "element vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
                             "property float nx\nproperty float ny\nproperty float nz\n"
                             "element face 1\nproperty list uchar int vertex_indices\n") +
                       "0.1 0.2 0.3 0 0 1\n1 0 0 0 1 0\n0 1\n0 1 0 0\n3 0 1 2\n",
                   {0.1, 0.2, 0.3, 1, 0, 0, 0, 1, 0},
                   {0, 0, 1, 0, 1, 0, 1, 0, 0},
                   true,
                   "ply",
                   ""});

  {
    Bytes b(false);
    b.text(plyHeader("binary_little_endian",
                     "comment normals, colours and a face\nelement vertex 2\nproperty float x\nproperty float y\n"
                     "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                     "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                     "element face 1\nproperty list uchar int vertex_indices\n"));
    b.put(0.1f).put(0.2f).put(0.3f).put(0.0f).put(0.0f).put(1.0f).put<uint8_t>(255).put<uint8_t>(0).put<uint8_t>(0);
    b.put(1.5f).put(-2.25f).put(3e10f).put(0.0f).put(1.0f).put(0.0f).put<uint8_t>(1).put<uint8_t>(2).put<uint8_t>(3);
    b.put<uint8_t>(3).put<int32_t>(0).put<int32_t>(1).put<int32_t>(1);
    cases.push_back({"ply_binary_little_float_normals_colours_face", "c.ply", b.str(),
                     {f(0.1), f(0.2), f(0.3), 1.5, -2.25, f(3e10)},
                     {0, 0, 1, 0, 1, 0},
                     false,
                     "ply",
                     ""});
  }

  {
    // A list element before the vertices, an int and a short between the
    // coordinates, and a face element with uint indices and int counts.
    Bytes b(true);
    b.text(plyHeader("binary_big_endian",
                     "element camera 1\nproperty list uchar float view\n"
                     "element vertex 3\nproperty double x\nproperty int intensity\nproperty double y\n"
                     "property double z\nproperty short flags\n"
                     "element face 1\nproperty list int uint vertex_indices\nproperty uchar tag\n"));
    b.put<uint8_t>(2).put(1.0f).put(2.0f);
    b.put(0.1).put<int32_t>(7).put(1e-300).put(-123456789.123456789).put<int16_t>(-1);
    b.put(2.0).put<int32_t>(8).put(0.3).put(4.0).put<int16_t>(5);
    b.put(-0.0).put<int32_t>(9).put(1e300).put(6.0).put<int16_t>(6);
    b.put<int32_t>(3).put<uint32_t>(0).put<uint32_t>(1).put<uint32_t>(2).put<uint8_t>(1);
    cases.push_back({"ply_binary_big_double_extra_properties_face", "d.ply", b.str(),
                     {0.1, 1e-300, -123456789.123456789, 2, 0.3, 4, -0.0, 1e300, 6},
                     {},
                     true,
                     "ply",
                     ""});
  }

  {
    // Other scalar types for the coordinates: short and uchar.
    Bytes b(false);
    b.text(plyHeader("binary_little_endian",
                     "element vertex 1\nproperty short x\nproperty uchar y\nproperty char z\n"));
    b.put<int16_t>(-300).put<uint8_t>(200).put<int8_t>(-5);
    cases.push_back({"ply_binary_integer_coordinates", "e.ply", b.str(), {-300, 200, -5}, {}, false, "ply", ""});
  }

  cases.push_back({"xyz_normals_comments_commas_tabs",
                   "a.xyz",
                   "# x, y, z, nx, ny, nz\n0.1, 0.2, 0.3, 0, 0, 1\n\n1e3\t-2\t+3   0 1 0  # trailing\r\n",
                   {0.1, 0.2, 0.3, 1e3, -2, 3},
                   {0, 0, 1, 0, 1, 0},
                   true,
                   "xyz",
                   ""});
  cases.push_back({"xyz_without_normals_crlf", "b.xyz", "1 2 3\r\n4 5 6\r\n\r\n7 8 9", {1, 2, 3, 4, 5, 6, 7, 8, 9},
                   {}, true, "xyz", ""});
  cases.push_back({"obj_vertices_with_weight_and_normals",
                   "a.obj",
                   "# comment\nmtllib a.mtl\no thing\nv 0.1 0.2 0.3 1.0\nv 1 2 3\nvt 0 1\nvn 0 0 1\nvn 1 0 0\n"
                   "f 1/1/1 2/1/2 1\n",
                   {0.1, 0.2, 0.3, 1, 2, 3},
                   {0, 0, 1, 1, 0, 0},
                   true,
                   "obj",
                   ""});
  cases.push_back({"obj_normals_dropped_when_counts_differ", "b.obj", "v 1 2 3\nv 4 5 6\nvn 0 0 1\n",
                   {1, 2, 3, 4, 5, 6}, {}, true, "obj", ""});
  cases.push_back({"off_plain", "a.off", "OFF\n# two points\n2 1 0\n0.5 1 2\n3 4 5\n3 0 1 1\n", {0.5, 1, 2, 3, 4, 5},
                   {}, true, "off", ""});
  cases.push_back({"noff_counts_on_keyword_line", "b.off", "NOFF 1 0 0\n1 2 3 0 0 -1\n", {1, 2, 3}, {0, 0, -1}, true,
                   "off", ""});
  cases.push_back({"coff_colours_skipped", "c.off", "COFF\n2 0\n1 2 3 255 0 0 255\n4 5 6 0 255 0 255\n",
                   {1, 2, 3, 4, 5, 6}, {}, true, "off", ""});
  cases.push_back({"point_file", "bunny.pts", "2\n-1 -1 -1 1 1 1\n0.1 0.2 0.3\n-0.5 0.5 1\n",
                   {0.1, 0.2, 0.3, -0.5, 0.5, 1}, {}, true, "points", ""});
  cases.push_back({"point_file_box_on_count_line_more_points_than_announced", "c.pts",
                   "1 0 0 0 1 1 1\n0.1 0.2 0.3 0.4\n0.5 0.6\n", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {}, true, "points",
                   ""});
  cases.push_back({"contents_ply_in_txt", "scan.txt", plyHeader("ascii", kVertexFloat) + "1 2 3\n4 5 6\n",
                   {1, 2, 3, 4, 5, 6}, {}, false, "ply", ""});
  cases.push_back({"contents_off_without_extension", "mesh", "OFF\n1 0 0\n1 2 3\n", {1, 2, 3}, {}, true, "off", ""});
  cases.push_back({"contents_xyz_in_pts", "scan.pts", "1 2 3\n", {1, 2, 3}, {}, true, "xyz", ""});
  cases.push_back({"contents_obj_in_txt", "scan.txt", "# obj\nv 1 2 3\n", {1, 2, 3}, {}, true, "obj", ""});
  cases.push_back({"non_finite_values_are_read_as_written", "n.xyz", "nan 1 2\ninf -inf 1e999\n",
                   {std::numeric_limits<double>::quiet_NaN(), 1, 2, HUGE_VAL, -HUGE_VAL, HUGE_VAL}, {}, true, "xyz",
                   ""});
  return cases;
}

std::vector<ReaderCase> brokenCases() {
  std::vector<ReaderCase> cases;
  auto broken = [&](const char* label, const std::string& fileName, const std::string& contents,
                    const std::string& error) {
    ReaderCase c;
    c.label = label;
    c.fileName = fileName;
    c.contents = contents;
    c.error = error;
    cases.push_back(c);
  };
  broken("empty_file", "e.xyz", "", "@: the file is empty");
  broken("xyz_two_numbers", "a.xyz", "1 2 3\n4 5 6\n# c\n7 8\n", "@:4: expected 3 or 6 numbers, found 2");
  broken("xyz_not_a_number", "b.xyz", "1 2 3\n1 2 x3\n", "@:2: 'x3' is not a number");
  broken("xyz_normals_then_not", "c.xyz", "\n1 2 3 0 0 1\n4 5 6\n", "@:3: expected 6 numbers as on line 2, found 3");
  broken("xyz_binary_garbage", "d.xyz", std::string("1 2 3\n\x01\x02\x03", 9),
         "@:2: binary data in a text file (byte 0x01 at offset 6)");
  broken("xyz_only_comments", "f.xyz", "# nothing\n\n", "@: no point in the file");
  broken("unknown_extension_binary_garbage", "g.dat", std::string("\x7f" "ELF\0\0", 6),
         "@:1: binary data in a text file (byte 0x00 at offset 4)");
  broken("ply_unknown_format", "a.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "@: header: unknown format 'binary_middle_endian'");
  broken("ply_unknown_version", "b.ply", "ply\nformat ascii 2.0\nend_header\n", "@: header: unknown version '2.0'");
  broken("ply_unknown_type", "c.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flaot x\nend_header\n",
         "@: header: unknown property type 'flaot'");
  broken("ply_no_end_header", "d.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "@: header: no end_header line");
  broken("ply_no_z", "e.ply",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
         "@: header: the vertex element has no property z");
  broken("ply_no_vertex_element", "f.ply", "ply\nformat ascii 1.0\nelement face 0\nend_header\n",
         "@: header: no vertex element");
  broken("ply_bad_count", "g.ply", "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n",
         "@: header: element 'vertex' has a bad count '-3'");
  broken("ply_not_ply", "h.ply", "solid x\n", "@: header: not a PLY file (the first line is not 'ply')");
  broken("ply_ascii_truncated", "i.ply", plyHeader("ascii", kVertexFloat) + "1 2 3\n4 5\n",
         "@: ends after 1 of 2 vertices");
  broken("ply_ascii_bad_number", "j.ply", plyHeader("ascii", kVertexFloat) + "1 2 3\n4 five 6\n",
         "@:9: 'five' is not a number");
  broken("ply_no_vertices", "k.ply",
         plyHeader("ascii", "element vertex 0\nproperty float x\nproperty float y\nproperty float z\n"),
         "@: no point in the file");
  {
    Bytes b(false);
    b.text(plyHeader("binary_little_endian",
                     "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"));
    b.put(1.0f).put(2.0f).put(3.0f).put(4.0f);
    broken("ply_binary_truncated", "l.ply", b.str(), "@: ends after 1 of 5 vertices");
  }
  {
    Bytes b(false);
    const std::string header = plyHeader(
        "binary_little_endian",
        "element face 1\nproperty list char int vertex_indices\n" + kVertexFloat);
    b.text(header).put<int8_t>(-1);
    broken("ply_binary_negative_list", "m.ply", b.str(),
           "@: byte " + std::to_string(header.size()) + ": 'face' 0: a list of negative length");
  }
  {
    Bytes b(true);
    b.text(plyHeader("binary_big_endian", "element face 2\nproperty list uchar int vertex_indices\n" + kVertexFloat));
    b.put<uint8_t>(3).put<int32_t>(0).put<int32_t>(1).put<int32_t>(2).put<uint8_t>(200).put<int32_t>(0);
    broken("ply_binary_truncated_list", "n.ply", b.str(), "@: ends after 1 of 2 faces");
  }
  broken("obj_short_vertex", "a.obj", "v 1 2 3\nv 1 2\n", "@:2: expected 3 numbers after 'v', found 2");
  broken("off_truncated", "a.off", "OFF\n3 0 0\n1 2 3\n", "@: ends after 1 of 3 vertices");
  broken("off_short_vertex", "b.off", "OFF\n2 0 0\n1 2 3\n1 2\n", "@:4: expected 3 numbers, found 2");
  broken("off_bad_counts", "c.off", "OFF\nthree 0 0\n",
         "@:2: expected the numbers of vertices, faces and edges, found 'three'");
  broken("point_file_truncated", "a.pts", "5\n0 0 0 1 1 1\n0.5 0.5 0.5\n", "@: 5 points announced, 1 read");
  broken("point_file_header_without_points", "b.pts", "5\n0 0 0 1 1 1\n", "@: 5 points announced, 0 read");
  broken("point_file_negative_count", "c.pts", "-5\n0 0 0 1 1 1\n", "@:1: negative point count -5");
  broken("point_file_short_box", "d.pts", "5\n0 0\n", "@: ends in the box, after 2 of its 6 numbers");
  broken("point_file_inverted_box", "e.pts", "1\n0 0 2 1 1 1\n0 0 0\n",
         "@:2: the box's lower corner lies above its upper corner");
  broken("point_file_partial_point", "f.pts", "2\n0 0 0 1 1 1\n0 0 0\n1 1\n", "@:4: the last point has 2 of its 3 numbers");
  broken("point_file_bad_point", "g.pts", "2\n0 0 0 1 1 1\n0 0 0\n1 one 1\n", "@:4: 'one' is not a number");
  return cases;
}

class PointReaderTable : public ::testing::TestWithParam<ReaderCase> {};

/// Equal values bit for bit (so -0 differs from +0 and NaN equals NaN).
::testing::AssertionResult sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values instead of " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) {
      return ::testing::AssertionFailure() << "value " << i << " is " << a[i] << ", expected " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_P(PointReaderTable, ReadsOrNamesTheProblem) {
  const ReaderCase& c = GetParam();
  ScratchDirectory dir;
  const std::string path = dir.write(c.fileName, c.contents);
  if (c.error.empty()) {
    const PointSet points = readPoints(path);
    EXPECT_TRUE(sameBits(points.xyz, c.xyz));
    EXPECT_EQ(points.normals, c.normals);
    EXPECT_EQ(points.doubles, c.doubles);
    EXPECT_EQ(points.format, c.format);
    return;
  }
  std::string expected = c.error;
  expected.replace(expected.find('@'), 1, path);
  try {
    readPoints(path);
    ADD_FAILURE() << "no error; expected: " << expected;
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

std::string caseName(const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Valid, PointReaderTable, ::testing::ValuesIn(validCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Broken, PointReaderTable, ::testing::ValuesIn(brokenCases()), caseName);

std::string messageOf(const std::string& path) {
  try {
    readPoints(path);
  } catch (const IoError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PointReaderFiles, MissingFileDirectoryAndUnreadableFileHaveTheirOwnMessages) {
  ScratchDirectory dir;
  EXPECT_EQ(messageOf(dir.file("missing.xyz")), dir.file("missing.xyz") + ": no such file");
  EXPECT_EQ(messageOf(dir.file("missing/inner.xyz")), dir.file("missing/inner.xyz") + ": no such file");
  EXPECT_EQ(messageOf(dir.path()), dir.path() + ": is a directory, not a file");
  // Opened but failing to read: the kernel refuses reads of a process's
  // memory at address 0 (this works as root too, unlike a file mode).
  EXPECT_EQ(messageOf("/proc/self/mem"), "/proc/self/mem: cannot be read: Input/output error");
  if (::geteuid() != 0) {
    const std::string locked = dir.write("locked.xyz", "1 2 3\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(messageOf(locked), locked + ": cannot be read: Permission denied");
  }
}

TEST(PointReaderFiles, DashReadsStandardInput) {
  ScratchDirectory dir;
  const std::string path = dir.write("in", "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\n"
                                           "property double y\nproperty double z\nend_header\n0.1 0.2 0.3\n");
  const int saved = ::dup(0);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ::dup2(::fileno(in), 0);
  PointSet points;
  std::string error;
  try {
    points = readPoints("-");
  } catch (const IoError& e) {
    error = e.what();
  }
  ::dup2(saved, 0);
  ::close(saved);
  std::fclose(in);
  EXPECT_EQ(error, "");
  EXPECT_EQ(points.xyz, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(points.format, "ply");
}

TEST(PointReaderFiles, StandardInputIsNamedInMessages) {
  const std::string bad = "1 2\n";
  try {
    zormesh::io::readPointsFromMemory(bad.data(), bad.size(), "<stdin>");
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "<stdin>:1: expected 3 or 6 numbers, found 2");
  }
}

TEST(UsablePoints, SkipsNonFiniteAndRepeatedPointsAndMapsTheRestToTheirInput) {
  PointSet p;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  p.xyz = {
      0, 0, 0,                      // 0 kept
      1, 2, 3,                      // 1 kept
      0.0, -0.0, 0,                 // 2 the same place as 0
      nan, 0, 0,                    // 3 not finite
      1e39, 0, 0,                   // 4 beyond float
      0.1, 0, 0,                    // 5 kept
      0.1 + 1e-17, 0, 0,            // 6 the same float as 5
      0.1 + 1e-8, 0, 0,             // 7 another float
      1, 2, 3,                      // 8 the same as 1
      1, 2, HUGE_VAL,               // 9 not finite
  };
  const zormesh::io::UsablePoints u = zormesh::io::usablePoints(p);
  EXPECT_EQ(u.inputIndex, (std::vector<int32_t>{0, 1, 5, 7}));
  EXPECT_EQ(u.nonFinite, 3u);
  EXPECT_EQ(u.duplicates, 3u);
  ASSERT_EQ(u.xyz.size(), 12u);
  EXPECT_EQ(u.xyz[6], 0.1f);
  EXPECT_EQ(u.xyz[9], static_cast<float>(0.1 + 1e-8));
  EXPECT_TRUE(u.normals.empty());
}

TEST(UsablePoints, ANonFiniteNormalSkipsItsPointAndNormalsFollowTheirPoints) {
  PointSet p;
  p.xyz = {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0, 0};
  p.normals = {0, 0, 1, std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0, 1, 0, 0};
  const zormesh::io::UsablePoints u = zormesh::io::usablePoints(p);
  EXPECT_EQ(u.inputIndex, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(u.normals, (std::vector<float>{0, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(u.nonFinite, 1u);
  EXPECT_EQ(u.duplicates, 0u);
}

}  // namespace
