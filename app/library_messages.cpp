// Moving descriptor 2 around the library's calls.

#include "app/library_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/exit_status.h"

namespace zormesh_app {

LibraryMessages::LibraryMessages(const std::string& logPath) {
  std::fflush(stderr);
  savedFd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (savedFd_ >= 0) user_ = fdopen(savedFd_, "w");
  if (user_ == nullptr) {
    // Without a duplicate (descriptor 2 closed, or no descriptor left) the
    // program writes to stderr itself and the library is not diverted.
    if (savedFd_ >= 0) close(savedFd_);
    savedFd_ = -1;
    user_ = stderr;
  } else {
    // Unbuffered like stderr, so that the program's lines and the progress
    // line appear at once and in order.
    std::setvbuf(user_, nullptr, _IONBF, 0);
  }
  const char* sink = logPath.empty() ? "/dev/null" : logPath.c_str();
  sinkFd_ = open(sink, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (sinkFd_ < 0 && !logPath.empty()) {
    const int error = errno;
    if (user_ != stderr) std::fclose(user_);
    user_ = nullptr;
    throw CommandError(kExitInputOutput, logPath + ": cannot open the log file: " + std::strerror(error));
  }
}

LibraryMessages::~LibraryMessages() {
  if (sinkFd_ >= 0) close(sinkFd_);
  if (user_ != nullptr && user_ != stderr) std::fclose(user_);
}

LibraryMessages::Divert::Divert(LibraryMessages& messages) : messages_(messages) {
  if (messages_.savedFd_ < 0 || messages_.sinkFd_ < 0) return;
  std::fflush(stderr);
  dup2(messages_.sinkFd_, 2);
}

LibraryMessages::Divert::~Divert() {
  if (messages_.savedFd_ < 0 || messages_.sinkFd_ < 0) return;
  std::fflush(stderr);
  dup2(messages_.savedFd_, 2);
}

}  // namespace zormesh_app
