// Atomic text files.

#include "app/text_output.h"

#include <cstdio>

#include "app/exit_status.h"
#include "io/atomic_output.h"
#include "io/io_error.h"

namespace zormesh_app {

// Sends the whole text to standard output or through an AtomicOutput, where commit comes last, so
// a write that throws never reaches it.
void writeTextFile(const std::string& path, const std::string& text, const std::string& what) {
  if (path == "-") {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // A full disk may show only when the buffer is flushed, so both results count.
    if (std::fflush(stdout) != 0 || !written) {
      throw CommandError(kExitInputOutput, "standard output: cannot write " + what);
    }
    return;
  }
  try {
    zormesh::io::AtomicOutput file(path);
    file.write(text);
    file.commit();
  } catch (const zormesh::io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  }
}

}  // namespace zormesh_app
