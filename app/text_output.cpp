// Atomic text files.

#include "app/text_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/exit_status.h"

namespace zormesh_app {

void writeTextFile(const std::string& path, const std::string& text, const std::string& what) {
  if (path == "-") {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
      throw CommandError(kExitInputOutput, "standard output: cannot write " + what);
    }
    return;
  }
  // A temporary name in the target's directory keeps the rename on one file
  // system, where it replaces the target in one step.
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  const auto fail = [&](int error) {
    std::remove(temporary.c_str());
    return CommandError(kExitInputOutput, path + ": cannot write " + what + ": " + std::strerror(error));
  };
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw fail(errno);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written || error != 0) throw fail(error != 0 ? error : EIO);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw fail(errno);
}

}  // namespace zormesh_app
