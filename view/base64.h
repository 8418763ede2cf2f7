// Base64 (RFC 4648, with padding), the text form of the binary arrays a mesh
// page embeds.
#pragma once

#include <cstddef>
#include <string>

namespace zormesh::view {

/// The length of the base64 text of `size` bytes: 4 characters per started
/// group of 3 bytes.
constexpr std::size_t base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

/// Appends the base64 text of the `size` bytes at `data` to `out` (nothing
/// for size 0; data may then be null).
void appendBase64(std::string& out, const void* data, std::size_t size);

}  // namespace zormesh::view
