/*
 * Cuts a text in memory into lines, fields and numbers without copying it: the views handed out
 * point into the caller's buffer, which must outlive them. A reader calls nextLine, takes fields
 * off the line with nextField, and gives each to parseDouble or parseInteger. The parsers return
 * false instead of throwing, so that the reader can word the problem and call fail, which adds the
 * file name and the line count kept by nextLine.
 */
#include "io/text_scanner.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/io_error.h"

namespace zormesh::io {

bool TextScanner::nextLine(std::string_view& line) {
  if (pos_ >= size_) return false;
  const char* begin = data_ + pos_;
  // Null means a last line without '\n'. A text that ends in '\n' yields no extra empty line after
  // it.
  const char* end = static_cast<const char*>(std::memchr(begin, '\n', size_ - pos_));
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - begin) : size_ - pos_;
  // Counted before the byte check, so that fail names the line being read.
  ++line_;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(begin[i]);
    // The unsigned value matters: bytes from 0x80 up, as in UTF-8 names, pass the check.
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
      char message[96];
      std::snprintf(message, sizeof message, "binary data in a text file (byte 0x%02X at offset %zu)", c, offsetBase_ + pos_ + i);
      fail(message);
    }
  }
  pos_ += length + (end != nullptr ? 1 : 0);
  line = std::string_view(begin, length);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

void TextScanner::fail(const std::string& problem) const {
  throw IoError(name_ + ":" + std::to_string(line_) + ": " + problem);
}

// A run of separators counts as one, so "1,,2" gives two fields. On success line keeps what
// follows the field; on false, field is left as it was.
bool nextField(std::string_view& line, std::string_view& field, bool commas) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto separates = [commas](char c) { return commas ? isSeparator(c) : isSpace(c); };
  while (i < n && separates(line[i])) ++i;
  if (i == n) {
    line = std::string_view();
    return false;
  }
  std::size_t j = i;
  while (j < n && !separates(line[j])) ++j;
  field = line.substr(i, j - i);
  line.remove_prefix(j);
  return true;
}

std::string_view withoutComment(std::string_view line) {
  const std::size_t hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

bool parseDouble(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no leading '+'; a sign followed by another sign is
  // still refused below because from_chars then sees the second one.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return false;
  }
  if (first == last) return false;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  // Out of range: the text is a number, just beyond double; from_chars
  // leaves value untouched then, so give it the signed infinity or zero it
  // stands for.
  if (result.ec == std::errc::result_out_of_range && result.ptr == last) {
    const bool negative = *first == '-';
    // A large exponent overflows, a large negative one underflows.
    const char* e = first;
    while (e != last && *e != 'e' && *e != 'E') ++e;
    // With exponents, "1e-400" becomes 0 and "-1e400" minus infinity.
    const bool tiny = e != last && e + 1 != last && e[1] == '-';
    value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  // Requiring ptr == last refuses trailing characters, as in "1.5x".
  return result.ec == std::errc() && result.ptr == last;
}

bool parseInteger(std::string_view text, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  const auto result = std::from_chars(first, last, value);
  // Unlike parseDouble, a number out of range is refused.
  return result.ec == std::errc() && result.ptr == last;
}

std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 32;
  std::string out = "'";
  out.append(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  out += "'";
  return out;
}

}  // namespace zormesh::io
