/*
 * Checks the three mesh file writers byte for byte, along with the dispatcher that picks one by
 * mode, the building of output names, and the one-line messages sent to MessageStream. Most tests
 * build a small triangulation by hand and run the writers inside a temporary working directory,
 * because output names are relative to the current directory. They then read the files back and
 * compare them with golden files, literal text or decoded binary fields. MessageStream is a shared
 * global that captures replace in nested fashion, so an inner capture must end before the outer
 * one that the fixture holds.
 */
#include "frontend/dump_triangulation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_stream.h"
#include "surface/surface_triangulation.h"

#ifndef ZORMESH_GOLDEN_DIR
#error "ZORMESH_GOLDEN_DIR must name the directory of the golden files"
#endif

namespace zormesh {
namespace {

namespace fs = std::filesystem;

using Writer = bool (*)(const SurfaceTriangulation&, const char*);

/// One output format: its Dump mode, writer, banner, and the file names the
/// sample base name and the empty base name give.
struct Format {
  int mode;
  Writer write;
  // The message up to the open parenthesis. Tests append ")-\n" for a successful dump, or an
  // "Error when ..." line for a failed one.
  const char* banner;
  const char* sampleFile;  ///< output name for kSampleBase
  const char* emptyFile;   ///< output name for a null or empty base name
  const char* golden;      ///< golden file of the sample triangulation
};

// The slash and the two dots make the expected names cover both renaming rules: the slash becomes
// an underscore and everything from the first dot is dropped, leaving "scans_sample".
constexpr const char* kSampleBase = "scans/sample.v1.xyz";

// The order matters: the empty-triangulation test pairs these entries by index with its own list
// of expected contents.
const Format kFormats[] = {
    {0, &DumpTriangulation::DumpSTLAscii, "-DumpTriangulation::DumpSTLAscii(",
     "scans_sample-V4-nti-asc.stl", "-V4-nti-asc.stl", "sample-asc.stl"},
    {1, &DumpTriangulation::DumpSTLBinary, "-DumpTriangulation::DumpSTLBinary(",
     "scans_sample-V4-nti-bin.stl", "-V4-nti-bin.stl", "sample-bin.stl"},
    {2, &DumpTriangulation::DumpVRML, "-DumpTriangulation::DumpVRML(",
     "scans_sample-V4-nti.wrl", "-V4-nti.wrl", "sample.wrl"},
};

// Expected files are assembled as this head, the point lines, kVrmlBetween, the index lines and
// kVrmlTail. The comparison is exact, so even the blank after the inner closing brace counts.
const char kVrmlHead[] =
    "#VRML V1.0 ascii\n"
    "Separator {\n"
    "  Material {\n"
    "    ambientColor 0.698 0.698 0.698\n"
    "    diffuseColor 0.7 0.7 0.7\n"
    "    specularColor 0.9 0.9 0.9\n"
    "    shininess 0.4\n"
    "    transparency 0\n"
    "  } \n"
    "  Coordinate3 {\n"
    "    point [\n";
const char kVrmlBetween[] =
    "    ]\n"
    "  }\n"
    "  IndexedFaceSet {\n"
    "    coordIndex [\n";
const char kVrmlTail[] = "    ] } }\n\n";

/// The whole content of a file; a file that cannot be read fails the test.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps newlines and zero bytes as they are on disk, which the byte comparisons and
  // fixed offsets rely on.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string GoldenPath(const char* name) { return std::string(ZORMESH_GOLDEN_DIR) + "/" + name; }

/// The names in the current working directory, sorted.
std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::current_path())) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order, so the names are sorted before they can be
  // compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

/// The little-endian uint32 at bytes[offset..offset+3], read byte by byte so
/// the test does not depend on the host's byte order.
uint32_t Uint32At(const std::string& bytes, std::size_t offset) {
  uint32_t v = 0;
  // Runs from the highest byte down, so each shift makes room for the next lower one: bytes 02 00
  // 00 00 give 2.
  for (int b = 3; b >= 0; --b) {
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the upper
    // bits. The checked at() throws on a file that is too short instead of reading past its end.
    v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(b)));
  }
  return v;
}

// Copies the bit pattern instead of converting the number, so NaN and signed zero come through;
// this needs a 32-bit float.
float FloatAt(const std::string& bytes, std::size_t offset) {
  const uint32_t bits = Uint32At(bytes, offset);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The search resumes one character after each hit, so overlapping occurrences count separately:
// "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

/// Sends MessageStream to memory while alive and puts the previous stream
/// back when destroyed.
class MessageCapture {
 public:
  // Members are initialised in declaration order. buffer_ and size_ must stay declared before
  // stream_, or their initialisers would run after open_memstream had been given their addresses.
  MessageCapture() : saved_(MessageStream), stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ != nullptr) MessageStream = stream_;
  }
  // The global is restored first so that it never refers to a closed stream. The buffer is freed
  // last because closing the stream still flushes into it and may move it.
  ~MessageCapture() {
    MessageStream = saved_;
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  bool ok() const { return stream_ != nullptr; }
  /// Everything written to MessageStream so far.
  std::string text() {
    // A memory stream brings buffer_ and size_ up to date only on a flush or close. Call this only
    // when ok() holds, since without a stream there is no buffer to read.
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  std::FILE* saved_;
  // Allocated by the memory stream but owned by this object, which must release it with free.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

/// Vertex records set by hand; the dumps read only their coordinates.
template <int N>
struct Vertices {
  // The empty braces initialise the fields that the constructor does not set. Triangles keep
  // pointers into this array, so it must stay in place for as long as they are used.
  TetVertex v[N] = {};
  explicit Vertices(const float (&xyz)[N][3]) {
    for (int i = 0; i < N; ++i) {
      v[i].x = xyz[i][0];
      v[i].y = xyz[i][1];
      v[i].z = xyz[i][2];
    }
  }
};

// Stores the corner pointers as given, in winding order and without taking ownership. A null
// corner is accepted, and one test depends on that.
SurfaceTriangle* AddTriangle(SurfaceTriangulation& tri, TetVertex* a, TetVertex* b, TetVertex* c) {
  SurfaceTriangle* t = tri.newTriangle();
  t->corner[0] = a;
  t->corner[1] = b;
  t->corner[2] = c;
  return t;
}

/// The triangulation of the golden files. Created in this order:
///   first  (v0, v1, v2)
///   hidden (v0, v3, v4), hidden = 1; v4 is a corner of no other triangle
///   last   (v2, v1, v3), sharing the edge v1-v2 with the first
/// so the list runs last, hidden, first. The coordinates exercise %f
/// rounding: 0.1, -2.5, +-1e-7 (prints as 0.000000 / -0.000000),
/// 123456.789 (the float is 123456.7890625), 2/3.
struct Sample {
  static constexpr float kXyz[5][3] = {{0.1f, -2.5f, 1e-7f},
                                       {123456.789f, 0.0f, 1.0f},
                                       {0.0f, 1.0f, -1e-7f},
                                       {-0.5f, 2.0f / 3.0f, 3.125f},
                                       {7.0f, 8.0f, 9.0f}};
  // Declared before tri so that it is destroyed after it; the triangles point into these vertices.
  Vertices<5> vertices{kXyz};
  SurfaceTriangulation tri;
  // Kept so that a test can change the flag of this one triangle after construction.
  SurfaceTriangle* hidden = nullptr;

  Sample() {
    TetVertex* v = vertices.v;
    AddTriangle(tri, &v[0], &v[1], &v[2]);
    hidden = AddTriangle(tri, &v[0], &v[3], &v[4]);
    hidden->hidden = 1;
    AddTriangle(tri, &v[2], &v[1], &v[3]);
  }
};

/// Runs every test in a fresh temporary directory, the dumps' working
/// directory, and goes back to the previous working directory afterwards.
class DumpTriangulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages of the dumps a test does not look at are kept off the
    // standard error stream; a test's own capture takes over while it lives.
    quiet_.reset(new MessageCapture);
    previous_ = fs::current_path();
    std::string pattern = (fs::path(::testing::TempDir()) / "zormesh-dump-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, hence the writable buffer. On failure
    // directory_ stays empty, which tells TearDown that there is nothing to remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    directory_ = pattern;
    fs::current_path(directory_);
  }
  void TearDown() override {
    // Leaves the temporary directory before deleting it, so the process is not left in a directory
    // that no longer exists.
    fs::current_path(previous_);
    if (!directory_.empty()) fs::remove_all(directory_);
    quiet_.reset();
  }

 private:
  std::unique_ptr<MessageCapture> quiet_;
  fs::path previous_;
  fs::path directory_;
};

TEST_F(DumpTriangulationTest, SampleFilesMatchGoldenBytesThroughWriterAndDump) {
  Sample sample;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.sampleFile);
    for (const bool throughDump : {false, true}) {
      SCOPED_TRACE(throughDump ? "Dump" : "writer");
      // Removes the file of the previous pass; otherwise a Dump that wrote nothing could pass on
      // what the direct writer left behind.
      fs::remove(format.sampleFile);
      MessageCapture messages;
      ASSERT_TRUE(messages.ok());
      const bool written = throughDump
                               ? DumpTriangulation::Dump(sample.tri, kSampleBase, format.mode)
                               : format.write(sample.tri, kSampleBase);
      EXPECT_TRUE(written);
      EXPECT_EQ(messages.text(), std::string(format.banner) + ")-\n");
      // A missing golden file cannot match a missing output unnoticed, because ReadFile records a
      // failure for each file it cannot open.
      EXPECT_EQ(ReadFile(format.sampleFile), ReadFile(GoldenPath(format.golden)));
    }
  }
  // Both routes must have used the same three names and left no other file behind.
  EXPECT_EQ(DirectoryNames(),
            (std::vector<std::string>{"scans_sample-V4-nti-asc.stl", "scans_sample-V4-nti-bin.stl",
                                      "scans_sample-V4-nti.wrl"}));
}

TEST_F(DumpTriangulationTest, HiddenTrianglesAreLeftOutOfEveryFileAndOfTheBinaryCount) {
  struct Case {
    int32_t hidden;
    uint32_t written;
  };
  // Any nonzero flag hides the triangle, a negative one included; only 0 lets all three be
  // written.
  for (const Case c : {Case{1, 2}, Case{0, 3}, Case{-7, 2}}) {
    SCOPED_TRACE(c.hidden);
    Sample sample;
    sample.hidden->hidden = c.hidden;
    // The list still counts the hidden triangle, so the writers cannot take their triangle count
    // from size().
    ASSERT_EQ(sample.tri.size(), 3);
    ASSERT_TRUE(DumpTriangulation::DumpSTLAscii(sample.tri, kSampleBase));
    ASSERT_TRUE(DumpTriangulation::DumpSTLBinary(sample.tri, kSampleBase));
    ASSERT_TRUE(DumpTriangulation::DumpVRML(sample.tri, kSampleBase));

    const std::string ascii = ReadFile("scans_sample-V4-nti-asc.stl");
    // The two leading spaces keep a line ending in "endfacet" from being counted as well.
    EXPECT_EQ(Count(ascii, "  facet\n"), c.written);
    // 9.000000 is the z of v4, a corner of the hidden triangle only.
    EXPECT_EQ(Count(ascii, "9.000000"), c.written == 3 ? 1u : 0u);

    const std::string binary = ReadFile("scans_sample-V4-nti-bin.stl");
    // The count follows the 80-byte header, and each triangle takes 50 bytes: two triangles make
    // 184 bytes, three make 234.
    EXPECT_EQ(Uint32At(binary, 80), c.written);
    EXPECT_EQ(binary.size(), 84 + 50 * c.written);

    const std::string vrml = ReadFile("scans_sample-V4-nti.wrl");
    // Matches only the -1 that ends a face line; a -1 standing for a corner is followed by a
    // comma.
    EXPECT_EQ(Count(vrml, ", -1\n"), c.written);
    EXPECT_EQ(Count(vrml, "9.000000"), c.written == 3 ? 1u : 0u);
  }
}

TEST_F(DumpTriangulationTest, EmptyTriangulationWithNullBaseName) {
  // Listed in the order of kFormats. In the binary entry, the 8 characters of "STL File" plus 76
  // zero bytes make 84: the 80-byte header and a triangle count of zero.
  const std::string expected[] = {
      "solid\nendsolid\n",
      std::string("STL File") + std::string(76, '\0'),
      std::string(kVrmlHead) + kVrmlBetween + kVrmlTail,
  };
  SurfaceTriangulation empty;
  for (int f = 0; f < 3; ++f) {
    const Format& format = kFormats[f];
    SCOPED_TRACE(format.emptyFile);
    MessageCapture messages;
    ASSERT_TRUE(messages.ok());
    EXPECT_TRUE(format.write(empty, nullptr));
    EXPECT_EQ(messages.text(), std::string(format.banner) + ")-\n");
    EXPECT_EQ(ReadFile(format.emptyFile), expected[f]);
  }
}

TEST_F(DumpTriangulationTest, OtherModesWriteNothingAndSucceed) {
  Sample sample;
  // Includes the values just outside the valid modes 0 to 2 on both sides.
  for (const int mode : {-1, 3, 4, 1000}) {
    SCOPED_TRACE(mode);
    MessageCapture messages;
    ASSERT_TRUE(messages.ok());
    EXPECT_TRUE(DumpTriangulation::Dump(sample.tri, kSampleBase, mode));
    EXPECT_EQ(messages.text(), "");
  }
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST(DumpTriangulationOutputName, ReplacesSlashesCutsAtFirstDotAndAppendsTheSuffix) {
  struct Case {
    const char* base;
    const char* suffix;
    const char* expected;
  };
  // The cut falls at the first dot of the whole path, even one in a directory name:
  // "/abs/path.x/y.z" becomes "_abs_path". A leading "./" therefore leaves an empty base, the same
  // as null or "". A null suffix adds nothing.
  const Case cases[] = {
      {"scans/part.01.xyz", "-asc.stl", "scans_part-V4-nti-asc.stl"},
      {"a/b.c", "-asc.stl", "a_b-V4-nti-asc.stl"},
      {"a/b.c", "-bin.stl", "a_b-V4-nti-bin.stl"},
      {"a/b.c", ".wrl", "a_b-V4-nti.wrl"},
      {"dir/sub/name", "-asc.stl", "dir_sub_name-V4-nti-asc.stl"},
      {"/abs/path.x/y.z", ".wrl", "_abs_path-V4-nti.wrl"},
      {"./pts.xyz", "-asc.stl", "-V4-nti-asc.stl"},
      {"./pts.xyz", "-bin.stl", "-V4-nti-bin.stl"},
      {"./pts.xyz", ".wrl", "-V4-nti.wrl"},
      {"trailing.", "-bin.stl", "trailing-V4-nti-bin.stl"},
      {"", "-asc.stl", "-V4-nti-asc.stl"},
      {nullptr, "-bin.stl", "-V4-nti-bin.stl"},
      {"plain", nullptr, "plain-V4-nti"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base != nullptr ? c.base : "(null)");
    EXPECT_EQ(DumpTriangulation::OutputName(c.base, c.suffix), c.expected);
  }
}

TEST(DumpTriangulationOutputName, VeryLongBaseNameIsKeptWhole) {
  // The second slash lies beyond the first dot, so it is cut off and only one underscore appears.
  // The expected length is 5000 + 1 + 3000 + 15 = 8016.
  const std::string base = std::string(5000, 'x') + "/" + std::string(3000, 'y') + ".ext/z.w";
  const std::string name = DumpTriangulation::OutputName(base.c_str(), "-bin.stl");
  EXPECT_EQ(name.size(), 5000u + 1u + 3000u + std::strlen("-V4-nti-bin.stl"));
  EXPECT_EQ(name, std::string(5000, 'x') + "_" + std::string(3000, 'y') + "-V4-nti-bin.stl");
}

TEST_F(DumpTriangulationTest, OutputNameThatIsADirectoryFailsToOpen) {
  Sample sample;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.sampleFile);
    // A directory already holding the output name makes opening it for writing fail, whatever the
    // user's permissions.
    ASSERT_TRUE(fs::create_directory(format.sampleFile));
    for (const bool throughDump : {false, true}) {
      MessageCapture messages;
      ASSERT_TRUE(messages.ok());
      const bool written = throughDump
                               ? DumpTriangulation::Dump(sample.tri, kSampleBase, format.mode)
                               : format.write(sample.tri, kSampleBase);
      EXPECT_FALSE(written);
      // The error text follows the banner directly, without the ")-" that ends a successful
      // message.
      EXPECT_EQ(messages.text(), std::string(format.banner) + "Error when opening the file " +
                                     format.sampleFile + "\n");
      EXPECT_TRUE(fs::is_directory(format.sampleFile));
    }
  }
}

TEST_F(DumpTriangulationTest, FailedWriteIsReported) {
  // The output name is a link to /dev/full: opening succeeds, every write
  // (at the latest the flush of the close) fails with "no space left".
  ASSERT_TRUE(fs::exists("/dev/full"));
  Sample sample;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.sampleFile);
    // The relative link name resolves inside the fixture's temporary directory, where the writer
    // will open it.
    fs::create_symlink("/dev/full", format.sampleFile);
    MessageCapture messages;
    ASSERT_TRUE(messages.ok());
    EXPECT_FALSE(format.write(sample.tri, kSampleBase));
    EXPECT_EQ(messages.text(), std::string(format.banner) + "Error when writing the file " +
                                   format.sampleFile + "\n");
  }
}

TEST_F(DumpTriangulationTest, NullCornerIsLeftOutOfStlAndWrittenAsMinusOneInVrml) {
  const float xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vertices<4> vertices(xyz);
  TetVertex* v = vertices.v;
  SurfaceTriangulation withNull;
  AddTriangle(withNull, &v[0], &v[1], &v[2]);
  // Added second, so it comes first in the list; the writers meet the incomplete triangle before
  // the complete one.
  AddTriangle(withNull, &v[3], nullptr, &v[0]);
  SurfaceTriangulation withoutNull;
  AddTriangle(withoutNull, &v[0], &v[1], &v[2]);

  ASSERT_TRUE(DumpTriangulation::DumpSTLAscii(withoutNull, "complete"));
  ASSERT_TRUE(DumpTriangulation::DumpSTLBinary(withoutNull, "complete"));
  ASSERT_TRUE(DumpTriangulation::DumpSTLAscii(withNull, "holed"));
  ASSERT_TRUE(DumpTriangulation::DumpSTLBinary(withNull, "holed"));
  ASSERT_TRUE(DumpTriangulation::DumpVRML(withNull, "holed"));

  const std::string ascii = ReadFile("holed-V4-nti-asc.stl");
  EXPECT_EQ(Count(ascii, "  facet\n"), 1u);
  // Whole files can be compared although the base names differ, because the name does not appear
  // in the contents.
  EXPECT_EQ(ascii, ReadFile("complete-V4-nti-asc.stl"));
  const std::string binary = ReadFile("holed-V4-nti-bin.stl");
  EXPECT_EQ(Uint32At(binary, 80), 1u);
  EXPECT_EQ(binary, ReadFile("complete-V4-nti-bin.stl"));

  // List order: (v3, null, v0), then (v0, v1, v2). Points are numbered as
  // first met: v3 0, v0 1, v1 2, v2 3; the null corner is no point.
  const std::string expectedVrml = std::string(kVrmlHead) +
                                   "      0.000000 0.000000 1.000000\n"
                                   ",     0.000000 0.000000 0.000000\n"
                                   ",     1.000000 0.000000 0.000000\n"
                                   ",     0.000000 1.000000 0.000000\n" +
                                   kVrmlBetween +
                                   "      0, -1, 1, -1\n"
                                   ",     1, 2, 3, -1\n" +
                                   kVrmlTail;
  EXPECT_EQ(ReadFile("holed-V4-nti.wrl"), expectedVrml);
}

TEST_F(DumpTriangulationTest, BinaryNormalIsTheUnitCrossProductAndNaNForZeroArea) {
  struct Case {
    float corners[3][3];
    float normal[3];  ///< NaN: every component must be NaN
  };
  const float nan = std::nanf("");
  // In the first case the edges (2,0,0) and (0,3,0) have the cross product (0,0,6), which scales
  // to (0,0,1); swapping two corners flips the sign. The fourth gives (0,-12,0), hence (0,-1,0).
  // Each nonzero product lies on one axis, so exact comparison works. The last has collinear
  // corners: its product is zero, and dividing by zero length gives NaN.
  const Case cases[] = {
      {{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {0, 0, 1}},
      {{{0, 0, 0}, {0, 3, 0}, {2, 0, 0}}, {0, 0, -1}},
      {{{1, 1, 1}, {1, 5, 1}, {1, 1, 4}}, {1, 0, 0}},
      {{{0, 0, 0}, {3, 0, 0}, {0, 0, 4}}, {0, -1, 0}},
      {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {nan, nan, nan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normal " << c.normal[0] << " " << c.normal[1] << " "
                                    << c.normal[2]);
    Vertices<3> vertices(c.corners);
    SurfaceTriangulation tri;
    AddTriangle(tri, &vertices.v[0], &vertices.v[1], &vertices.v[2]);
    ASSERT_TRUE(DumpTriangulation::DumpSTLBinary(tri, "normal"));
    const std::string bytes = ReadFile("normal-V4-nti-bin.stl");
    // 84 bytes of header and count plus one 50-byte triangle record.
    ASSERT_EQ(bytes.size(), 134u);
    for (int k = 0; k < 3; ++k) {
      const float n = FloatAt(bytes, 84 + 4 * static_cast<std::size_t>(k));
      // NaN compares unequal to everything, itself included, so it needs a test of its own.
      if (std::isnan(c.normal[k])) {
        EXPECT_TRUE(std::isnan(n)) << "component " << k << " is " << n;
      } else {
        EXPECT_EQ(n, c.normal[k]) << "component " << k;
      }
      for (int p = 0; p < 3; ++p) {
        // The corners follow the 12-byte normal, so they start at 96, with 12 bytes per corner and
        // 4 per coordinate. The last coordinate is at 96 + 24 + 8 = 128 and ends just before byte
        // 132.
        EXPECT_EQ(FloatAt(bytes, 96 + 12 * static_cast<std::size_t>(p) + 4 * static_cast<std::size_t>(k)),
                  c.corners[p][k]);
      }
    }
    // The record closes with two zero bytes, at offsets 132 and 133.
    EXPECT_EQ(bytes.substr(132), std::string(2, '\0'));
  }
}

}  // namespace
}  // namespace zormesh
