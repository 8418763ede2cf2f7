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

/// While alive, redirects file descriptor 2 (the standard error stream) to a
/// temporary file; text() restores it and returns what was written. The
/// command-line texts and the messages written before a log file exists go
/// there.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Restores the standard error stream (on the first call) and returns
  /// everything written to it while captured.
  std::string text();

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

}  // namespace zormesh_test
