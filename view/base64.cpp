#include "view/base64.h"

#include <cstdint>

namespace zormesh::view {

void appendBase64(std::string& out, const void* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const uint8_t*>(data);
  const std::size_t start = out.size();
  out.resize(start + base64Length(size));
  // Written through a raw pointer: the page of a million triangles holds
  // tens of megabytes of it, and push_back per character costs several
  // times more.
  char* text = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    *text++ = kAlphabet[group >> 18];
    *text++ = kAlphabet[group >> 12 & 63];
    *text++ = kAlphabet[group >> 6 & 63];
    *text++ = kAlphabet[group & 63];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const uint32_t group = uint32_t{bytes[i]} << 16 | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
    *text++ = kAlphabet[group >> 18];
    *text++ = kAlphabet[group >> 12 & 63];
    *text++ = two ? kAlphabet[group >> 6 & 63] : '=';
    *text++ = '=';
  }
}

}  // namespace zormesh::view
