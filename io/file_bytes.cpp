#include "io/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/io_error.h"

namespace zormesh::io {

namespace {

[[noreturn]] void failOpen(const std::string& name, int error) {
  if (error == ENOENT || error == ENOTDIR) throw IoError(name + ": no such file");
  if (error == EISDIR) throw IoError(name + ": is a directory, not a file");
  throw IoError(name + ": cannot be read: " + std::strerror(error));
}

/// Closes a descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd > 2) ::close(fd);
  }
};

/// Reads `fd` to its end into `buffer`.
void readStream(int fd, const std::string& name, std::vector<char>& buffer) {
  std::size_t used = 0;
  buffer.resize(1 << 16);
  for (;;) {
    if (used == buffer.size()) buffer.resize(2 * buffer.size());
    const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failOpen(name, errno);
    }
    used += static_cast<std::size_t>(got);
  }
  buffer.resize(used);
}

}  // namespace

FileBytes::~FileBytes() {
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this == &other) return *this;
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
  // A buffer's data pointer survives the move of the vector itself.
  buffer_ = std::move(other.buffer_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapped_ = std::exchange(other.mapped_, nullptr);
  return *this;
}

FileBytes FileBytes::load(const std::string& path) {
  const std::string name = displayName(path);
  FileBytes bytes;
  if (path == "-") {
    readStream(STDIN_FILENO, name, bytes.buffer_);
  } else {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) failOpen(name, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) failOpen(name, errno);
    if (S_ISDIR(info.st_mode)) failOpen(name, EISDIR);
    // Files of the /proc kind say they are empty and are not: those are
    // read like a stream, as is anything that is not a regular file.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
      const std::size_t size = static_cast<std::size_t>(info.st_size);
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
      if (map != MAP_FAILED) {
        // The readers walk the bytes once from the start.
        ::madvise(map, size, MADV_SEQUENTIAL);
        bytes.mapped_ = map;
        bytes.data_ = static_cast<const char*>(map);
        bytes.size_ = size;
        return bytes;
      }
    }
    // A pipe, a device, or a file the system would not map: read it.
    readStream(file.fd, name, bytes.buffer_);
  }
  if (bytes.buffer_.empty()) throw IoError(name + ": the file is empty");
  bytes.data_ = bytes.buffer_.data();
  bytes.size_ = bytes.buffer_.size();
  return bytes;
}

std::string displayName(const std::string& path) { return path == "-" ? std::string("<stdin>") : path; }

std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  // A leading dot names a hidden file, not an extension.
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace zormesh::io
