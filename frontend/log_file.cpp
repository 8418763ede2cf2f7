// Redirection of the message stream to a log file and back.

#include "frontend/log_file.h"

#include <cstdio>

#include "frontend/message_stream.h"

namespace zormesh {

void LogFile::Open(const char* path) {
  Close();
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    PrintTo(stderr, "-LogFile::Open- Error when opening the file %s\n", path);
    MessageStream = stderr;
    return;
  }
  MessageStream = file;
}

void LogFile::Close() {
  if (MessageStream == stderr) return;
  std::fclose(MessageStream);
  MessageStream = stderr;
}

}  // namespace zormesh
