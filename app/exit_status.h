// The exit statuses of the program's subcommands and the error that carries
// one up to main.
#pragma once

#include <stdexcept>
#include <string>

namespace zormesh_app {

/// What the process returns.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitInputOutput = 1,  ///< a file could not be read or written, or its contents are unusable
  kExitUsage = 2,        ///< the command line was refused
  kExitOutOfMemory = 3,  ///< the run would not fit, or did not fit, in memory
  /// The user interrupted the run (Ctrl-C): the shell's status for a
  /// process that SIGINT ended.
  kExitInterrupted = 130,
};

/// A failure that ends a subcommand: what() is the one-line message (without
/// the "zormesh: " prefix and without a line end), status the exit status.
class CommandError : public std::runtime_error {
 public:
  CommandError(ExitStatus status, const std::string& message) : std::runtime_error(message), status(status) {}
  ExitStatus status;
};

}  // namespace zormesh_app
