// The program's first command line: options that begin with '-', handed to
// the library's own command-line run.
#pragma once

namespace zormesh_app {

/// Runs `zormesh -f<file> [-stl] [-bin] [-vrml] [-l<log>] [-h]` through
/// IFCmdlAnalyzerNoVisu::ParseCommandLine and runApplication, prints the
/// triangle count and whether the surface is closed on the standard output.
///
/// @pre argv[0 .. argc-1] are valid strings that live until the call returns
/// @return the exit status: 0 success, 1 the point file could not be read, a
///         requested file could not be written or memory ran out, 2 the
///         command line was refused (the usage has been printed)
int runLegacyCommandLine(int argc, char** argv);

}  // namespace zormesh_app
