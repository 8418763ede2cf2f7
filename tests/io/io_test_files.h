// Small files for the reader and writer tests: a scratch directory per test
// and a builder of binary records in either byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zormesh_test {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  /// path()/name
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  /// Writes `contents` to path()/name and returns the full name.
  std::string write(const std::string& name, const std::string& contents) const;
  /// The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

/// Bytes of binary records, each value stored little- or big-endian.
class Bytes {
 public:
  explicit Bytes(bool bigEndian = false) : big_(bigEndian) {}
  Bytes& text(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  template <class T>
  Bytes& put(T value) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    const bool machineBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    if (big_ != machineBig) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    }
    bytes_.append(reinterpret_cast<const char*>(b), sizeof(T));
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  bool big_;
  std::string bytes_;
};

/// The whole contents of a file ("" when it cannot be read).
std::string readWholeFile(const std::string& path);

}  // namespace zormesh_test
