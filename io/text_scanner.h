// Walking text files in memory: lines, fields and numbers, with the
// messages that name the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zormesh::io {

/// A cursor over the lines of a text in memory. Lines end at '\n'; a '\r'
/// before it is dropped. Every line is checked for control bytes, which a
/// text file never holds, so binary data fed to a text reader is named as
/// such instead of being reported as a bad number.
class TextScanner {
 public:
  /// `lineBase` and `offsetBase` are the lines and bytes of the file before
  /// `data`, so that messages number lines and offsets from the file's start.
  TextScanner(const char* data, std::size_t size, const std::string& name, std::size_t lineBase = 0,
              std::size_t offsetBase = 0)
      : data_(data), size_(size), line_(lineBase), offsetBase_(offsetBase), name_(name) {}

  /// The next line, without its end; false at the end of the text.
  /// @throws IoError `NAME:LINE: binary data in a text file (byte 0xHH at offset N)`
  bool nextLine(std::string_view& line);

  /// The number of the line last returned, counting from 1.
  std::size_t lineNumber() const { return line_; }
  const std::string& name() const { return name_; }

  /// Throws `NAME:LINE: problem` for the line last returned.
  [[noreturn]] void fail(const std::string& problem) const;

  /// The offset of the next unread byte in `data`.
  std::size_t offset() const { return pos_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  std::size_t offsetBase_ = 0;
  std::string name_;
};

/// True for the bytes that separate fields: space, tab, comma, and the
/// other white space of a line ('\r', '\v', '\f').
inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\v' || c == '\f'; }

/// True for white space only (the separators of formats without commas).
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/// Takes the next field of `line` (fields split by `isSeparator` or by
/// white space when `commas` is false); false when none is left.
bool nextField(std::string_view& line, std::string_view& field, bool commas);

/// `line` up to its first '#'.
std::string_view withoutComment(std::string_view line);

/// Parses all of `text` as a decimal number (an optional sign, digits with
/// an optional point and exponent, or inf/infinity/nan in any case) to the
/// nearest double. False when `text` is anything else.
bool parseDouble(std::string_view text, double& value);

/// Parses all of `text` as a decimal integer with an optional sign.
bool parseInteger(std::string_view text, int64_t& value);

/// `text` in single quotes for a message, cut to 32 bytes.
std::string quoted(std::string_view text);

}  // namespace zormesh::io
