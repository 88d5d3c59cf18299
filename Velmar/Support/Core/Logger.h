// Velmar::Logger: lines of text appended to a log file.
//
// A Logger names its file at construction and touches the file system only
// at its first output: then it creates the file (always when constructed
// with `recreate`, otherwise only when it is missing) and attaches a UTF-8
// text stream at the file's end.  A new or recreated file starts with the
// byte-order mark U+FEFF; an existing file that starts with a UTF-16
// byte-order mark is continued in UTF-16.  The engine's database log and the
// import log derive from it.
//
// Failing to create or open the file is not silent: Open() (and
// GetOpenError() after any output) answers the error, and the stream is
// put in the bad state so that later output is dropped instead of going
// nowhere unnoticed.
//
//   Logger log(path, true);
//   if (Error err = log.Open(); err.code != 0) { ...report... }
//   log.Log(u"started"); log.WriteLineEnding();
//
// Thread-safety: none; one writer at a time (the owner serialises).
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Files/unifilestreambuffer.h"

namespace Velmar {

class Logger {
 public:
  // Option bits.
  static constexpr uint8_t kFlushEveryLine = 0x1;  // flush after each line ending
  static constexpr uint8_t kRecreate = 0x2;        // start a fresh file at first use

  // Touches nothing on disk.
  Logger(const UniversalPath& path, bool recreate);
  // Closes the stream and the file.
  virtual ~Logger();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes the text's code units, without a line ending.
  virtual void Log(const unistring& text);
  // Writes U+000A; flushes when kFlushEveryLine is set.
  void WriteLineEnding();

  // The stream, attached to the file on first use (see Open).
  unifileostream& GetOStream();

  // Attaches the stream on first call and answers what went wrong then:
  // the error of creating the file (when it had to be created) or of
  // opening it; 0 when the log is ready.  Later calls answer the same.
  Error Open();
  Error GetOpenError() const { return openError; }
  bool IsOpened() const { return opened; }

 protected:
  File file;
  unifileostream stream;
  uint8_t options;
  bool opened;

 private:
  Error openError;
};

}  // namespace Velmar
