// Writing a whole text file of the program at once, atomically.
#pragma once

#include <string>

namespace zormesh_app {

/// Writes `text` to `path`, or to the standard output for "-". A file is
/// written under a temporary name beside it and renamed into place, so that
/// `path` is either untouched or the whole new file.
///
/// @param what  what the file holds, for messages ("the report")
/// @throws CommandError (input/output status) when it cannot be written;
///         the temporary file is removed
void writeTextFile(const std::string& path, const std::string& text, const std::string& what);

}  // namespace zormesh_app
