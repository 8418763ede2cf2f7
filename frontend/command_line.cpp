// The reconstruction analyzer's file-driven run: the command line, the
// reconstruction of a point file and the dumps.

#include <cstdio>
#include <cstring>

#include "frontend/dump_triangulation.h"
#include "frontend/log_file.h"
#include "platform/message_stream.h"
#include "implicit/implicit_function.h"
#include "surface/surface_mesher.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace zormesh {

/// The point file of the command-line run: points into the caller's
/// argument strings, just after the "-f" prefix. Null at load.
const char* inputFileName = nullptr;

}  // namespace zormesh

using zormesh::inputFileName;
using zormesh::PrintTo;

namespace {

/// Whether `argument` begins with the first `length` characters of `option`.
bool matches(const char* argument, const char* option, std::size_t length) {
  // strncmp stops at a terminator, so an argument shorter than the option never matches and is not
  // read past its end.
  return std::strncmp(argument, option, length) == 0;
}

void printUsage() {
  PrintTo(stderr, "-f_name : the file to be processed\n");
  PrintTo(stderr, "-stl : dumps an ascii STL file\n");
  PrintTo(stderr, "-bin : dumps a binary STL file\n");
  PrintTo(stderr, "-vrml : dumps a VRML file\n");
  PrintTo(stderr, "-l_name : outputs messages in the `_name' logfile\n");
  PrintTo(stderr, "-h : This help\n");
  PrintTo(stderr, "-help : -\n");
}

}  // namespace

// Options match by prefix, so "-help" counts as "-h". Values are gathered in locals and reach the
// members and inputFileName only when the whole line is accepted, so a return of 0 leaves the
// earlier settings as they were.
char IFCmdlAnalyzerNoVisu::ParseCommandLine(int argc, char* const* argv) {
  const char* fileName = nullptr;
  const char* logName = nullptr;
  bool help = false, ascii = false, binary = false, vrml = false;
  bool refused = argc <= 1 || argv == nullptr;
  for (int k = 1; !refused && k < argc; ++k) {
    const char* argument = argv[k];
    if (argument == nullptr) {
      PrintTo(stderr, "Unrecognized command\n");
      refused = true;
    } else if (matches(argument, "-f", 2)) {
      // The name is attached to the option: "-fscan.xyz" gives "scan.xyz". Nothing is copied, so
      // argv must stay alive until allModel has finished with the name; if the option is repeated,
      // the last one wins.
      fileName = argument + 2;
    } else if (matches(argument, "-stl", 4)) {
      ascii = true;
    } else if (matches(argument, "-bin", 4)) {
      binary = true;
    } else if (matches(argument, "-vrml", 4)) {
      vrml = true;
    } else if (matches(argument, "-l", 2)) {
      logName = argument + 2;
    } else if (matches(argument, "-h", 2)) {
      help = true;
    } else {
      PrintTo(stderr, "Unrecognized command\n");
      refused = true;
    }
  }
  if (!refused && !help && fileName != nullptr) {
    // Opened only once the line is accepted, so a refused command or a help request does not
    // truncate an existing log.
    if (logName != nullptr) zormesh::LogFile::Open(logName);
    inputFileName = fileName;
    dumpAsciiStl = ascii ? 1 : 0;
    dumpBinaryStl = binary ? 1 : 0;
    dumpVrml = vrml ? 1 : 0;
    if (!ascii && !binary && !vrml) PrintTo(stderr, "No dump is asked !\n");
    return 1;
  }
  if (fileName == nullptr) PrintTo(stderr, "No file to be processed\n");
  printUsage();
  return 0;
}

void IFCmdlAnalyzerNoVisu::allModel() {
  release();
  // Set before the work so that an exception leaves a failure status, not the result of an earlier
  // run.
  runStatus = 1;
  func = new zormesh::implicitFunc(inputFileName);
  func->compute();
  PrintTo(zormesh::MessageStream, "\n+++IFCmdlAnalyzerNoVisu::allModel (\n");
  mesher = new zormesh::SurfaceMesher(func, nullptr);
  mesher->run(false);
  bool written = true;
  // Dump stands left of &&, so a failed dump does not keep later ones from being tried, while
  // written stays false from then on.
  if (dumpAsciiStl == 1) written = zormesh::DumpTriangulation::Dump(mesher->triangulation, inputFileName, 0) && written;
  if (dumpBinaryStl == 1) written = zormesh::DumpTriangulation::Dump(mesher->triangulation, inputFileName, 1) && written;
  if (dumpVrml == 1) written = zormesh::DumpTriangulation::Dump(mesher->triangulation, inputFileName, 2) && written;
  PrintTo(zormesh::MessageStream, "---IFCmdlAnalyzerNoVisu::allModel) \n");
  // A null mesh takes precedence and gives 1; otherwise the status is 0 when no requested dump
  // failed and 2 when one did.
  runStatus = func->mesh == nullptr ? 1 : written ? 0 : 2;
}

// The log is closed last because allModel still writes its messages to it.
void IFCmdlAnalyzerNoVisu::runApplication() {
  allModel();
  zormesh::LogFile::Close();
}

int IFCmdlAnalyzerNoVisu::GetRunStatus() const { return runStatus; }
