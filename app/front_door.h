// The program's subcommands, parsed with CLI11.
#pragma once

namespace zormesh_app {

/// Parses `zormesh COMMAND ...`, `zormesh --help` or `zormesh --version`
/// and runs the command. Help and version go to the standard output;
/// every failure is one line "zormesh: <message>" on the standard error
/// stream.
///
/// @return the exit status (ExitStatus): 0 success, 1 input or output
///         problem, 2 usage, 3 out of memory
int runFrontDoor(int argc, char** argv);

}  // namespace zormesh_app
