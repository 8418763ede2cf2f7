// The subcommands' command line.

#include "app/front_door.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "app/commands.h"
#include "app/exit_status.h"
#include "app/memory_budget.h"

#ifndef ZORMESH_VERSION
#error "ZORMESH_VERSION (the project's version) must be defined by the build"
#endif

namespace zormesh_app {

// Works on the text of the option, so a malformed size surfaces when a command calls this and not
// during parsing. Zero is refused along with unparsable text, as a limit of no bytes would leave
// no room for a run.
std::uint64_t memoryAvailable(const CommonOptions& options) {
  if (options.maxMemory.empty()) return physicalMemoryBytes();
  std::uint64_t bytes = 0;
  if (!parseByteSize(options.maxMemory, bytes) || bytes == 0) {
    throw CommandError(kExitUsage, "--max-memory: '" + options.maxMemory +
                                       "' is not a size (a positive number of bytes, or with K, M, G or T)");
  }
  return bytes;
}

namespace {

// CLI11 keeps references to the fields of `options` and fills them during parse(), so the struct
// must outlive the parsing.
void addCommonOptions(CLI::App& command, CommonOptions& options) {
  command.add_flag("-q,--quiet", options.quiet, "Print nothing but errors");
  command.add_option("--log", options.log, "Write the library's messages to FILE (otherwise they are dropped)")
      ->type_name("FILE");
  command
      .add_option("--max-memory", options.maxMemory,
                  "Refuse runs whose estimated memory exceeds SIZE (e.g. 512M, 8G) instead of the machine's "
                  "physical memory")
      ->type_name("SIZE");
}

}  // namespace

// Declares each subcommand bound to its own options struct, parses once, then runs the one command
// that was named. The structs are locals here because the parser writes into them and the run
// functions read them afterwards. Errors of the command line and errors of the run are caught in
// two separate blocks, and both end as an exit status.
int runFrontDoor(int argc, char** argv) {
  CLI::App app{"zormesh: surfaces, tetrahedralisations and interpolation from 3D points.\n"
               "The older form 'zormesh -f<points> [-stl] [-bin] [-vrml] [-l<log>]' still works (see zormesh -h).",
               "zormesh"};
  app.set_version_flag("--version", std::string("zormesh ") + ZORMESH_VERSION, "Print the version and exit");
  // Exactly one subcommand: a bare "zormesh" makes parse() throw instead of going on with nothing
  // to run.
  app.require_subcommand(1);
  // Subcommands inherit this when they are added, so it has to come first. An option a subcommand
  // does not know is then an error there and is not offered to the main program.
  app.fallthrough(false);

  ReconstructOptions reconstruct;
  CLI::App* reconstructCommand = app.add_subcommand(
      "reconstruct", "Reconstruct the surface of a point set (PLY, XYZ, OBJ, OFF or point file; - for standard input)");
  reconstructCommand->add_option("INPUT", reconstruct.input, "The points")->required();
  // Each further -o appends to the vector, so "-o a.ply -o b.stl" gives two outputs. Without -o it
  // stays empty, which stands for the default name.
  reconstructCommand
      ->add_option("-o,--output", reconstruct.outputs,
                   "The mesh to write, by extension: .ply, .obj, .off, .stl, .wrl (repeat for several; "
                   "default: INPUT's stem + -mesh.ply beside it)")
      ->type_name("OUTPUT")
      // One name per -o, so that "-o mesh.ply INPUT" leaves INPUT alone.
      ->allow_extra_args(false);
  // capture_default_str() takes the default shown in the help from the field's initialiser, so the
  // two cannot drift apart.
  reconstructCommand
      ->add_option("--normals", reconstruct.normals,
                   "auto: use the input's normals when it has some; estimate: always estimate them; given: "
                   "require the input's normals")
      ->check(CLI::IsMember({"auto", "estimate", "given"}))
      ->capture_default_str();
  reconstructCommand->add_option("--threads", reconstruct.threads, "Threads to use (0: one per hardware thread)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  reconstructCommand->add_option("--report", reconstruct.report, "Write the quality report as JSON to FILE (- for standard output)")
      ->type_name("FILE.json");
  reconstructCommand->add_flag("--ascii", reconstruct.ascii, "Write PLY and STL as text instead of binary");
  reconstructCommand->add_flag("--as-specified", reconstruct.asSpecified,
                               "The plain reconstruction: no robust mode (no outlier removal, no manifold repair, "
                               "no dropping of small pieces)");
  // Three cases reach the string: no option leaves it empty (no smoothing), a bare --denoise
  // stores the default_str "auto", and "--denoise 0.02" stores "0.02". default_str() does not
  // itself write to the field, so "auto" does not appear unasked. The check accepts either form; 0
  // and negative numbers fail both.
  reconstructCommand
      ->add_option("--denoise", reconstruct.denoise,
                   "Smooth the points before the reconstruction; SCALE is the noise's standard deviation in the "
                   "points' units (default: automatic)")
      ->type_name("[SCALE]")
      ->expected(0, 1)
      ->default_str("auto")
      ->check(CLI::IsMember({"auto"}) | CLI::PositiveNumber);
  reconstructCommand->add_flag("--keep-small", reconstruct.keepSmall,
                               "Keep the small pieces of surface the robust mode otherwise drops");
  reconstructCommand
      ->add_option("--html", reconstruct.html,
                   "Also write a page showing the mesh and its report, to open in a browser")
      ->type_name("PAGE.html");
  addCommonOptions(*reconstructCommand, reconstruct.common);

  DelaunayOptions delaunay;
  CLI::App* delaunayCommand =
      app.add_subcommand("delaunay", "Tetrahedralise a point set (Delaunay) and write the tetrahedra");
  delaunayCommand->add_option("INPUT", delaunay.input, "The points")->required();
  // The parser takes any name here; runDelaunay checks the extension.
  delaunayCommand
      ->add_option("-o,--output", delaunay.output,
                   "The tetrahedra: .vtu (VTK unstructured grid) or .tet (four 0-based point indices a line)")
      ->required()
      ->type_name("OUTPUT");
  // runDelaunay treats whatever is not "input" as sorted, so this check is what refuses a misspelt
  // order.
  delaunayCommand->add_option("--order", delaunay.order, "Insertion order: input or sorted (spatially sorted, faster)")
      ->check(CLI::IsMember({"input", "sorted"}))
      ->capture_default_str();
  delaunayCommand->add_flag("--ascii", delaunay.ascii, "Write the .vtu arrays as text instead of appended binary");
  addCommonOptions(*delaunayCommand, delaunay.common);

  InterpolateOptions interpolate;
  CLI::App* interpolateCommand = app.add_subcommand(
      "interpolate", "Natural-neighbour interpolation of values at sites, at query points, written as CSV");
  interpolateCommand->add_option("SITES", interpolate.sites, "Text file of 'x y z value' lines")->required();
  interpolateCommand->add_option("QUERIES", interpolate.queries, "Text file of 'x y z' lines")->required();
  interpolateCommand
      ->add_option("-o,--output", interpolate.output,
                   "CSV file of x,y,z,value,code lines (code 0: interpolated; 2: outside the sites' range)")
      ->required()
      ->type_name("OUT.csv");
  addCommonOptions(*interpolateCommand, interpolate.common);

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand("info", "Print the quality report of a mesh file (PLY, OBJ, OFF, STL)");
  infoCommand->add_option("MESH", info.mesh, "The mesh")->required();
  infoCommand->add_option("--report", info.report, "Also write the report as JSON to FILE (- for standard output)")
      ->type_name("FILE.json");

  ViewOptions view;
  CLI::App* viewCommand = app.add_subcommand(
      "view", "Write one self-contained HTML page that shows a mesh file (PLY, OBJ, OFF, STL) and its quality "
              "report in a browser, with no server and no network");
  viewCommand->add_option("MESH", view.mesh, "The mesh")->required();
  viewCommand->add_option("-o,--output", view.output, "The page (default: MESH's stem + .html beside it)")
      ->type_name("PAGE.html");
  // Declared by hand because ViewOptions has no CommonOptions to pass to addCommonOptions.
  viewCommand->add_flag("-q,--quiet", view.quiet, "Print nothing but errors");

  const CLI::App* commands[] = {reconstructCommand, delaunayCommand, interpolateCommand, infoCommand, viewCommand};
  // Looks at the first word ahead of the parser, so that "zormesh recon scan.ply" is answered with
  // the name of the unknown command. Words that begin with '-', such as --help, are left to
  // parse().
  if (argc >= 2 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* command : commands) known = known || command->get_name() == argv[1];
    if (!known) {
      std::fprintf(stderr, "zormesh: unknown command '%s' (see zormesh --help)\n", argv[1]);
      return kExitUsage;
    }
  }
  // The order of the handlers matters: CLI::Success derives from CLI::ParseError, so the other way
  // round --help and --version would be reported as errors with the usage status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    // --help and --version: printed on the standard output, status 0.
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    // Points to the help of the subcommand that was reached: "zormesh delaunay scan.xyz", which
    // lacks the required -o, refers to "zormesh delaunay --help".
    std::string help = "zormesh --help";
    for (const CLI::App* command : commands) {
      if (command->parsed()) help = "zormesh " + command->get_name() + " --help";
    }
    std::fprintf(stderr, "zormesh: %s (see %s)\n", error.what(), help.c_str());
    // Returned in place of app.exit(error), which would give CLI11's own error codes instead of an
    // ExitStatus.
    return kExitUsage;
  }

  // An App converts to true once it has been parsed, and only one subcommand can have been, so the
  // order of these tests does not matter.
  try {
    if (*reconstructCommand) return runReconstruct(reconstruct);
    if (*delaunayCommand) return runDelaunay(delaunay);
    if (*interpolateCommand) return runInterpolate(interpolate);
    if (*infoCommand) return runInfo(info);
    if (*viewCommand) return runView(view);
  } catch (const CommandError& error) {
    // The command's locals are already destroyed here, including any Divert, so descriptor 2 is
    // back in place and the line reaches the user and not the log. An interrupted run also arrives
    // this way, with status 130.
    std::fprintf(stderr, "zormesh: %s\n", error.what());
    return error.status;
  } catch (const std::bad_alloc&) {
    // Catches allocation failures that a command did not turn into a CommandError itself, for
    // instance while runInterpolate builds its CSV text. The message is a fixed string, so that
    // printing it needs no string to be built.
    std::fprintf(stderr, "zormesh: out of memory\n");
    return kExitOutOfMemory;
  }
  // Reached only if no subcommand counts as parsed, which require_subcommand(1) already refuses
  // above; it gives the function a return value on this path too.
  std::fprintf(stderr, "zormesh: no command given (see zormesh --help)\n");
  return kExitUsage;
}

}  // namespace zormesh_app
