// Capture of the library's message stream in a test.
#pragma once

#include <cstdio>
#include <string>

namespace zormesh_test {

/// While alive, points zormesh::MessageStream at an in-memory stream; text()
/// returns everything written so far. The previous stream is restored on
/// destruction.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  /// Everything written to the message stream since construction (or since
  /// the last clear()).
  std::string text();
  /// Forgets what was captured so far.
  void clear();

 private:
  std::FILE* previous_;
  std::FILE* stream_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t start_ = 0;
};

}  // namespace zormesh_test
