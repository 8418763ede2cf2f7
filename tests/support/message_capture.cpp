#include "support/message_capture.h"

#include <cstdlib>

#include "frontend/message_stream.h"

namespace zormesh_test {

MessageCapture::MessageCapture() : previous_(zormesh::MessageStream) {
  stream_ = open_memstream(&buffer_, &size_);
  if (stream_ != nullptr) zormesh::MessageStream = stream_;
}

MessageCapture::~MessageCapture() {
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

}  // namespace zormesh_test
