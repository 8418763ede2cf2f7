// The process-wide message stream and the formatted writer.

#include "platform/message_stream.h"

#include <cstdarg>

namespace zormesh {

// Initialised when the library is loaded, before any exported function can
// run: messages go to the standard error stream until a log file is opened.
std::FILE* MessageStream = stderr;

int PrintTo(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int result = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return result;
}

}  // namespace zormesh
