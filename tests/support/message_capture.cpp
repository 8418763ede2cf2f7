/*
 * Diverts two output channels so a test can read them: the library's message stream by swapping a
 * global FILE pointer, and standard error by swapping file descriptor 2. Each object keeps the
 * earlier target and puts it back, so nested captures must end in reverse order.
 */
#include "support/message_capture.h"

#include <cstdlib>

#include <unistd.h>

#include "platform/message_stream.h"

namespace zormesh_test {

MessageCapture::MessageCapture() : previous_(zormesh::MessageStream) {
  stream_ = open_memstream(&buffer_, &size_);
  if (stream_ != nullptr) zormesh::MessageStream = stream_;
}

MessageCapture::~MessageCapture() {
  // The global is restored before the close so that it never names a closed stream; the buffer is
  // freed last because the stream owns it until then.
  zormesh::MessageStream = previous_;
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

std::string MessageCapture::text() {
  if (stream_ == nullptr) return "<no capture>";
  std::fflush(stream_);
  return std::string(buffer_ + start_, size_ - start_);
}

void MessageCapture::clear() {
  if (stream_ == nullptr) return;
  std::fflush(stream_);
  start_ = size_;
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_ = dup(2);
  if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() { text(); }

std::string StderrCapture::text() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    if (file_ != nullptr) {
      std::rewind(file_);
      int ch;
      while ((ch = std::fgetc(file_)) != EOF) text_.push_back(static_cast<char>(ch));
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  return text_;
}

}  // namespace zormesh_test
