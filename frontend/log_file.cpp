// Redirection of the message stream to a log file and back.

#include "frontend/log_file.h"

#include <cstdio>

#include "platform/message_stream.h"

namespace zormesh {

namespace {

/// The log file this layer opened and owns, or null.
std::FILE* openedLog = nullptr;

}  // namespace

void LogFile::Open(const char* path) {
  Close();
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    PrintTo(stderr, "-LogFile::Open- Error when opening the file %s\n", path);
    MessageStream = stderr;
    return;
  }
  openedLog = file;
  MessageStream = file;
}

void LogFile::Close() {
  if (MessageStream == stderr) return;
  // Only the file opened here is closed; a stream someone else set is only
  // let go (closing it would pull it from under its owner).
  if (MessageStream == openedLog) std::fclose(openedLog);
  openedLog = nullptr;
  MessageStream = stderr;
}

}  // namespace zormesh
