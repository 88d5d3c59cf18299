// DotStringsManager: the map, the two file forms and their readers.
//
// Both readers go line by line (line feed as separator) through the file's
// bytes and convert only the fragments they keep from UTF-8, so a line that is
// not an entry is never decoded.  A byte-order mark at the start of the
// file is skipped.  Bytes that are not UTF-8 decode to replacement
// characters; a fragment that cannot be decoded at all ends the read with
// 20408, keeping the pairs read before it.
#include "Velmar/Support/Locale/DotStrings.h"

#include <cerrno>
#include <fstream>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {

namespace {

constexpr int32_t kErrNoFile = 20405;
constexpr int32_t kErrAccess = 20402;
constexpr int32_t kErrIO = 20410;
constexpr int32_t kErrRead = 20408;
constexpr int32_t kErrDuplicate = 20409;
constexpr int32_t kDotStringsErrMemory = 2;
constexpr int32_t kErrNotWritten = -1;

const char kDotStringsBOM[] = "\xEF\xBB\xBF";

// Thrown by the readers for a fragment that cannot be decoded.
struct BadText {};

unistring DotStringsFromUTF8(const std::string& bytes) {
  unistring out;
  if (!out.ConvertFromStdString(bytes, Unicode::kEncoding_UTF8)) throw BadText();
  return out;
}

std::string DotStringsToUTF8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

void ReplaceAll(unistring& text, const unistring& what, const unistring& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != unistring::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Opens `path` for reading; on failure the file layer's error for errno.
Error OpenForReading(const std::string& path, std::ifstream& in) {
  errno = 0;
  in.open(path, std::ios::binary);
  if (in.is_open()) return Error(0);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return Error(kErrNoFile);
    case EACCES:
    case EPERM:
      return Error(kErrAccess);
    default:
      return Error(kErrIO);
  }
}

// The next line without its line feed; false at the end.  Skips the
// byte-order mark on the first line.
bool NextLine(std::ifstream& in, std::string& line, bool& first) {
  if (!std::getline(in, line)) return false;
  if (first && line.compare(0, 3, kDotStringsBOM) == 0) line.erase(0, 3);
  first = false;
  return true;
}

bool DotStringsFileExists(const UniversalPath& path) {
  bool isFolder = false;
  return path.Exists(isFolder) && !isFolder;
}

}  // namespace

DotStringsManager::DotStringsManager()
    : mMap(std::make_unique<std::map<unistring, unistring>>()) {}

DotStringsManager::DotStringsManager(const UniversalPath& path)
    : mPath(path), mMap(std::make_unique<std::map<unistring, unistring>>()) {}

DotStringsManager::~DotStringsManager() = default;

unistring DotStringsManager::GetLanguageFile(Locale::Type type, int32_t kind) {
  unistring name;
  switch (type) {
    case Locale::kType_Catalan:
    case Locale::kType_Spanish:
      name = kDotStringsSpanish;
      break;
    case Locale::kType_Dutch:
      name = kDotStringsDutch;
      break;
    case Locale::kType_French:
      name = kDotStringsFrench;
      break;
    case Locale::kType_German:
      name = kDotStringsGerman;
      break;
    case Locale::kType_Italian:
      name = kDotStringsItalian;
      break;
    case Locale::kType_Japanese:
      name = kDotStringsJapanese;
      break;
    case Locale::kType_Portuguese:
      name = kDotStringsPortuguese;
      break;
    case Locale::kType_Swedish:
      name = kDotStringsSwedish;
      break;
    case Locale::kType_Chinese:
      name = kDotStringsChinese;
      break;
    case Locale::kType_Korean:
      name = kDotStringsKorean;
      break;
    default:
      name = kDotStringsEnglish;
      break;
  }
  switch (kind) {
    case kFileKind_XML:
      name += kDotStringsXMLExtension;
      break;
    case kFileKind_Strings:
      name += kDotStringsExtension;
      break;
    case kFileKind_JSON:
      name += kDotStringsJSONExtension;
      break;
    default:
      break;
  }
  return name;
}

// ---------------------------------------------------------------------------
// Map

Error DotStringsManager::AddToMap(const unistring& identifier, const unistring& text) {
  if (!mMap->emplace(identifier, text).second) return Error(kErrDuplicate);
  return Error(0);
}

bool DotStringsManager::UpdateMapValue(const unistring& identifier, const unistring& text) {
  auto it = mMap->find(identifier);
  if (it == mMap->end()) return false;
  it->second = text;
  return true;
}

unistring DotStringsManager::GetMapValue(const unistring& identifier) const {
  auto it = mMap->find(identifier);
  return it == mMap->end() ? unistring() : it->second;
}

bool DotStringsManager::HasMapKey(const unistring& identifier) const {
  return mMap->count(identifier) != 0;
}

unistring DotStringsManager::GetMapKey(const unistring& text) const {
  for (const auto& [id, value] : *mMap) {
    if (value.CaseInsensitiveEqual(text)) return id;
  }
  return unistring();
}

bool DotStringsManager::HasMapValue(const unistring& text) const {
  return !GetMapKey(text).empty();
}

std::vector<unistring> DotStringsManager::GetMapKeys(const unistring& filter) const {
  std::vector<unistring> out;
  for (const auto& [id, value] : *mMap) {
    if (filter.empty() || value.CaseInsensitiveEqual(filter)) out.push_back(id);
  }
  return out;
}

std::vector<unistring> DotStringsManager::GetMapValues(const unistring& filter) const {
  std::vector<unistring> out;
  for (const auto& [id, value] : *mMap) {
    if (filter.empty()) {
      out.push_back(value);
    } else if (id.CaseInsensitiveEqual(filter)) {
      out.push_back(value);
      break;
    }
  }
  return out;
}

unistring DotStringsManager::ContainsMapKeyInString(const unistring& text) const {
  if (HasMapKey(text)) return text;
  for (auto it = mMap->rbegin(); it != mMap->rend(); ++it) {
    if (text.find(it->first) != unistring::npos) return it->first;
  }
  return unistring();
}

unistring DotStringsManager::SetValueToMap(const unistring& identifier, const unistring& text,
                                           bool derive, DotStringsManager* manager) {
  if (manager == nullptr || text.empty()) return text;
  unistring id = identifier;
  id.RemoveTrailingSpaces();
  if (derive) id = DeriveStringID(id, text);
  manager->AddToMap(id, text);  // a present identifier keeps its first text
  return id;
}

unistring DotStringsManager::DeriveStringID(const unistring& prefix, const unistring& text) {
  CRCContext context;
  context.Update(text);
  CRC digest;
  context.Finalize(digest);
  unistring id = prefix;
  id += digest.ConvertDataToBase16String();
  return id;
}

// ---------------------------------------------------------------------------
// Escaping and the block comment

unistring DotStringsManager::ConvertToXMLEntitiesWS(const unistring& text) {
  if (text.empty()) return text;
  unistring out = unistring::ConvertToXMLEntities(text);
  ReplaceAll(out, kQNXML_tab, kDotStringsXMLTab);
  ReplaceAll(out, kQNXML_lf, kDotStringsXMLLF);
  ReplaceAll(out, kQNXML_cr, kDotStringsXMLCR);
  return out;
}

unistring DotStringsManager::ConvertFromXMLEntitiesWS(const unistring& text) {
  // The tags first, then the entities: a text that itself contains
  // "<TAB/>" was written as "&lt;TAB/&gt;" and must come back as it was,
  // not as a tab.
  unistring out = text;
  ReplaceAll(out, kDotStringsXMLTab, unistring(std::u16string(u"\t")));
  ReplaceAll(out, kDotStringsXMLLF, unistring(std::u16string(u"\n")));
  ReplaceAll(out, kDotStringsXMLCR, unistring(std::u16string(u"\r")));
  return unistring::ConvertFromXMLEntities(out);
}

unistring DotStringsManager::GetRefIDComment(const unistring& escapedText,
                                             const unistring& escapedIdentifier) {
  const size_t dot = escapedIdentifier.rfind(u'.');
  if (dot == unistring::npos) return unistring();
  unistring prefix = escapedIdentifier.substr(0, dot + 1);
  if (escapedIdentifier.find(u"::text.") == unistring::npos) {
    const size_t colons = escapedIdentifier.rfind(u"::");
    if (colons != unistring::npos) prefix = escapedIdentifier.substr(0, colons + 2);
  }
  unistring tail = escapedText;
  for (char16_t& c : tail) {
    if (c == u'<' || c == u'>' || c == u'"') c = u'_';
  }
  unistring comment = prefix;
  comment += tail;
  comment.RemoveTrailingSpaces();
  return comment;
}

// ---------------------------------------------------------------------------
// Building the forms

unistring DotStringsManager::BuildXML() const {
  // The placeholders are looked up in the template only, never in the
  // values put in, so a value that contains a placeholder stays as it is.
  const unistring& block = kDotStringsXMLBlock;
  const unistring* tags[4] = {&kDotStringsXMLSourceIDTag, &kDotStringsXMLSourceTextTag,
                              &kDotStringsXMLTargetTextTag, &kDotStringsXMLCommentTextTag};
  unistring out;
  for (const auto& [id, text] : *mMap) {
    const unistring escapedId = ConvertToXMLEntitiesWS(id);
    const unistring escapedText = ConvertToXMLEntitiesWS(text);
    const unistring* values[4] = {&escapedId, &escapedText, &escapedText, nullptr};
    const unistring comment = GetRefIDComment(escapedText, escapedId);
    values[3] = &comment;
    out.push_back(u'\n');
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t at = block.find(*tags[i], from);
      if (at == unistring::npos) continue;
      out.append(block, from, at - from);
      out += *values[i];
      from = at + tags[i]->size();
    }
    out.append(block, from, unistring::npos);
    out.push_back(u'\n');
  }
  return out;
}

unistring DotStringsManager::BuildStrings() const {
  unistring out;
  for (const auto& [id, text] : *mMap) {
    out.push_back(u'"');
    out += id;
    out.append(u"\" = \"");
    out += text;
    out.append(u"\";\n");
  }
  return out;
}

void DotStringsManager::WriteBufferXML(Text& out) const {
  const unistring content = BuildXML();
  out.Reset();
  out.Append(content.data(), static_cast<uint32_t>(content.size()));
}

void DotStringsManager::WriteBufferStrings(Text& out) const {
  const unistring content = BuildStrings();
  out.Reset();
  out.Append(content.data(), static_cast<uint32_t>(content.size()));
}

// ---------------------------------------------------------------------------
// Files

Error DotStringsManager::ParseFile() {
  if (!mPath.GetExtension().CaseInsensitiveEqual(kDotStringsXMLExtension)) {
    mPath.SetExtension(kDotStringsXMLExtension);
  }
  if (DotStringsFileExists(mPath)) return ParseXML(mPath.GetOSCommandLineFormat());
  mPath.SetExtension(kDotStringsExtension);
  if (DotStringsFileExists(mPath)) return ParseStrings(mPath.GetOSCommandLineFormat());
  return Error(kErrNoFile);
}

Error DotStringsManager::ParseXML(const std::string& posixPath) {
  std::ifstream in;
  const Error opened = OpenForReading(posixPath, in);
  if (opened.code != 0) return opened;
  static const std::string kIdBegin = DotStringsToUTF8(kDotStringsXMLStringIDBegin);
  static const std::string kIdEnd = DotStringsToUTF8(kDotStringsXMLStringIDEnd);
  static const std::string kTargetBegin = DotStringsToUTF8(kDotStringsXMLTargetTextBegin);
  static const std::string kTargetEnd = DotStringsToUTF8(kDotStringsXMLTargetTextEnd);
  // The text between `begin` and the next `end` after it, when both are in
  // the line and the text is not empty.
  auto between = [](const std::string& line, const std::string& begin, const std::string& end,
                    std::string& out) {
    const size_t b = line.find(begin);
    if (b == std::string::npos) return false;
    const size_t start = b + begin.size();
    const size_t e = line.find(end, start);
    if (e == std::string::npos || e == start) return false;
    out = line.substr(start, e - start);
    return true;
  };
  try {
    unistring id, target;
    std::string line, fragment;
    bool first = true;
    while (NextLine(in, line, first)) {
      if (!id.empty() && between(line, kTargetBegin, kTargetEnd, fragment)) target = DotStringsFromUTF8(fragment);
      if (between(line, kIdBegin, kIdEnd, fragment)) id = DotStringsFromUTF8(fragment);
      if (!id.empty() && !target.empty()) {
        AddToMap(ConvertFromXMLEntitiesWS(id), ConvertFromXMLEntitiesWS(target));
        id.clear();
        target.clear();
      }
    }
    if (in.bad()) return Error(kErrRead);
  } catch (...) {
    return Error(kErrRead);
  }
  return Error(0);
}

Error DotStringsManager::ParseStrings(const std::string& posixPath) {
  std::ifstream in;
  const Error opened = OpenForReading(posixPath, in);
  if (opened.code != 0) return opened;
  auto endsWithCommentEnd = [](const std::string& line) {
    return line.size() >= 2 && line.compare(line.size() - 2, 2, "*/") == 0;
  };
  try {
    bool inComment = false;
    std::string line;
    bool first = true;
    while (NextLine(in, line, first)) {
      if (line.empty()) continue;
      if (inComment) {
        if (endsWithCommentEnd(line)) inComment = false;
        continue;
      }
      const size_t f = line.find_first_not_of(' ');
      if (f != std::string::npos && line[f] == '/' && f + 1 < line.size()) {
        if (line[f + 1] == '*') {
          inComment = !endsWithCommentEnd(line.substr(f + 2));
          continue;
        }
        if (line[f + 1] == '/') continue;
      }
      const size_t idQuote = line.find('"');
      const size_t equals = line.find('=');
      if (idQuote == std::string::npos || equals == std::string::npos || equals < idQuote) {
        continue;
      }
      const size_t idEnd = line.rfind('"', equals);
      const size_t textQuote = line.find('"', equals);
      const size_t textEnd = line.rfind('"');
      if (idEnd == std::string::npos || idEnd <= idQuote + 1) continue;  // empty identifier
      if (textQuote == std::string::npos || textEnd <= textQuote) continue;
      const std::string id = line.substr(idQuote + 1, idEnd - idQuote - 1);
      const std::string text = line.substr(textQuote + 1, textEnd - textQuote - 1);
      AddToMap(DotStringsFromUTF8(id), DotStringsFromUTF8(text));
    }
    if (in.bad()) return Error(kErrRead);
  } catch (...) {
    return Error(kErrRead);
  }
  return Error(0);
}

Error DotStringsManager::WriteForm(const unistring& extension, const unistring& content) {
  if (!mPath.GetExtension().CaseInsensitiveEqual(extension)) mPath.SetExtension(extension);
  std::string bytes(kDotStringsBOM);
  bytes += DotStringsToUTF8(content);
  File file(mPath, File::Fork(0));
  Error err = file.PlatformCreate(nullptr, false);
  if (err.code != 0) return err;
  err = file.Open(File::Permission(1), 0);
  if (err.code != 0) return err;
  uint64_t written = 0;
  err = file.Write(bytes.data(), bytes.size(), 0, written);
  const Error closed = file.Close();
  if (err.code != 0) return err;
  if (written != bytes.size()) return Error(kErrIO);
  return closed;
}

Error DotStringsManager::WriteFile(int32_t kind) {
  Error answer(kErrNotWritten);
  if ((kind == kFileKind_Both || kind == kFileKind_Strings) && mStringsOutput) {
    if (!mMap->empty() || mWriteWhenEmpty) {
      answer = WriteForm(kDotStringsExtension, BuildStrings());
    }
  }
  if (kind == kFileKind_Both || kind == kFileKind_XML) {
    if (mMap->empty()) {
      answer = Error(kDotStringsErrMemory);
    } else {
      answer = WriteForm(kDotStringsXMLExtension, BuildXML());
    }
  }
  return answer;
}

}  // namespace Velmar
