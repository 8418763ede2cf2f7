// The reconstruction analyzer's command-line run: ParseCommandLine with its
// texts on the standard error stream, runApplication with its output files,
// its log and its status.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frontend/log_file.h"
#include "platform/message_stream.h"
#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

namespace fs = std::filesystem;

using zormesh_test::analyseSurface;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::StderrCapture;

using Positions = std::vector<std::array<double, 3>>;

// The tests compare this text byte for byte with what the parser sends to the standard error
// stream, so a change of wording or of a line break in the help has to be made here too.
const std::string kUsage =
    "-f_name : the file to be processed\n"
    "-stl : dumps an ascii STL file\n"
    "-bin : dumps a binary STL file\n"
    "-vrml : dumps a VRML file\n"
    "-l_name : outputs messages in the `_name' logfile\n"
    "-h : This help\n"
    "-help : -\n";
// In the expected texts this line stands before the usage when no -f was given, even for -help
// alone. With -h or -help next to a -f the usage comes by itself.
const std::string kNoFile = "No file to be processed\n";
constexpr float kNaNValue = std::numeric_limits<float>::quiet_NaN();


/// A command line whose strings live as long as the object (the analyzer
/// keeps pointers into them until runApplication has returned).
class CommandLine {
 public:
  // Puts "zormesh" in front as argv[0], so the given arguments start at index 1: {"-stl"} becomes
  // argc 2 with "zormesh", "-stl" and a closing null. The pointers are taken after the insert
  // because inserting can move the strings, and a short string keeps its characters inside the
  // object itself.
  explicit CommandLine(std::vector<std::string> arguments) : strings_(std::move(arguments)) {
    strings_.insert(strings_.begin(), "zormesh");
    for (std::string& s : strings_) pointers_.push_back(&s[0]);
    // Ends the array with a null pointer, as main's argv does. argc() counts the strings and so
    // leaves it out.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a
// comparison with "" does not show that the file exists. Binary mode keeps the bytes as they are,
// which the size checks on the binary STL need.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search goes on one character after the last hit, so overlapping occurrences count too: "aa"
// is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Reads four bytes with the lowest first, whatever the byte order of the machine. The loop starts
// at the highest byte: 2C 01 00 00 gives 0, 0, 1, then 0x100 | 0x2C = 300. The cast to unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the upper bits, and at() throws
// when the text is too short.
uint32_t uint32At(const std::string& bytes, std::size_t offset) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + b));
  return v;
}

/// Points of a sphere of radius 2 about (1, -1, 0.5).
std::vector<std::array<float, 3>> spherePoints(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  // Three independent normal draws have no preferred direction, so dividing them by their length
  // spreads the points evenly over the sphere.
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<std::array<float, 3>> points;
  while (static_cast<int>(points.size()) < count) {
    const double x = g(rng), y = g(rng), z = g(rng);
    const double r = std::sqrt(x * x + y * y + z * z);
    // A draw too close to the origin has no reliable direction. It is dropped and drawn again, so
    // the result still has exactly `count` points.
    if (r < 1e-6) continue;
    // The unit direction is scaled by the radius 2 and moved to the centre: the draw (0, 0, 5) has
    // r = 5 and gives (1, -1, 2.5), the top of the sphere.
    points.push_back({static_cast<float>(1 + 2 * x / r), static_cast<float>(-1 + 2 * y / r),
                      static_cast<float>(0.5 + 2 * z / r)});
  }
  return points;
}

/// Writes a point file: count, box, then one point a line.
void writePointFile(const std::string& path, const std::vector<std::array<float, 3>>& points) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  // The box starts at the first point and grows from there, so the list needs at least one point;
  // at(0) throws on an empty one.
  std::array<float, 3> lo = points.at(0), hi = points.at(0);
  for (const auto& p : points) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  // Nine significant digits are enough to get the same float back from the text. The comparison of
  // a file run with an array run relies on this, because it expects identical triangles.
  std::fprintf(f, "%zu\n%.9g %.9g %.9g %.9g %.9g %.9g\n", points.size(), lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  for (const auto& p : points) std::fprintf(f, "%.9g %.9g %.9g\n", p[0], p[1], p[2]);
  ASSERT_EQ(std::fclose(f), 0);
}

/// Every test runs in a fresh temporary working directory, where the point
/// file data.xyz (300 points of a sphere) is written and the outputs land.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zormesh-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // From here on relative names such as "data.xyz" and "run.log" resolve inside the fresh
    // directory, so the tests can use bare file names.
    fs::current_path(directory_);
    points_ = spherePoints(300, 17);
    writePointFile("data.xyz", points_);
  }
  void TearDown() override {
    // Checked before the Close below, so that it sees the state the test itself left behind.
    EXPECT_EQ(zormesh::MessageStream, stderr) << "a log file was left open";
    zormesh::LogFile::Close();  // so that a failed test leaves no log to the next
    // The working directory is moved back before the temporary one is deleted. The error_code
    // overload below keeps a failed removal from throwing.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  /// The names in the working directory other than the point file.
  std::vector<std::string> outputs() const {
    // The names are collected before they are returned, so a caller may delete the files while
    // looping over the result. Directory iteration has no fixed order, hence the sort: expected
    // lists must be sorted as well.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(directory_)) {
      const std::string name = e.path().filename().string();
      if (name != "data.xyz") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Widens the points to double in file order, so that index i is the position of the point with
  // number i in data.xyz.
  Positions positions() const {
    Positions p;
    for (const auto& q : points_) p.push_back({q[0], q[1], q[2]});
    return p;
  }

  fs::path previous_;
  fs::path directory_;
  // The points of data.xyz in the order of its lines.
  std::vector<std::array<float, 3>> points_;
};

// ---------------------------------------------------------------------------
// ParseCommandLine: result and texts.

TEST_F(CommandLineTest, ParseCommandLineAnswersAndPrints) {
  struct Case {
    std::vector<std::string> arguments;
    int expected;
    std::string text;
  };
  // The result is 1 when the run may go ahead and 0 when it is refused. Having no output switch,
  // or a log that cannot be opened, prints a message but does not refuse the run. In the last case
  // both happen, and the log message comes first.
  const Case cases[] = {
      {{}, 0, kNoFile + kUsage},
      {{"-stl"}, 0, kNoFile + kUsage},
      {{"-stl", "-bin", "-vrml"}, 0, kNoFile + kUsage},
      {{"-fdata.xyz"}, 1, "No dump is asked !\n"},
      {{"-fdata.xyz", "-stl"}, 1, ""},
      {{"-bin", "-fdata.xyz"}, 1, ""},
      {{"-fdata.xyz", "-x", "-stl"}, 0, "Unrecognized command\n" + kUsage},
      {{"-h", "-fdata.xyz"}, 0, kUsage},
      {{"-fdata.xyz", "-stl", "-h"}, 0, kUsage},
      {{"-help"}, 0, kNoFile + kUsage},
      {{"-help", "-fdata.xyz", "-vrml"}, 0, kUsage},
      {{"-lrun.log"}, 0, kNoFile + kUsage},
      {{"-fdata.xyz", "-l", "-stl"}, 1, "-LogFile::Open- Error when opening the file \n"},
      {{"-fdata.xyz", "-l"}, 1, "-LogFile::Open- Error when opening the file \nNo dump is asked !\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += "'" + a + "' ";
    SCOPED_TRACE(trace);
    // Declared before the analyzer and so destroyed after it, which keeps the strings alive for as
    // long as the analyzer exists.
    CommandLine line(c.arguments);
    IFCmdlAnalyzerNoVisu analyzer;
    StderrCapture err;
    const int result = analyzer.ParseCommandLine(line.argc(), line.argv());
    const std::string text = err.text();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(text, c.text);
    // No log is open: messages go to the standard error stream.
    EXPECT_EQ(zormesh::MessageStream, stderr);
    // Parsing alone leaves the status at -1, whether the command line was accepted or refused.
    EXPECT_EQ(analyzer.GetRunStatus(), -1);
  }
  // "-lrun.log" without a point file opened nothing.
  EXPECT_TRUE(outputs().empty()) << outputs().front();
}

TEST_F(CommandLineTest, ParseCommandLineOpensTheLogOfARunThatGoesAhead) {
  CommandLine line({"-fdata.xyz", "-stl", "-lrun.log"});
  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
  EXPECT_NE(zormesh::MessageStream, stderr);
  EXPECT_TRUE(fs::exists("run.log"));
  // The run closes the log that parsing opened. Without this call TearDown would report a log left
  // open.
  analyzer.runApplication();
  EXPECT_EQ(zormesh::MessageStream, stderr);
}

/// Parses `arguments` and runs; returns the run status.
int parseAndRun(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
  CommandLine line(arguments);
  IFCmdlAnalyzerNoVisu analyzer;
  // One capture spans both parsing and the run, so `errors` receives the messages of the two
  // together.
  StderrCapture err;
  if (analyzer.ParseCommandLine(line.argc(), line.argv()) != 1) {
    ADD_FAILURE() << "the command line was refused: " << err.text();
    // Differs from the -1 before a run and from the 0, 1 and 2 the tests expect after one, so a
    // refused command line cannot pass for a run.
    return -2;
  }
  analyzer.runApplication();
  if (errors != nullptr) *errors = err.text();
  return analyzer.GetRunStatus();
}

TEST_F(CommandLineTest, OptionsNameTheFileAndTheOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> files;  ///< sorted
  };
  // Output names are built from the -f name without its extension: data.xyz gives
  // data-V4-nti-asc.stl, "stl" gives stl-V4-nti-bin.stl, and an empty name leaves the suffix
  // alone. In the empty case the status is 1, yet both requested files are still written.
  const Case cases[] = {
      {"the later -f names the file", {"-fmissing.xyz", "-stl", "-fdata.xyz"}, 0, {"data-V4-nti-asc.stl"}},
      {"-vrm is -vrml", {"-fdata.xyz", "-vrm"}, 0, {"data-V4-nti.wrl"}},
      {"-fstl names the file stl", {"-fstl", "-bin"}, 0, {"stl", "stl-V4-nti-bin.stl"}},
      {"-f alone names an empty file", {"-f", "-stl", "-vrml"}, 1, {"-V4-nti-asc.stl", "-V4-nti.wrl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole directory listing is compared below, so files of the previous case have to go
    // first.
    for (const std::string& name : outputs()) fs::remove(name);
    // The case is picked by its label: without "stl names" in it the copy is not made and the run
    // has no point file. It comes after the clean-up, which would delete the copy.
    if (std::string(c.name).find("stl names") != std::string::npos) fs::copy_file("data.xyz", "stl");
    EXPECT_EQ(parseAndRun(c.arguments), c.status);
    EXPECT_EQ(outputs(), c.files);
  }
}

// ---------------------------------------------------------------------------
// runApplication.

/// The triangle counts of the three output files of base name `base`.
struct OutputCounts {
  std::size_t ascii = 0;
  std::size_t binary = 0;
  // The size of the file in bytes, unlike the other fields.
  std::size_t binarySize = 0;
  std::size_t vrml = 0;
};

// Checks the frame of the ASCII and VRML files while counting, so a base name for which either was
// not written fails here. The binary file is only measured and its stored count read.
OutputCounts countOutputs(const std::string& base) {
  OutputCounts n;
  const std::string ascii = readFile(base + "-V4-nti-asc.stl");
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(ascii.rfind("solid\n", 0), 0u);
  // "endsolid\n" has 9 characters. A shorter text is compared whole, since the subtraction would
  // wrap around.
  EXPECT_EQ(ascii.size() >= 9 ? ascii.substr(ascii.size() - 9) : ascii, "endsolid\n");
  // The two leading spaces and the line end keep "endfacet" lines out of the count.
  n.ascii = countOf(ascii, "  facet\n");
  EXPECT_EQ(countOf(ascii, "      vertex "), 3 * n.ascii);
  const std::string binary = readFile(base + "-V4-nti-bin.stl");
  n.binarySize = binary.size();
  // A binary STL file has an 80-byte header followed by a four-byte triangle count, 84 bytes in
  // all. A shorter file leaves the count at 0.
  if (binary.size() >= 84) n.binary = uint32At(binary, 80);
  const std::string vrml = readFile(base + "-V4-nti.wrl");
  EXPECT_EQ(vrml.rfind("#VRML V1.0 ascii\n", 0), 0u);
  // In a VRML index list -1 ends a face, so these line ends count the triangles.
  n.vrml = countOf(vrml, ", -1\n");
  return n;
}

TEST_F(CommandLineTest, RunApplicationWritesTheFilesAndTheLogOfTheRun) {
  CommandLine line({"-fdata.xyz", "-stl", "-bin", "-vrml", "-lrun.log"});
  IFCmdlAnalyzerNoVisu analyzer;
  EXPECT_EQ(analyzer.GetRunStatus(), -1);
  // Starts before parsing and is read at the end of the test, so it covers the whole command-line
  // run.
  StderrCapture err;
  ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
  analyzer.runApplication();
  EXPECT_EQ(zormesh::MessageStream, stderr) << "the log is still the message stream";
  EXPECT_EQ(analyzer.GetRunStatus(), 0);

  EXPECT_EQ(outputs(), (std::vector<std::string>{"data-V4-nti-asc.stl", "data-V4-nti-bin.stl",
                                                 "data-V4-nti.wrl", "run.log"}));
  // The exact text also fixes the order of the work: loading, then the ASCII, binary and VRML
  // dumps.
  EXPECT_EQ(readFile("run.log"),
            "+++implicitFunc::loadFile (data.xyz...\n"
            "---implicitFunc::loadFile) \n\n"
            "\n+++IFCmdlAnalyzerNoVisu::allModel (\n"
            "-DumpTriangulation::DumpSTLAscii()-\n"
            "-DumpTriangulation::DumpSTLBinary()-\n"
            "-DumpTriangulation::DumpVRML()-\n"
            "---IFCmdlAnalyzerNoVisu::allModel) \n");

  // A start value that no result can have, so the checks below show that GetResult stored a count.
  int count = -7;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  ASSERT_GT(count, 0);
  const std::size_t triangles = static_cast<std::size_t>(count / 3);
  const OutputCounts n = countOutputs("data");
  EXPECT_EQ(n.ascii, triangles);
  EXPECT_EQ(n.binary, triangles);
  // Each triangle takes 50 bytes: twelve four-byte floats for the normal and three corners, and a
  // two-byte attribute. Four triangles make 84 + 200 = 284 bytes.
  EXPECT_EQ(n.binarySize, 84 + 50 * triangles);
  EXPECT_EQ(n.vrml, triangles);
  std::printf("[ command line ] data.xyz: %zu points, %zu triangles\n", points_.size(), triangles);

  // After a file run the corners are the points' numbers in the file.
  std::vector<std::array<int, 3>> corners;
  bool inRange = true;
  for (int c = 0; c < count; c += 3) {
    for (int k = 0; k < 3; ++k) inRange = inRange && indices[c + k] >= 0 && indices[c + k] < 300;
    corners.push_back({indices[c], indices[c + 1], indices[c + 2]});
  }
  // The array came from GetResult and is released by the caller with free; the corners were copied
  // out before.
  std::free(indices);
  EXPECT_TRUE(inRange);
  // The corners index the position list, so the surface is analysed only when all of them lie
  // within its 300 entries.
  if (inRange) {
    EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(corners, positions()), 1, 0));
  }

  // Nothing went to the standard error stream: the log had every message.
  EXPECT_EQ(err.text(), "");
}

// GetResult after a file run: corners are "the point's number in the file
// (0, 1, ...)", as the array interface keeps "its position i in the array"
// when it skips a point. A host reads the file's points in order; a skipped
// point must not shift the numbers of the points after it.
TEST_F(CommandLineTest, PointsKeepTheirNumberInTheFileAfterASkippedPoint) {
  // A point that cannot be inserted (not finite) is the second point of the
  // file: the points after it keep their own numbers.
  std::vector<std::array<float, 3>> points = points_;
  std::FILE* f = std::fopen("holes.xyz", "w");
  ASSERT_NE(f, nullptr);
  // The header counts the bad line too, 301 in all. The box is written by hand as centre plus and
  // minus radius: x from 1 - 2 to 1 + 2, y from -3 to 1, z from -1.5 to 2.5.
  std::fprintf(f, "%zu\n-1 -3 -1.5 3 1 2.5\n", points.size() + 1);
  std::fprintf(f, "%.9g %.9g %.9g\n", points[0][0], points[0][1], points[0][2]);
  std::fprintf(f, "nan 0 0\n");
  for (std::size_t i = 1; i < points.size(); ++i) std::fprintf(f, "%.9g %.9g %.9g\n", points[i][0], points[i][1], points[i][2]);
  ASSERT_EQ(std::fclose(f), 0);
  // Mirrors the file line by line. The placeholder at index 1 keeps the later entries aligned, so
  // points[i] for i of 1 or more sits at i + 1, the number its corners must carry.
  Positions positions;
  positions.push_back({points[0][0], points[0][1], points[0][2]});
  positions.push_back({0, 0, 0});  // the skipped line
  for (std::size_t i = 1; i < points.size(); ++i) positions.push_back({points[i][0], points[i][1], points[i][2]});

  CommandLine line({"-fholes.xyz", "-lholes.log"});
  IFCmdlAnalyzerNoVisu analyzer;
  {
    // Takes up the message that no dump is asked, since this command line names no output. The
    // triangles are read through GetResult instead.
    StderrCapture quiet;
    ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
  }
  analyzer.runApplication();
  EXPECT_EQ(analyzer.GetRunStatus(), 0);
  EXPECT_NE(readFile("holes.log").find("Warning: 1 points of the file holes.xyz skipped"), std::string::npos)
      << readFile("holes.log");
  int count = 0;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  ASSERT_GT(count, 0);
  std::vector<std::array<int, 3>> corners;
  int onSkippedLine = 0, outOfRange = 0;
  for (int c = 0; c < count; c += 3) {
    for (int k = 0; k < 3; ++k) {
      // Number 1 is the line with the nan, so no triangle may use it.
      onSkippedLine += indices[c + k] == 1 ? 1 : 0;
      outOfRange += indices[c + k] < 0 || indices[c + k] >= static_cast<int>(positions.size()) ? 1 : 0;
    }
    corners.push_back({indices[c], indices[c + 1], indices[c + 2]});
  }
  std::free(indices);
  EXPECT_EQ(onSkippedLine, 0) << "a corner names the line of the skipped point";
  // Has to stop the test here, because the analysis below looks the corners up in `positions`.
  ASSERT_EQ(outOfRange, 0);
  // Numbers shifted by the skipped line would pair the corners with the wrong positions, which the
  // range check alone would not show.
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(corners, positions), 1, 0));
}

TEST_F(CommandLineTest, InitClosesTheLogOfACommandLine) {
  CommandLine line({"-fdata.xyz", "-stl", "-lrun.log"});
  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
  ASSERT_NE(zormesh::MessageStream, stderr);
  // Init reports to the standard error stream: the log is closed first.
  std::vector<float> xyz;
  for (const auto& p : points_) xyz.insert(xyz.end(), p.begin(), p.end());
  // Adds one point that is not finite behind the 300 good ones: 903 floats, which the call below
  // passes as 301 points.
  xyz.insert(xyz.end(), {kNaNValue, 0, 0});
  float lo[3] = {-1, -3, -1.5f}, hi[3] = {3, 1, 2.5f};
  StderrCapture err;
  ASSERT_TRUE(analyzer.Init(xyz.data(), static_cast<int>(xyz.size() / 3), lo, hi));
  EXPECT_EQ(zormesh::MessageStream, stderr);
  EXPECT_NE(err.text().find("Warning: 1 points skipped"), std::string::npos) << err.text();
  // The log has no text in it, so the warning went to the standard error stream alone.
  EXPECT_EQ(readFile("run.log"), "");
}

TEST_F(CommandLineTest, FileRunAfterInitReplacesTheArrayResults) {
  // The points and the box of data.xyz.
  std::vector<float> xyz;
  for (const auto& p : points_) xyz.insert(xyz.end(), p.begin(), p.end());
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // Starts from coordinate k of the first point; the loop then steps by 3 and so stays on the
    // same coordinate. The box comes out as writePointFile computes it, which gives both runs the
    // same input.
    lo[k] = hi[k] = xyz[k];
    for (std::size_t i = k; i < xyz.size(); i += 3) {
      lo[k] = std::fmin(lo[k], xyz[i]);
      hi[k] = std::fmax(hi[k], xyz[i]);
    }
  }
  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_TRUE(analyzer.Init(xyz.data(), static_cast<int>(points_.size()), lo, hi));
  ASSERT_TRUE(analyzer.Run());
  int count = 0;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  // Copied now, because `count` and `indices` are reused for the result of the file run.
  const std::vector<int> fromArray(indices, indices + count);
  CommandLine line({"-fdata.xyz", "-stl"});
  {
    StderrCapture quiet;
    ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
    analyzer.runApplication();
  }
  EXPECT_EQ(analyzer.GetRunStatus(), 0);
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  std::vector<int> fromFile(indices, indices + count);
  std::free(indices);
  // The same points, numbered 0, 1, ... instead of 3 * i.
  for (int& v : fromFile) v *= 3;
  // Compares triangle by triangle and corner by corner, order included. File number 5 becomes 15,
  // the place in `xyz` where that point's x is stored.
  EXPECT_EQ(fromFile, fromArray);
}

TEST_F(CommandLineTest, PointFileThatCannotBeOpenedGivesStatusOneAndEmptyFiles) {
  CommandLine line({"-fmissing.xyz", "-stl", "-bin", "-vrml", "-lrun.log"});
  IFCmdlAnalyzerNoVisu analyzer;
  {
    StderrCapture quiet;
    // Parsing accepts a point file that does not exist; the failure shows only in the status of
    // the run.
    ASSERT_EQ(analyzer.ParseCommandLine(line.argc(), line.argv()), 1);
  }
  analyzer.runApplication();
  EXPECT_EQ(analyzer.GetRunStatus(), 1);
  // The loadFile lines of a normal run are absent, but the three dumps are still made.
  EXPECT_EQ(readFile("run.log"),
            "\n+++IFCmdlAnalyzerNoVisu::allModel (\n"
            "==> no triangle found!\n"
            "-DumpTriangulation::DumpSTLAscii()-\n"
            "-DumpTriangulation::DumpSTLBinary()-\n"
            "-DumpTriangulation::DumpVRML()-\n"
            "---IFCmdlAnalyzerNoVisu::allModel) \n");
  EXPECT_EQ(readFile("missing-V4-nti-asc.stl"), "solid\nendsolid\n");
  const std::string binary = readFile("missing-V4-nti-bin.stl");
  // Only the header and a count of zero, with no triangle records.
  ASSERT_EQ(binary.size(), 84u);
  EXPECT_EQ(uint32At(binary, 80), 0u);
  EXPECT_EQ(countOutputs("missing").vrml, 0u);
  int count = -7;
  int* indices = nullptr;
  EXPECT_TRUE(analyzer.GetResult(count, indices));
  EXPECT_EQ(count, 0);
  // An empty result still counts as success: the count is set to 0 and the pointer stays null.
  EXPECT_EQ(indices, nullptr);
}

TEST_F(CommandLineTest, OutputThatCannotBeWrittenGivesStatusTwo) {
  const char* outputNames[] = {"data-V4-nti-asc.stl", "data-V4-nti-bin.stl", "data-V4-nti.wrl"};
  for (const char* blocked : outputNames) {
    SCOPED_TRACE(blocked);
    // Clears the files of the previous round together with the directory that blocked one of them.
    for (const std::string& name : outputs()) fs::remove_all(name);
    // A directory under the output's name makes opening it for writing fail, even for a user whom
    // file permissions would not stop.
    ASSERT_TRUE(fs::create_directory(blocked));
    std::string errors;
    EXPECT_EQ(parseAndRun({"-fdata.xyz", "-stl", "-bin", "-vrml"}, &errors), 2);
    EXPECT_NE(errors.find(std::string("Error when opening the file ") + blocked + "\n"), std::string::npos)
        << errors;
    // The other two are written all the same.
    for (const char* name : outputNames) {
      // The blocked name must still be a directory and the others must not be. A missing file
      // would pass this check too, so existence is tested separately.
      EXPECT_EQ(fs::is_directory(name), name == blocked) << name;
      EXPECT_TRUE(fs::exists(name)) << name;
    }
  }
}

}  // namespace
