// zormesh: surfaces, tetrahedralisations and interpolation from 3D points,
// on the command line.
//
//   zormesh reconstruct scan.ply -o scan-mesh.ply --report scan.json
//   zormesh delaunay scan.xyz -o scan.vtu
//   zormesh interpolate sites.txt queries.txt -o values.csv
//   zormesh info scan-mesh.ply
//   zormesh -fscan.pts -stl -bin -vrml -lrun.log      (the first form)
//
// A host program of the library: it sees only the exported headers, and
// the readers and writers of io/.
//
// The first form is kept exactly as it always behaved: a first argument
// that begins with '-' (and no argument at all) goes to the library's own
// command-line run. The only exceptions are "--help" and "--version" given
// alone, which the first form refused, and which now describe the
// subcommands and print the version.

#include <cstring>

#include "app/front_door.h"
#include "app/legacy_command_line.h"

int main(int argc, char** argv) {
  const bool alone = argc == 2;
  const bool newHelp = alone && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0);
  if (argc < 2 || (argv[1][0] == '-' && !newHelp)) return zormesh_app::runLegacyCommandLine(argc, argv);
  return zormesh_app::runFrontDoor(argc, argv);
}
