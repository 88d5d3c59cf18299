#include "Velmar/DBEngine/Controller/DBLogger.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr unsigned kDBLoggerDebugBit = 90;

unistring DBLoggerNumber(int64_t n) {
  const std::string s = std::to_string(n);
  return unistring(s.begin(), s.end());
}

// The resource text with up to four parameters in its placeholders.
unistring DBLoggerParamText(int32_t category, int32_t id, const std::vector<unistring>& texts) {
  unistring message = DBResourceHook::GetResourceString(category, id, 1);
  unistring p[4];
  for (size_t i = 0; i < texts.size() && i < 4; ++i) p[i] = texts[i];
  Unicode::ParamText(message, p[0], p[1], p[2], p[3]);
  return message;
}

}  // namespace

DBLogger::DBLogger(const UniversalPath& path, bool newFile) : Logger(path, newFile) {
  SetDefaultOptions();
}

DBLogger::DBLogger(DBFileUser* fileUser, int32_t category, int32_t id, bool newFile)
    : Logger(GetWritablePath(fileUser, category, id), newFile) {
  SetDefaultOptions();
}

DBLogger::~DBLogger() = default;

void DBLogger::SetOptions(uint32_t options) {
  mOptions = options;
  this->options = static_cast<uint8_t>(options & 0xFF);
}

void DBLogger::SetDefaultOptions() {
  SetOptions(0xF01u | (this->options & kRecreate));
  mSeparator = u"\t";
  mHeader = DBResourceHook::GetResourceString(129, 98, 1);
  for (char16_t& c : mHeader) {
    if (c == u'@') c = u'\t';
  }
}

void DBLogger::SetPrintHeader(int32_t category, int32_t id) {
  mHeader = DBResourceHook::GetResourceString(category, id, 1);
}

UniversalPath DBLogger::GetWritablePath(DBFileUser* fileUser, int32_t category, int32_t id) {
  const unistring name = DBResourceHook::GetResourceString(category, id, 1);
  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  if (file && file->GetHBType() != HBFile::kHBOnHost &&
      file->GetPath().mType != UniversalPath::kType_QNNet) {
    UniversalPath candidate = file->GetPath();
    candidate.mName = name;
    if (FindWritableFile(candidate)) return candidate;
  }
  UniversalPath documents;
  if (Directory* folder = Directory::GetDirectory(Directory::kDocumentsDirectory)) {
    documents = *folder;
  }
  documents.mName = name;
  (void)FindWritableFile(documents);
  return documents;
}

void DBLogger::Log(const unistring& text) { LogString(text, 0); }

void DBLogger::LogString(const unistring& text, int32_t code) {
  // Opens (or creates) the file on first use.
  GetOStream();
  if (!mHeaderDone) {
    mHeaderDone = true;
    int64_t size = 0;
    if (!mHeader.empty() && file.PlatformGetEOF(&size).code == 0 && size <= 4) {
      Logger::Log(mHeader);
      WriteLineEnding();
    }
  }
  if (mOptions & kTimeStamp) {
    Logger::Log(DateTime(DateTime::kInit_NowMicroSec).AsUnistringLog());
    if (mOptions & kSeparators) Logger::Log(mSeparator);
  }
  if (mOptions & kSecondColumn) {
    Logger::Log(mSecondColumn);
    if (mOptions & kSeparators) Logger::Log(mSeparator);
  }
  if (mOptions & kCode) {
    Logger::Log(DBLoggerNumber(code));
    if (mOptions & kSeparators) Logger::Log(mSeparator);
  }
  Logger::Log(text);
  WriteLineEnding();
  if (HBLogOn(kDBLoggerDebugBit)) HBLog(kDBLoggerDebugBit, HBUtf8(text));
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, const unistring& text) {
  LogString(DBLoggerParamText(category, id, {text}), code);
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, const std::vector<unistring>& texts) {
  LogString(DBLoggerParamText(category, id, texts), code);
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, int64_t one) {
  Log(category, id, code, std::vector<unistring>{DBLoggerNumber(one)});
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two) {
  Log(category, id, code, std::vector<unistring>{DBLoggerNumber(one), DBLoggerNumber(two)});
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two,
                   int64_t three) {
  Log(category, id, code,
      std::vector<unistring>{DBLoggerNumber(one), DBLoggerNumber(two), DBLoggerNumber(three)});
}

void DBLogger::Log(int32_t category, int32_t id, int32_t code, int64_t one, int64_t two,
                   const unistring& text) {
  Log(category, id, code, std::vector<unistring>{DBLoggerNumber(one), DBLoggerNumber(two), text});
}

}  // namespace Velmar
