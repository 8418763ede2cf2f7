// The one error of the readers and writers.
#pragma once

#include <stdexcept>
#include <string>

namespace zormesh::io {

/// A file could not be read or written. what() is the whole message, one
/// line without a trailing newline, naming the file, the place (line number
/// for text, byte offset for binary data, or the header) and the problem,
/// e.g. `scan.xyz:1042: expected 3 or 6 numbers, found 2` or
/// `scan.ply: ends after 1000 of 5000 vertices`. A program prints it as it is
/// and exits with its input/output status.
class IoError : public std::runtime_error {
 public:
  explicit IoError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zormesh::io
