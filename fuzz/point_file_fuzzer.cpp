// Fuzz target of the file-driven run: a point file written from the input,
// read through ParseCommandLine ("-f<file>" and output flags the input
// chooses) and runApplication, and the files it writes read back.
//
// The input's first byte picks the flags and whether the file is the rest of
// the input as it is (any text, for the reader) or numbers decoded from it
// (a count, a box and points, printed in full precision, for the geometry).
// Checked: the command line is accepted or refused as documented; the run
// status is 0 or 1 (the files are written into a fresh directory); every
// requested file is there and parses: the ASCII STL's facets have three
// vertices of three numbers each, the binary STL is 84 bytes plus 50 per
// triangle it announces, both STL files hold the same number of triangles,
// the VRML faces name points it lists; GetResult names points of the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

using zormesh_fuzz::FuzzInput;

// The analyzer adds 734 shell points; a small file keeps a run short.
constexpr std::size_t kMaxFileBytes = 1200;
constexpr int kMaxPoints = 32;

/// The directory the runs write into, made once per process (libFuzzer's
/// parallel jobs are separate processes, each with its own) and removed with
/// what the runs left in it when the process ends.
struct WorkDirectory {
  std::string path;
  WorkDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zormesh-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    ZORMESH_FUZZ_CHECK(mkdtemp(name.data()) != nullptr, "cannot make a directory from %s", pattern.c_str());
    path = name.data();
  }
  ~WorkDirectory() {
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          std::remove((path + "/" + entry->d_name).c_str());
        }
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
};

const std::string& workDirectory() {
  static const WorkDirectory directory;
  return directory.path;
}

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

/// The number of points a reader of the documented layout finds in the file.
int pointsInFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  int announced = 0, n = 0;
  float b[6], p[3];
  if (std::fscanf(file, "%d", &announced) == 1 &&
      std::fscanf(file, "%f %f %f %f %f %f", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
    while (std::fscanf(file, "%f %f %f", &p[0], &p[1], &p[2]) == 3) ++n;
  }
  std::fclose(file);
  return n;
}

/// The facets of an ASCII STL file of the writer's layout; -1 when it does
/// not parse.
int asciiStlFacets(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "solid") return -1;
  int facets = 0;
  while (in >> word) {
    if (word == "endsolid") return in >> word ? -1 : facets;
    if (word != "facet") return -1;
    if (!(in >> word) || word != "outer" || !(in >> word) || word != "loop") return -1;
    for (int c = 0; c < 3; ++c) {
      double x, y, z;
      if (!(in >> word) || word != "vertex" || !(in >> x >> y >> z)) return -1;
    }
    if (!(in >> word) || word != "endloop" || !(in >> word) || word != "endfacet") return -1;
    ++facets;
  }
  return -1;  // no endsolid
}

/// The faces of a VRML file of the writer's layout, every index checked
/// against the points listed before; -1 when it does not parse.
int vrmlFaces(const std::string& text) {
  const std::size_t points = text.find("point [");
  const std::size_t faces = text.find("coordIndex [");
  if (text.rfind("#VRML V1.0 ascii\n", 0) != 0 || points == std::string::npos || faces == std::string::npos ||
      faces < points)
    return -1;
  std::string block = text.substr(points + 7, text.find(']', points) - points - 7);
  for (char& c : block) c = c == ',' ? ' ' : c;
  std::istringstream p(block);
  double x;
  int numbers = 0;
  while (p >> x) ++numbers;
  if (!p.eof() || numbers % 3 != 0) return -1;
  const std::size_t faceEnd = text.find(']', faces);
  if (faceEnd == std::string::npos) return -1;
  std::string list = text.substr(faces + 12, faceEnd - faces - 12);
  for (char& c : list) c = c == ',' ? ' ' : c;
  std::istringstream f(list);
  int index, corners = 0, count = 0;
  while (f >> index) {
    if (index == -1) {
      if (corners != 3) return -1;
      corners = 0;
      ++count;
    } else {
      if (index < -1 || index >= numbers / 3 || ++corners > 3) return -1;
    }
  }
  return f.eof() && corners == 0 ? count : -1;
}

/// The point file's text: the input as it is, or numbers decoded from it.
std::string fileText(FuzzInput& in, const uint8_t* rest, std::size_t restSize, bool decoded) {
  if (!decoded) return std::string(reinterpret_cast<const char*>(rest), std::min(restSize, kMaxFileBytes));
  zormesh_fuzz::DecodedCloud cloud = zormesh_fuzz::decodeCloud(in, kMaxPoints);
  std::string text;
  char number[64];
  std::snprintf(number, sizeof number, "%d\n", cloud.count());
  text += number;
  for (int k = 0; k < 3; ++k) {
    std::snprintf(number, sizeof number, "%.9g ", static_cast<double>(cloud.lo[k]));
    text += number;
  }
  for (int k = 0; k < 3; ++k) {
    std::snprintf(number, sizeof number, "%.9g ", static_cast<double>(cloud.hi[k]));
    text += number;
  }
  text += '\n';
  for (std::size_t i = 0; i < cloud.xyz.size(); ++i) {
    std::snprintf(number, sizeof number, i % 3 == 2 ? "%.9g\n" : "%.9g ", static_cast<double>(cloud.xyz[i]));
    text += number;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  const bool decoded = (flags & 0x40) != 0;
  const std::string dir = workDirectory();
  const std::string pointFile = dir + "/points.xyz";
  const std::string logFile = dir + "/run.log";
  // The output names come from the point file's name, '/' turned into '_',
  // written into the current directory, which is the work directory while
  // the run lasts.
  std::string base = pointFile.substr(0, pointFile.find('.'));
  for (char& c : base) c = c == '/' ? '_' : c;
  const std::string outputs[3] = {dir + "/" + base + "-V4-nti-asc.stl", dir + "/" + base + "-V4-nti-bin.stl",
                                  dir + "/" + base + "-V4-nti.wrl"};
  for (const std::string& path : outputs) std::remove(path.c_str());
  std::remove(logFile.c_str());

  const std::string text = fileText(in, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, decoded);
  {
    std::ofstream file(pointFile, std::ios::binary | std::ios::trunc);
    file << text;
  }

  std::vector<std::string> arguments = {"zormesh", "-f" + pointFile};
  const bool wanted[3] = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
  if (wanted[0]) arguments.push_back("-stl");
  if (wanted[1]) arguments.push_back("-bin");
  if (wanted[2]) arguments.push_back("-vrml");
  if ((flags & 8) != 0) arguments.push_back("-l" + logFile);
  const bool refused = (flags & 0x30) != 0;
  if ((flags & 0x10) != 0) arguments.push_back("-x");
  if ((flags & 0x20) != 0) arguments.push_back("-h");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  IFCmdlAnalyzerNoVisu analyzer;
  ZORMESH_FUZZ_CHECK(analyzer.GetRunStatus() == -1, "run status %d before any run", analyzer.GetRunStatus());
  const char accepted = analyzer.ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
  ZORMESH_FUZZ_CHECK(accepted == (refused ? 0 : 1), "ParseCommandLine answered %d", accepted);
  if (!accepted) return 0;

  const int cwd = open(".", O_RDONLY | O_DIRECTORY);
  ZORMESH_FUZZ_CHECK(cwd >= 0 && chdir(dir.c_str()) == 0, "cannot enter %s", dir.c_str());
  analyzer.runApplication();
  ZORMESH_FUZZ_CHECK(fchdir(cwd) == 0, "cannot return to the first directory");
  close(cwd);

  const int status = analyzer.GetRunStatus();
  ZORMESH_FUZZ_CHECK(status == 0 || status == 1, "run status %d", status);
  if ((flags & 8) != 0) {
    std::string log;
    ZORMESH_FUZZ_CHECK(readWhole(logFile, log) && !log.empty(), "the log file is missing or empty");
  }
  if (status != 0) return 0;

  int triangles = -1;
  std::string content;
  if (wanted[0]) {
    ZORMESH_FUZZ_CHECK(readWhole(outputs[0], content), "the ASCII STL file is missing");
    triangles = asciiStlFacets(content);
    ZORMESH_FUZZ_CHECK(triangles >= 0, "the ASCII STL file does not parse");
  }
  if (wanted[1]) {
    ZORMESH_FUZZ_CHECK(readWhole(outputs[1], content) && content.size() >= 84, "the binary STL file is missing");
    uint32_t announced;
    std::memcpy(&announced, content.data() + 80, 4);
    ZORMESH_FUZZ_CHECK(content.size() == 84 + 50 * static_cast<std::size_t>(announced),
                       "a binary STL of %zu bytes announces %u triangles", content.size(), announced);
    if (triangles >= 0) {
      ZORMESH_FUZZ_CHECK(static_cast<int>(announced) == triangles, "%d ASCII triangles, %u binary", triangles,
                         announced);
    }
    triangles = static_cast<int>(announced);
  }
  if (wanted[2]) {
    ZORMESH_FUZZ_CHECK(readWhole(outputs[2], content), "the VRML file is missing");
    const int faces = vrmlFaces(content);
    ZORMESH_FUZZ_CHECK(faces >= 0 && faces >= triangles, "the VRML file has %d faces, the STL %d", faces,
                       triangles);
  }
  for (int k = 0; k < 3; ++k) {
    if (!wanted[k]) ZORMESH_FUZZ_CHECK(access(outputs[k].c_str(), F_OK) != 0, "file %d written unasked", k);
  }

  int count = -7;
  int* indices = nullptr;
  ZORMESH_FUZZ_CHECK(analyzer.GetResult(count, indices), "GetResult failed after a file run");
  ZORMESH_FUZZ_CHECK(count >= 0 && count % 3 == 0, "GetResult count %d", count);
  const int points = pointsInFile(pointFile);
  for (int c = 0; c < count; ++c) {
    ZORMESH_FUZZ_CHECK(indices[c] >= 0 && indices[c] < points, "corner %d names point %d of %d", c, indices[c],
                       points);
  }
  if (triangles >= 0) ZORMESH_FUZZ_CHECK(count / 3 == triangles, "GetResult %d triangles, the files %d", count / 3,
                                         triangles);
  std::free(indices);
  return 0;
}
