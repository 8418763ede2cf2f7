// An output file that appears under its name only when complete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zormesh::io {

/// Writes to a temporary file in the target's directory and renames it onto
/// the target in commit(). Until then the target is untouched; a failure, an
/// exception or destruction without commit() removes the temporary file.
/// (A process killed outright may leave the temporary file, named
/// `.NAME.tmp-*`, but never a partial file under NAME.) Writes are buffered.
class AtomicOutput {
 public:
  /// Creates the temporary file.
  /// @throws IoError `PATH: cannot create the file: REASON`
  explicit AtomicOutput(const std::string& path);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  /// @throws IoError `PATH: cannot write the file: REASON`
  void write(const void* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }

  /// Flushes, syncs and closes the file and renames it onto the target.
  /// @throws IoError when any of these fails (the temporary file is removed)
  void commit();

  /// The temporary file's name (for tests).
  const std::string& temporaryPath() const { return temp_; }

 private:
  void flush();
  [[noreturn]] void fail(const char* what, int error);

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

/// Appends the shortest decimal text that reads back to exactly `value`
/// (as a double when `doubles`, else as the float nearest `value`).
void appendNumber(std::string& out, double value, bool doubles);

/// Appends a decimal integer.
void appendInteger(std::string& out, long long value);

}  // namespace zormesh::io
