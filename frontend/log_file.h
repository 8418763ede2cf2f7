// Redirection of the message stream to a log file and back.
#pragma once

namespace zormesh {

/// The log file of a command-line run. MessageStream (message_stream.h) is
/// either the standard error stream or a file opened here, which LogFile
/// owns until Close or the next Open.
class LogFile {
 public:
  /// Closes the current log file as Close does, then, when `path` is not
  /// null, opens `path` for writing in text mode (created or truncated) and
  /// makes it the message stream. When it cannot be opened, writes
  /// "-LogFile::Open- Error when opening the file <path>\n" to the standard
  /// error stream and messages stay on the standard error stream. With a
  /// null path the call only closes.
  static void Open(const char* path);

  /// When the message stream is a log file: closes it (flushing what was
  /// written) and makes the standard error stream the message stream again.
  /// Otherwise does nothing.
  static void Close();
};

}  // namespace zormesh
