// Where the library's own message lines go while the program calls it.
//
// The library prints its banners and warnings to its message stream, which
// is the C standard error stream (the reconstruction's Init points it back
// there whatever was set before), so the program cannot hand it another
// stream. Instead it moves file descriptor 2 itself while a library call
// runs: onto the log file the user asked for, or onto /dev/null. The
// program's own progress and error lines go to a duplicate of the original
// descriptor 2, which the moves do not touch.
#pragma once

#include <cstdio>
#include <string>

namespace zormesh_app {

/// The program's error stream and the sink of the library's messages, for
/// the life of one subcommand. Only one may exist at a time (it moves the
/// process's descriptor 2).
class LibraryMessages {
 public:
  /// Saves a duplicate of descriptor 2 as the program's own stream, and
  /// opens the sink: `logPath` (created or truncated) when not empty,
  /// /dev/null otherwise.
  /// @throws CommandError (input/output status) when the log file cannot be
  ///         opened
  explicit LibraryMessages(const std::string& logPath);
  /// Puts descriptor 2 back and closes the sink and the duplicate.
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  /// The program's own error stream (the original standard error).
  std::FILE* user() const { return user_; }

  /// While a Divert lives, whatever is written to descriptor 2 (the
  /// library's message stream) goes to the sink.
  class Divert {
   public:
    explicit Divert(LibraryMessages& messages);
    ~Divert();
    Divert(const Divert&) = delete;
    Divert& operator=(const Divert&) = delete;

   private:
    LibraryMessages& messages_;
  };

 private:
  int savedFd_ = -1;
  int sinkFd_ = -1;
  std::FILE* user_ = nullptr;
};

}  // namespace zormesh_app
