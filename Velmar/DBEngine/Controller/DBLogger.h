// Velmar::DBLogger: the engine's text log files (damaged-file recovery,
// item imports, script errors, migrations).
//
// Builds on Logger, which owns the file and its text stream, and adds a
// tab-separated line: a time stamp, a second column (the recovery log puts
// the file name there), a numeric code and the message, each column
// followed by the separator; a header line written once into a new or empty
// file; messages taken from the engine's resource strings with parameters;
// and the choice of a writable place next to the database file.
//
// Option bits (the low byte is Logger's own): 0x100 time stamp, 0x200
// second column, 0x400 separators after those columns, 0x800 the code.  The
// defaults are 0xF01.
//
// Thread-safety: none; one writer at a time, as Logger.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Logger.h"

namespace Velmar {

class DBFileUser;

class DBLogger : public Logger {
 public:
  static constexpr uint32_t kTimeStamp = 0x100;
  static constexpr uint32_t kSecondColumn = 0x200;
  static constexpr uint32_t kSeparators = 0x400;
  static constexpr uint32_t kCode = 0x800;

  DBLogger(const UniversalPath& path, bool newFile);
  // The log named by resource (category, id), next to the file user's
  // database file when that place is writable, else in the documents
  // folder.
  DBLogger(DBFileUser* fileUser, int32_t category, int32_t id, bool newFile);
  ~DBLogger() override;

  // Options 0xF01, the separator a tab, the header resource (129, 98) with
  // every "@" made a tab.
  void SetDefaultOptions();
  // The header becomes resource (category, id), unchanged.
  void SetPrintHeader(int32_t category, int32_t id);
  static UniversalPath GetWritablePath(DBFileUser* fileUser, int32_t category, int32_t id);

  void Log(const unistring& text) override;
  virtual void LogString(const unistring& text, int32_t code);
  void Log(int32_t category, int32_t id, int32_t code, const unistring& text);
  void Log(int32_t category, int32_t id, int32_t code, const std::vector<unistring>& texts);
  void Log(int32_t category, int32_t id, int32_t code, int64_t one);
  void Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two);
  void Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two, int64_t three);
  void Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two,
           const unistring& text);

  uint32_t GetOptions() const { return mOptions; }
  void SetOptions(uint32_t options);
  void SetSecondColumn(const unistring& text) { mSecondColumn = text; }
  const unistring& GetHeader() const { return mHeader; }

 private:
  uint32_t mOptions = 0;
  unistring mSeparator = u"\t";
  unistring mSecondColumn;
  unistring mHeader;
  bool mHeaderDone = false;
};

}  // namespace Velmar
