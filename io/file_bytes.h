// The whole contents of an input file in memory, with the messages of the
// ways opening one can fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zormesh::io {

/// The bytes of a file: mapped read-only for a regular file (no copy, the
/// pages come straight from the cache), or read into a buffer for standard
/// input and other streams. Move-only; unmaps or frees on destruction.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  /// Reads `path` ("-" for standard input).
  /// @throws IoError `NAME: no such file`, `NAME: is a directory, not a
  ///         file`, `NAME: cannot be read: REASON`, `NAME: the file is empty`.
  static FileBytes load(const std::string& path);

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapped_ = nullptr;  ///< the mapping to release, or null
  std::vector<char> buffer_;
};

/// The name of `path` in messages: "<stdin>" for "-", else the path as given.
std::string displayName(const std::string& path);

/// The lower-case extension of `path` with its dot (".ply"), or "" when its
/// last component has none.
std::string lowerExtension(const std::string& path);

}  // namespace zormesh::io
