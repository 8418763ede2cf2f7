// The one stream every message of the library goes to.
//
// Progress banners, warnings and error lines of every layer are written to
// MessageStream with PrintTo. When the library is loaded the stream is the
// standard error stream; LogFile (log_file.h) redirects it to a file and
// back. The text writers of the triangulation dumps use PrintTo as well.
//
// Every text given to PrintTo as its format is a fixed string of the
// library: a path, a number or any other outside text is always passed as an
// argument of that format, never as the format itself.
#pragma once

#include <cstdio>

namespace zormesh {

/// The process-wide message stream: the standard error stream from load
/// time, or the log file opened by LogFile::Open. Never null. Shared by every
/// object of the process without a lock (one reconstruction at a time).
extern std::FILE* MessageStream;

/// Writes `format` with its arguments to `stream`, formatted as fprintf does
/// in the C locale's default formatting. Write errors are ignored.
///
/// @param stream  an open stream
/// @param format  a fixed printf format of the library (never outside text)
/// @return what the formatting call returns (callers ignore it)
int PrintTo(std::FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace zormesh
