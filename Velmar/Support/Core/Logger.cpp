#include "Velmar/Support/Core/Logger.h"

namespace Velmar {

Logger::Logger(const UniversalPath& path, bool recreate)
    : file(path, File::Fork(0)), options(recreate ? kRecreate : 0), opened(false) {}

Logger::~Logger() {
  if (opened) {
    stream.flush();
    // Detaching writes out what is pending; the file is closed below
    // because this logger opened it itself.
    stream.rdbuf()->usefile(nullptr, std::ios_base::out, Unicode::kEncoding_UTF8, true);
  }
  if (file.IsOpen()) file.Close();
}

Error Logger::Open() {
  if (opened) return openError;
  opened = true;

  Error createError;
  if ((options & kRecreate) != 0 || !file.Exists()) createError = file.PlatformCreate(nullptr, false);

  // Open here rather than in the stream buffer so that the reason of a
  // failure is known.  Read-write without a lock: other processes may read
  // the log while it is written.
  Error openFileError = file.Open(File::Permission(5), 0);
  if (openFileError.code == 0 &&
      !stream.rdbuf()->usefile(&file, std::ios_base::out, Unicode::kEncoding_UTF8, true)) {
    openFileError = Error(-1);
  }

  openError = createError.code != 0 ? createError : openFileError;
  if (openFileError.code != 0) {
    stream.rdbuf()->usefile(nullptr, std::ios_base::out, Unicode::kEncoding_UTF8, true);
    if (file.IsOpen()) file.Close();
    stream.setstate(std::ios_base::badbit);
  }
  return openError;
}

unifileostream& Logger::GetOStream() {
  Open();
  return stream;
}

void Logger::Log(const unistring& text) {
  GetOStream().write(text.data(), static_cast<std::streamsize>(text.size()));
}

void Logger::WriteLineEnding() {
  GetOStream().put(u'\n');
  if ((options & kFlushEveryLine) != 0) stream.flush();
}

}  // namespace Velmar
