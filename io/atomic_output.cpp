#include "io/atomic_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "io/io_error.h"

namespace zormesh::io {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

/// A name for the temporary file that no other writer, in this process or
/// another, picks at the same time: the process id, a counter and the clock.
std::string temporaryName(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(static_cast<unsigned long long>(tick) % 1000003u + attempt);
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& path) : path_(path) {
  for (unsigned attempt = 0; fd_ < 0; ++attempt) {
    temp_ = temporaryName(path, attempt);
    // The mode is the usual 0666 less the umask, like any new file.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
      const int error = errno;
      temp_.clear();
      throw IoError(path_ + ": cannot create the file: " + std::strerror(error));
    }
  }
  buffer_.resize(kBufferSize);
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicOutput::fail(const char* what, int error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  throw IoError(path_ + ": " + what + ": " + std::strerror(error));
}

void AtomicOutput::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the file", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void AtomicOutput::write(const void* data, std::size_t size) {
  if (fd_ < 0) throw IoError(path_ + ": cannot write the file: it is closed");
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (used_ == buffer_.size()) flush();
    const std::size_t n = std::min(size, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes, n);
    used_ += n;
    bytes += n;
    size -= n;
  }
}

void AtomicOutput::commit() {
  if (fd_ < 0) throw IoError(path_ + ": cannot write the file: it is closed");
  flush();
  // The data reaches the disk before the name does, so that a crash after
  // the rename cannot leave an empty file under the target's name.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail("cannot write the file", errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail("cannot write the file", errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) fail("cannot put the file in place", errno);
  temp_.clear();
}

void appendNumber(std::string& out, double value, bool doubles) {
  char text[32];
  const auto result = doubles ? std::to_chars(text, text + sizeof text, value)
                              : std::to_chars(text, text + sizeof text, static_cast<float>(value));
  out.append(text, result.ptr);
}

void appendInteger(std::string& out, long long value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace zormesh::io
