// Velmar::UniversalPath: string operations, the native (POSIX) form and the
// file operations on paths.
//
// The native form on this platform is UTF-8 POSIX text of at most 1023
// bytes plus the terminating zero.  Conversion is strict: an unpaired
// surrogate or a U+0000 inside a path has no native form (20301), so a
// path never reaches a system call cut short or mis-encoded.
#include <ostream>
#include "Velmar/Support/Files/UniversalPath.h"

#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

const unistring UniversalPath::kType_File(u"file");
const unistring UniversalPath::kType_FilePlatform(u"filemac");
const unistring UniversalPath::kType_Image(u"image");
const unistring UniversalPath::kType_ImagePlatform(u"imagemac");
const unistring UniversalPath::kType_Movie(u"movie");
const unistring UniversalPath::kType_MoviePlatform(u"moviemac");
const unistring UniversalPath::kType_Size(u"size");
const unistring UniversalPath::kType_QNNet(u"qnnet");
const unistring UniversalPath::kType_Odbc(u"odbc");
const unistring UniversalPath::kType_Senbrook(u"senbrook");
const unistring UniversalPath::kType_OrventCanvas(u"OrventCanvas");
const unistring UniversalPath::kType_RemoteContainer(u"remote");
const unistring UniversalPath::kType_QNR(u"qnr");

const UniversalPath kSupport_EmptyUniversalPath;
const std::vector<UniversalPath> kSupport_EmptyUniversalPathList;

namespace {

constexpr char16_t kSep = UniversalPath::kCharPathSeparator;
constexpr char16_t kParent = UniversalPath::kCharParentDirectory;

// ---- Text helpers ---------------------------------------------------------------

// Per code unit, by simple lower-case mapping.
bool CaseInsensitiveEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Unicode::FoldCase(a[i], Unicode::kCaseDirection_Lower, 0) !=
                            Unicode::FoldCase(b[i], Unicode::kCaseDirection_Lower, 0)) {
      return false;
    }
  }
  return true;
}

bool CaseInsensitiveStartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         CaseInsensitiveEqual(text.substr(0, prefix.size()), prefix);
}

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The elements of a directory part, each with its trailing separator.
std::vector<std::u16string_view> SplitElements(const unistring& directory) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < directory.size(); ++i) {
    if (directory[i] == kSep) {
      out.emplace_back(directory.data() + start, i + 1 - start);
      start = i + 1;
    }
  }
  return out;
}

// [start, end) of element `index` without its separator; false when there
// is no such element.
bool ElementRange(const unistring& directory, uint32_t index, size_t& start, size_t& end) {
  start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    size_t sep = directory.find(kSep, start);
    if (sep == unistring::npos) return false;
    start = sep + 1;
  }
  end = directory.find(kSep, start);
  return end != unistring::npos;
}

const unistring& PortableType(const unistring& type) {
  if (type == UniversalPath::kType_FilePlatform) return UniversalPath::kType_File;
  if (type == UniversalPath::kType_ImagePlatform) return UniversalPath::kType_Image;
  if (type == UniversalPath::kType_MoviePlatform) return UniversalPath::kType_Movie;
  return type;
}

// The catalog collation of the engine's locales (the fixed catalog
// conventions, shared and safe from any thread).
int32_t CollateText(const unistring& a, const unistring& b) {
  const int r = Locale::FixedInternationals(Locale::kType_Catalog).Compare(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Element 1 of the root folder's path.
unistring RootVolumeName() {
  return Directory::GetDirectory(Directory::kRootDirectory)->GetPathElement(1);
}

// The text in UTF-8 with every byte other than ASCII letters, digits and
// - . _ ~ ! ' ( ) * : written as '%' and two upper-case hexadecimal digits
// (unistring::ConvertToUTF8URL); nothing for a text that does not convert.
void AppendUTF8URL(std::string& out, const unistring& text) {
  std::string encoded;
  text.ConvertToUTF8URL(encoded);
  out += encoded;
}

char* CopyCString(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* p = new char[n];
  std::memcpy(p, text, n);
  return p;
}

// UTF-16 to the native bytes: strict UTF-8 without U+0000, at most
// UniversalPath::kMaxPlatformPathBytes with the terminating zero.
bool ToNativeBytes(const unistring& text, std::string& out) {
  if (!text.ConvertToStdString(out, Unicode::kEncoding_UTF8)) return false;
  if (out.find('\0') != std::string::npos) return false;
  return out.size() + 1 <= UniversalPath::kMaxPlatformPathBytes;
}

int StatRetry(const char* path, struct stat* st) {
  int rc;
  do {
    rc = ::stat(path, st);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The native folder form of a path taken as a folder: its name, when it
// has one, becomes the last directory element.
bool IsExistingFolder(const UniversalPath& path) {
  UniversalPath folder(path.mType, path.mDirectory, unistring());
  folder.SetToChild(path.mName);
  FilePlatformSpec spec;
  if (folder.MakePlatformSpec(spec, true).code != 0) return false;
  struct stat st;
  return StatRetry(spec.path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Debug bits of this file's reports: failed moves and copies, and the
// comparison with cloud storage.
constexpr unsigned kPathDebugBitFiles = 10;
constexpr unsigned kDebugBitFileBox = 69;

void PathLogLine(unsigned bit, const std::string& text) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

// The native text of the entry a path names: for a folder path, the folder
// itself without the trailing '/', so that link and rename calls act on
// the entry and never on what it points to.
Error EntryNative(const UniversalPath& path, std::string& out) {
  FilePlatformSpec spec;
  Error err = path.MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  out = spec.path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return Error(0);
}

int LstatRetry(const char* path, struct stat* st) {
  int rc;
  do {
    rc = ::lstat(path, st);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Creates one folder (its parent must exist) with the directory's mode.
Error CreateFolder(const Directory& folder) {
  std::string native;
  Error err = EntryNative(folder, native);
  if (err.code != 0) return err;
  if (::mkdir(native.c_str(), folder.mMode ? folder.mMode : 0775) != 0) {
    return ConvertUnixError(errno);
  }
  return Error(0);
}

// Copies every byte of source into a new destination file through a
// buffer of File::kDefaultCopyBufferSize bytes.
Error CopyContents(const UniversalPath& source, const UniversalPath& destination) {
  File in(source, File::Fork(0));
  Error err = in.Open(File::Permission(4), 0);
  if (err.code != 0) return err;
  int64_t size = 0;
  err = in.PlatformGetEOF(&size);
  if (err.code != 0) return err;
  File out(destination, File::Fork(0));
  err = out.PlatformCreate(nullptr, false);
  if (err.code != 0) return err;
  err = out.Open(File::Permission(5), 0);
  if (err.code != 0) return err;
  std::vector<uint8_t> buffer(static_cast<size_t>(
      std::min<uint64_t>(File::kDefaultCopyBufferSize, std::max<int64_t>(size, 1))));
  int64_t offset = 0;
  while (offset < size && err.code == 0) {
    uint64_t want = std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(size - offset));
    uint64_t got = 0;
    err = in.Read(buffer.data(), want, offset, got);
    if (err.code != 0) break;
    uint64_t written = 0;
    err = out.Write(buffer.data(), got, offset, written);
    offset += static_cast<int64_t>(got);
  }
  Error closed = out.Close();
  if (err.code == 0) err = closed;
  in.Close();
  if (err.code != 0) out.Delete();
  return err;
}

// Removes the last user-perceived character of text: one code unit, or
// for a line feed or a unit from U+01AA on, the whole grapheme cluster
// that ends the text (a letter with its combining marks, an emoji with its
// modifiers, a surrogate pair).
// Removes the last user-perceived character: the last code unit and the
// units before it that belong to the same grapheme (a unit that is a line
// feed or at least U+01AA is joined by the unit before it unless the
// engine's grapheme rule puts a break between the two).
void RemoveLastCharacter(unistring& text) {
  if (text.empty()) return;
  size_t start = text.size() - 1;
  while (start > 0 && (text[start] == u'\n' || text[start] >= 0x01AA) &&
         !Unicode::IsComplexGraphemeBreak(text[start - 1], text[start]))
    --start;
  text.erase(start);
}

bool EntryExists(const UniversalPath& path) {
  bool isFolder = false;
  return path.Exists(isFolder);
}

int RemoveTreeEntry(const char* fpath, const struct stat*, int typeflag,
                    struct FTW*) {
  int rc = (typeflag == FTW_DP) ? ::rmdir(fpath) : ::unlink(fpath);
  return rc == 0 ? 0 : errno;
}

}  // namespace

// ---- FilePlatformSpec -------------------------------------------------------

FilePlatformSpec::FilePlatformSpec(const FilePlatformSpec& other) {
  if (other.path) path = CopyCString(other.path);
}

FilePlatformSpec& FilePlatformSpec::operator=(const FilePlatformSpec& other) {
  if (this != &other) *this = other.path;
  return *this;
}

FilePlatformSpec::~FilePlatformSpec() { delete[] path; }

FilePlatformSpec& FilePlatformSpec::operator=(const char* text) {
  char* copy = text ? CopyCString(text) : nullptr;
  delete[] path;
  path = copy;
  return *this;
}

FilePlatformSpec& FilePlatformSpec::operator=(const unistring& text) {
  size_t size = 5 * text.size() + 1;
  if (size > 1023) size = 1024;
  char* buffer = new char[size];
  buffer[0] = 0;
  std::string utf8;
  if (text.ConvertToStdString(utf8, Unicode::kEncoding_UTF8)) {
    size_t n = std::min(utf8.size(), size - 1);
    // Cut at a character boundary, never inside a multi-byte sequence.
    if (n < utf8.size()) {
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, utf8.data(), n);
    buffer[n] = 0;
  }
  delete[] path;
  path = buffer;
  return *this;
}

bool FilePlatformSpecEqual(const FilePlatformSpec& a, const FilePlatformSpec& b) {
  if (!a.path || !b.path) return a.path == b.path;
  return std::strcmp(a.path, b.path) == 0;
}

// ---- Name and extension -----------------------------------------------------

size_t UniversalPath::ExtensionLocation(const unistring& name) {
  size_t len = name.size();
  for (size_t looked = 0; looked < 13 && looked < len; ++looked) {
    size_t i = len - 1 - looked;
    if (name[i] == u'.') return i;
  }
  return len;
}

unistring UniversalPath::GetExtension() const {
  return unistring(mName.substr(ExtensionLocation(mName)));
}

unistring UniversalPath::GetExtensionWithoutDot() const {
  size_t at = ExtensionLocation(mName);
  return at < mName.size() ? unistring(mName.substr(at + 1)) : unistring();
}

unistring UniversalPath::GetBasename() const {
  return unistring(mName.substr(0, ExtensionLocation(mName)));
}

bool UniversalPath::HasExtension() const { return ExtensionLocation(mName) < mName.size(); }

void UniversalPath::SetExtension(const unistring& ext) {
  mName.erase(ExtensionLocation(mName));
  mName += ext;
}

void UniversalPath::SetBasename(const unistring& base) {
  mName.replace(0, ExtensionLocation(mName), base);
}

bool UniversalPath::RemoveExtensionIfMatch(const unistring& ext) {
  size_t at = ExtensionLocation(mName);
  if (!CaseInsensitiveEqual(std::u16string_view(mName).substr(at), ext)) return false;
  mName.erase(at);
  return true;
}

Error UniversalPath::AppendToName(const unistring& text) {
  mName.insert(ExtensionLocation(mName), text);
  FilePlatformSpec spec;
  return MakePlatformSpec(spec);
}

// ---- Elements and shape -----------------------------------------------------

uint32_t UniversalPath::CountPathElements() const {
  uint32_t n = 0;
  for (char16_t c : mDirectory) n += (c == kSep);
  return n;
}

unistring UniversalPath::GetPathElement(uint32_t index) const {
  size_t start, end;
  if (!ElementRange(mDirectory, index, start, end)) return unistring();
  return unistring(mDirectory.substr(start, end - start));
}

void UniversalPath::SetPathElement(uint32_t index, const unistring& text) {
  size_t start, end;
  if (!ElementRange(mDirectory, index, start, end)) return;
  mDirectory.replace(start, end - start, text);
}

void UniversalPath::DeletePathElement(uint32_t index) {
  if (index == 0 && IsAbsolute()) return;
  size_t start, end;
  if (!ElementRange(mDirectory, index, start, end)) return;
  mDirectory.erase(start, end + 1 - start);
}

bool UniversalPath::IsAbsolute() const {
  return !mDirectory.empty() && mDirectory[0] == kSep;
}

bool UniversalPath::IsValid() const {
  const size_t n = mDirectory.size();
  if (n == 0) {
    if (mName.empty()) return false;
  } else {
    if (mDirectory[n - 1] != kSep || n == 1) return false;
    if (n >= 3 && mDirectory[0] == kSep && mDirectory[1] == kSep &&
        CountPathElements() < 4) {
      return false;
    }
  }
  if (mName.find_first_of(std::u16string_view(u"\uE000\uE001")) != unistring::npos) return false;
  if (mType == kType_QNNet) {
    if (CountPathElements() < 2 || !IsAbsolute()) return false;
    unistring host = GetPathElement(1);
    bool dotted = std::all_of(host.begin(), host.end(),
                              [](char16_t c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
    if (dotted && std::count(host.begin(), host.end(), u'.') != 3) return false;
  }
  return true;
}

void UniversalPath::SetToChild(const unistring& name) {
  if (name.empty() || mDirectory.empty()) return;
  mDirectory += name;
  mDirectory.push_back(kSep);
}

void UniversalPath::SetToParent() {
  if (!mName.empty()) {
    mName.clear();
    return;
  }
  size_t n = mDirectory.size();
  if (n == 0 || n == 2) return;
  if (n == 1) {
    if (mDirectory[0] != kSep) mDirectory.clear();
    return;
  }
  for (size_t i = n - 2;; --i) {
    if (mDirectory[i] == kSep) {
      mDirectory.erase(i + 1);
      return;
    }
    if (i == 0) break;
  }
  mDirectory.clear();
}

bool UniversalPath::AppendSubPath(const unistring& text) {
  if (text.find(u"/.") != unistring::npos) return false;
  if (text.empty() || !IsValid()) return false;
  if (text[0] == u'/') {
    mName.clear();
    return SetUserEntryFormat(GetUserEntryFormat() + text.substr(1));
  }
  mName = text;
  std::replace(mName.begin(), mName.end(), u'/', u'_');
  return IsValid();
}

UniversalPath UniversalPath::GetRootPath() const {
  UniversalPath walk(*this);
  UniversalPath lastValid;
  while (walk.IsValid()) {
    lastValid = walk;
    walk.SetToParent();
    if (walk.mDirectory == lastValid.mDirectory && walk.mName == lastValid.mName) break;
  }
  return lastValid;
}

bool UniversalPath::IsMyChild(const UniversalPath& other) const {
  if (!mName.empty() || !IsAbsolute() || !other.IsAbsolute()) return false;
  if (mDirectory.size() >= other.mDirectory.size()) {
    return !other.mName.empty() && CaseInsensitiveEqual(mDirectory, other.mDirectory);
  }
  return CaseInsensitiveStartsWith(other.mDirectory, mDirectory);
}

unistring UniversalPath::GetChildSubPath(const UniversalPath& parent) const {
  const unistring& prefix = parent.mDirectory;
  if (mDirectory.size() < prefix.size() || mDirectory.compare(0, prefix.size(), prefix) != 0) {
    return unistring();
  }
  unistring rest(mDirectory.substr(prefix.size()));
  if (!rest.empty() && rest.back() == kSep) rest.pop_back();
  return rest;
}

// ---- Comparison -----------------------------------------------------------------

bool UniversalPath::operator==(const UniversalPath& other) const {
  return PortableType(mType) == PortableType(other.mType) &&
         CaseInsensitiveEqual(mDirectory, other.mDirectory) &&
         CaseInsensitiveEqual(mName, other.mName);
}

int32_t UniversalPathCompare(const UniversalPath& a, const UniversalPath& b) {
  int32_t r = CollateText(a.mType, b.mType);
  if (r == 0) r = CollateText(a.mDirectory, b.mDirectory);
  if (r == 0) r = CollateText(a.mName, b.mName);
  return r;
}

bool UniversalPath::operator<(const UniversalPath& other) const {
  return UniversalPathCompare(*this, other) < 0;
}

bool UniversalPath::operator>(const UniversalPath& other) const {
  return UniversalPathCompare(*this, other) > 0;
}

bool UniversalPath::SameFile(const UniversalPath& other, const unistring& ext) const {
  if (!CaseInsensitiveEqual(mDirectory, other.mDirectory)) return false;
  UniversalPath a(unistring(), unistring(), mName);
  UniversalPath b(unistring(), unistring(), other.mName);
  a.RemoveExtensionIfMatch(ext);
  b.RemoveExtensionIfMatch(ext);
  return CaseInsensitiveEqual(a.mName, b.mName);
}

int32_t UniversalPath::CaseInsensitiveMatch(const UniversalPath& other) const {
  const bool sameFolder = CaseInsensitiveEqual(mDirectory, other.mDirectory);
  if (CaseInsensitiveEqual(mName, other.mName)) return sameFolder ? 0 : 2;
  if (CaseInsensitiveEqual(mName, other.GetBasename())) return sameFolder ? 1 : 3;
  return -1;
}

// ---- Resolution -------------------------------------------------------------------

Error UniversalPath::SetRelativeTo(const UniversalPath& base) {
  if (!IsAbsolute() || !base.IsAbsolute()) return Error(20300);
  std::vector<std::u16string_view> mine = SplitElements(mDirectory);
  std::vector<std::u16string_view> theirs = SplitElements(base.mDirectory);
  // Element 0 of both is the empty root; the walk starts at element 1.
  size_t matched = 1;
  while (matched < mine.size() && matched < theirs.size() &&
         mine[matched] == theirs[matched]) {
    ++matched;
  }
  if (matched == 1 && mine.size() > 1 && theirs.size() > 1) return Error(0);  // nothing in common

  unistring relative;
  for (size_t i = matched; i < theirs.size(); ++i) {
    relative.push_back(kParent);
    relative.push_back(kSep);
  }
  for (size_t i = matched; i < mine.size(); ++i) relative.append(mine[i]);
  mDirectory = relative;

  const size_t n = mType.size();
  if (n < 4) {
  } else if (EndsWith(mType, u"mac") || EndsWith(mType, u"win")) {
    mType.erase(n - 3);
  } else if (EndsWith(mType, u"net")) {
    mType = kType_File;
  } else if (n > 7 && EndsWith(mType, u"unix")) {
    mType.erase(n - 4);
  }
  return Error(0);
}

Error UniversalPath::SetAbsoluteFrom(const UniversalPath& base) {
  if (IsAbsolute() || !base.IsAbsolute()) return Error(20300);
  if (mDirectory.empty()) {
    mDirectory = base.mDirectory;
  } else if (mDirectory.size() >= 2 && mDirectory[0] == kParent && mDirectory[1] == kSep) {
    UniversalPath up(base.mType, base.mDirectory, unistring());
    size_t at = 0;
    while (mDirectory.size() >= at + 2 && mDirectory[at] == kParent && mDirectory[at + 1] == kSep) {
      if (up.CountPathElements() == 0) return Error(20300);
      up.SetToParent();
      at += 2;
    }
    mDirectory = up.mDirectory + mDirectory.substr(at);
  } else {
    mDirectory = base.mDirectory + mDirectory;
  }
  if (base.mType == kType_QNNet) mType = base.mType;
  return Error(0);
}

// ---- User-entry form ------------------------------------------------------------------

unistring URLLightEncode(const unistring& text) {
  unistring out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'/') {
      out += u"%2F";
    } else if (c == u'%') {
      out += u"%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

unistring URLLightDecode(const unistring& text) {
  unistring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      out.push_back(text[i++]);
      continue;
    }
    int hi = 0, lo = 0;
    if (i + 1 < text.size() && Unicode::DecodeHexNybble(text[i + 1], hi)) {
      if (i + 2 < text.size() && Unicode::DecodeHexNybble(text[i + 2], lo)) {
        out.push_back(static_cast<char16_t>(hi * 16 + lo));
        i += 3;
        continue;
      }
      // '%', one digit and then a non-digit (or the end): copied as is.
      size_t n = std::min<size_t>(3, text.size() - i);
      out.append(text, i, n);
      i += n;
      continue;
    }
    // '%' at the end or before a non-digit: copied with that unit.
    size_t n = std::min<size_t>(2, text.size() - i);
    out.append(text, i, n);
    i += n;
  }
  return out;
}

bool UniversalPath::SetUserEntryFormat(const unistring& text) {
  size_t colon = text.find(u':');
  size_t body = 0;
  if (colon == unistring::npos ||
      (colon == 2 && text[0] == u'/' &&
       ((text[1] >= u'A' && text[1] <= u'Z') || (text[1] >= u'a' && text[1] <= u'z')))) {
    mType = (!text.empty() && text[0] == u'$') ? unistring() : kType_File;
  } else {
    mType = unistring(text.substr(0, colon));
    body = colon + 1;
  }
  // The last '/' of the body: a '/' inside the type is not a folder.
  size_t slash = text.rfind(u'/');
  if (slash == unistring::npos || slash < body) {
    mDirectory.clear();
    mName = unistring(text.substr(body));
  } else {
    mDirectory = unistring(text.substr(body, slash + 1 - body));
    mName = unistring(text.substr(slash + 1));
  }
  mType = URLLightDecode(mType);
  mDirectory = URLLightDecode(mDirectory);
  mName = URLLightDecode(mName);
  // A ".." folder becomes the parent marker.  Only a whole element is a
  // parent step: a folder whose name merely ends in ".." ("v2..") keeps it.
  for (size_t at = 0; at + 3 <= mDirectory.size(); ++at) {
    if ((at == 0 || mDirectory[at - 1] == u'/') && mDirectory.compare(at, 3, u"../") == 0) {
      mDirectory.replace(at, 2, 1, kParent);
    }
  }
  std::replace(mDirectory.begin(), mDirectory.end(), u'/', kSep);
  return IsValid();
}

unistring UniversalPath::GetUserEntryFormat() const {
  unistring out = URLLightEncode(mType);
  if (!mType.empty()) out.push_back(u':');
  for (char16_t c : mDirectory) {
    if (c == kParent) {
      out += u"..";
    } else if (c == kSep) {
      out.push_back(u'/');
    } else if (c == u'/') {
      out += u"%2F";
    } else if (c == u'%') {
      out += u"%25";
    } else {
      out.push_back(c);
    }
  }
  out += URLLightEncode(mName);
  return out;
}

// ---- Portable forms ------------------------------------------------------------

bool IsWinAbsolutePath(const UniversalPath& path) {
  const unistring& d = path.mDirectory;
  if (d.size() < 3 || d[0] != kSep) return false;
  return (d.size() > 3 && d[2] == u':' && d[3] == kSep) || d[1] == kSep;
}

Error UniversalPath::GetPosixPath(unistring& text) const {
  text.clear();
  const unistring rootVolume = RootVolumeName();
  const bool absolute = IsAbsolute();
  // A network shape whose "host" is the root volume is a local path: on
  // this platform every path read from POSIX text has that shape.
  if (mType == kType_QNNet ||
      (IsWinAbsolutePath(*this) &&
       !(mDirectory[1] == kSep && CaseInsensitiveEqual(GetPathElement(1), rootVolume)))) {
    text = u"?";
    return Error(5);
  }
  uint32_t i = 0;
  for (std::u16string_view e : SplitElements(mDirectory)) {
    e.remove_suffix(1);
    if (i == 1 && absolute) {
      if (CaseInsensitiveEqual(e, rootVolume)) {
        ++i;
        continue;
      }
      text += u"Volumes/";
    }
    text.append(e);
    text.push_back(u'/');
    ++i;
  }
  text += mName;
  return Error(0);
}

Error UniversalPath::SetWithPosixPath(const unistring& text) {
  if (text == u"?") return Error(5);
  if (!SetUserEntryFormat(u"file:" + text)) return Error(5);
  if (IsAbsolute() && CountPathElements() > 1) {
    if (GetPathElement(1) == u"Volumes") {
      DeletePathElement(1);
    } else {
      mDirectory.insert(1, RootVolumeName() + unistring(1, kSep));
    }
  }
  return Error(0);
}

Error UniversalPath::GetWinPath(unistring& text) const {
  text.clear();
  const bool absolute = IsAbsolute();
  if (mType == kType_QNNet || (absolute && !IsWinAbsolutePath(*this))) {
    text = u"?";
    return Error(5);
  }
  uint32_t i = 0;
  for (std::u16string_view e : SplitElements(mDirectory)) {
    e.remove_suffix(1);
    if (i == 1 && absolute && !e.empty()) text.clear();
    text.append(e);
    text.push_back(u'\\');
    ++i;
  }
  text += mName;
  return Error(0);
}

Error UniversalPath::SetWithWinPath(const unistring& text) {
  if (text == u"?") return Error(5);
  unistring entry(u"file:");
  if (text.size() >= 2 && text[0] != u'/' && text[1] == u':') entry.push_back(u'\\');
  entry += text;
  std::replace(entry.begin(), entry.end(), u'\\', u'/');
  return Error(SetUserEntryFormat(entry) ? 0 : 5);
}

std::string UniversalPath::GetAsURL() const {
  std::string url;
  if (mType == kType_QNNet) {
    std::string host;
    GetPathElement(1).ConvertToStdString(host, Unicode::kEncoding_UTF8);
    url = "qnr://" + host + "/";
    AppendUTF8URL(url, mName);
    return url;
  }
  if (!IsAbsolute()) return url;
  const unistring rootVolume = RootVolumeName();
  url = "file:";
  uint32_t i = 0;
  for (std::u16string_view e : SplitElements(mDirectory)) {
    e.remove_suffix(1);
    // Element 1 is the volume: "//" starts the URL's path, then a drive
    // letter stays, the root volume is left out and any other volume goes
    // below "Volumes".  An empty element 1 is the root volume of this
    // platform, so [S S docs S] gives "file:///docs/", not a host "docs".
    if (i == 1) {
      url += "//";
      const bool drive = e.size() == 2 && e[1] == u':';
      if (!drive) {
        if (CaseInsensitiveEqual(e, rootVolume)) {
          ++i;
          continue;
        }
        url += "Volumes/";
      }
    }
    AppendUTF8URL(url, unistring(e));
    url.push_back('/');
    ++i;
  }
  AppendUTF8URL(url, mName);
  return url;
}

std::string UniversalPath::GetAsRelativeURL() const {
  std::string url;
  if (mType.compare(0, 4, u"file") != 0 || IsAbsolute()) return url;
  for (std::u16string_view e : SplitElements(mDirectory)) {
    e.remove_suffix(1);
    AppendUTF8URL(url, unistring(e));
    url.push_back('/');
  }
  AppendUTF8URL(url, mName);
  return url;
}

// ---- Native form --------------------------------------------------------------

Error UniversalPath::MakePlatformSpec(FilePlatformSpec& spec, bool) const {
  if (mType != kType_File && mType != kType_FilePlatform && mType != kType_Image &&
      mType != kType_ImagePlatform && mType != kType_Movie &&
      mType != kType_MoviePlatform) {
    return Error(20302);
  }
  unistring text;
  text.reserve(mDirectory.size() + mName.size() + 1);
  for (char16_t c : mDirectory) {
    if (c == kParent) {
      text += u"..";
    } else if (c == kSep) {
      text.push_back(u'/');
    } else {
      text.push_back(c);
    }
  }
  if (!text.empty() && text.back() != u'/') text.push_back(u'/');
  text += mName;
  std::string bytes;
  if (!ToNativeBytes(text, bytes)) return Error(20301);
  spec = bytes.c_str();
  return Error(0);
}

void UniversalPath::TranslatePosixPath(unistring& directory, unistring& name,
                                       const unistring& posix, bool isFolder) {
  directory.clear();
  size_t start = 0;
  for (;;) {
    size_t slash = posix.find(u'/', start);
    if (slash == unistring::npos) break;
    std::u16string_view seg(posix.data() + start, slash - start);
    if (seg == u"..") {
      directory.push_back(kParent);
      directory.push_back(kSep);
    } else if (seg.empty()) {
      directory.push_back(kSep);
    } else if (seg != u".") {
      directory.append(seg);
      directory.push_back(kSep);
    }
    start = slash + 1;
  }
  unistring rest(posix.substr(start));
  if (isFolder) {
    if (!rest.empty()) {
      directory += rest;
      directory.push_back(kSep);
    }
    name.clear();
  } else {
    name = rest;
  }
}

Error UniversalPath::GetPlatformStrings(unistring& type, unistring& directory,
                                        unistring& name,
                                        const FilePlatformSpec& spec,
                                        bool isFolder) {
  unistring text;
  if (spec.path &&
      !text.ConvertFromStdString(std::string(spec.path), Unicode::kEncoding_UTF8)) {
    return Error(20301);
  }
  type = kType_FilePlatform;
  TranslatePosixPath(directory, name, text, isFolder);
  if (directory.size() < 2 && name.empty()) return Error(20403);
  return Error(0);
}

Error UniversalPath::GetPlatformStrings(unistring& type, unistring& directory,
                                        unistring& name,
                                        const FilePlatformSpec& spec) {
  bool folder = false;
  struct stat st;
  if (spec.path && StatRetry(spec.path, &st) == 0) folder = S_ISDIR(st.st_mode);
  return GetPlatformStrings(type, directory, name, spec, folder);
}

Error UniversalPath::Set(const FilePlatformSpec& spec) {
  return GetPlatformStrings(mType, mDirectory, mName, spec);
}

Error UniversalPath::Set(const FilePlatformSpec& spec, bool isFolder) {
  return GetPlatformStrings(mType, mDirectory, mName, spec, isFolder);
}

Error UniversalPath::Set(const FilePlatformSpec& spec, const FilePlatformSpec& baseSpec) {
  Error err = Set(spec);
  if (err.code != 0) return err;
  UniversalPath base;
  err = base.Set(baseSpec);
  if (err.code != 0) return err;
  return SetRelativeTo(base);
}

unistring UniversalPath::GetCommandLineFormat() const {
  FilePlatformSpec spec;
  unistring text;
  if (MakePlatformSpec(spec).code != 0) return text;
  text.ConvertFromStdString(std::string(spec.path), Unicode::kEncoding_UTF8);
  if (mName.empty() && !text.empty() && text.back() != u'/') text.push_back(u'/');
  return text;
}

std::string UniversalPath::GetOSCommandLineFormat() const {
  FilePlatformSpec spec;
  std::string text;
  if (MakePlatformSpec(spec).code != 0) return text;
  text = spec.path;
  if (mName.empty() && !text.empty() && text.back() != '/') text.push_back('/');
  return text;
}

bool UniversalPath::SetCommandLineFormat(const unistring& text) {
  std::string bytes;
  if (!ToNativeBytes(text, bytes)) return false;
  FilePlatformSpec spec;
  spec = bytes.c_str();
  return Set(spec).code == 0;
}

bool UniversalPath::SetCommandLineFormat(const std::string& text) {
  unistring decoded;
  if (!decoded.ConvertFromStdString(text, Unicode::kEncoding_UTF8)) return false;
  return SetCommandLineFormat(decoded);
}

void UniversalPath::SetCommandLineFormat(const unistring& text, bool isFolder) {
  mType = kType_FilePlatform;
  TranslatePosixPath(mDirectory, mName, text, isFolder);
}

bool UniversalPath::SetOSCommandLineFormat(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos) return false;
  FilePlatformSpec spec;
  spec = bytes.c_str();
  return Set(spec).code == 0;
}

bool UniversalPath::SetFromURL(const std::string& url) {
  static const char kScheme[] = "file://";
  if (url.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kScheme[i]) return false;
  }
  size_t pathStart = url.find('/', 7);  // after an optional host
  if (pathStart == std::string::npos) return false;
  std::string host = url.substr(7, pathStart - 7);
  if (!host.empty() && host != "localhost") return false;
  std::string path;
  for (size_t i = pathStart; i < url.size(); ++i) {
    int hi = 0, lo = 0;
    if (url[i] == '%' && i + 2 < url.size() && Unicode::DecodeHexNybble(static_cast<unsigned char>(url[i + 1]), hi) &&
        Unicode::DecodeHexNybble(static_cast<unsigned char>(url[i + 2]), lo)) {
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (url[i] == '?' || url[i] == '#') {
      break;
    } else {
      path.push_back(url[i]);
    }
  }
  if (path.find('\0') != std::string::npos) return false;
  return SetCommandLineFormat(path);
}

std::string UniversalPath::CopyAsURL(bool isFolder) const {
  std::string native = GetOSCommandLineFormat();
  if (native.empty()) return native;
  if (isFolder && native.back() != '/') native.push_back('/');
  if (!isFolder && native.size() > 1 && native.back() == '/') native.pop_back();
  std::string url = "file://";
  for (unsigned char b : native) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::strchr("-._~!$&'()*+,;=:@/", b) != nullptr) {
      url.push_back(static_cast<char>(b));
    } else {
      url.push_back('%');
      url.push_back(Unicode::NybbleToHex(b >> 4));
      url.push_back(Unicode::NybbleToHex(b));
    }
  }
  return url;
}

bool UniversalPath::PlatformCheckName(const unistring& name) {
  if (name.size() > PlatformGetMaximumFilenameLength()) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char16_t c) { return c == u':' || c < 0x20; });
}

const char* const kNSPOSIXErrorDomain = "NSPOSIXErrorDomain";
const char* const kNSCocoaErrorDomain = "NSCocoaErrorDomain";

Error ConvertNSError(const PlatformError* error) {
  if (!error) return Error(0);
  if (error->domain == kNSPOSIXErrorDomain) {
    if (error->code < 0 || error->code > 0x7FFFFFFF) return Error(-1);
    return ConvertUnixError(static_cast<int>(error->code));
  }
  if (error->domain != kNSCocoaErrorDomain) return Error(-1);
  switch (error->code) {
    case 0:
      return Error(0);
    case 4:
    case 260:
      return Error(20405);
    case 255:
    case 257:
    case 513:
      return Error(20402);
    case 256:
    case 259:
      return Error(20410);
    case 258:
    case 514:
      return Error(20403);
    case 512:
      return Error(20409);
    case 640:
      return Error(809);
    default:
      return Error(-1);
  }
}

// ---- File operations ----------------------------------------------------------

bool UniversalPath::Exists(bool& isFolder) const {
  if (mDirectory.empty()) return false;
  isFolder = false;
  if (IsExistingFolder(*this)) {
    isFolder = true;
    return true;
  }
  return File::Exists(*this);
}

Error UniversalPath::Delete() const {
  bool folder = false;
  if (!Exists(folder)) return Error(0);
  if (!folder) {
    File file(*this, File::Fork(0));
    return file.Delete();
  }
  // The folder with everything in it, deepest entries first; links are
  // removed, never followed.
  UniversalPath asFolder(mType, mDirectory, unistring());
  asFolder.SetToChild(mName);
  FilePlatformSpec spec;
  Error err = asFolder.MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  // The root folder of the file system is never emptied, whatever path
  // names it ("/", "/../", a link to it is only unlinked).
  struct stat target, root;
  if (LstatRetry(spec.path, &target) == 0 && StatRetry("/", &root) == 0 &&
      target.st_dev == root.st_dev && target.st_ino == root.st_ino) {
    return Error(20402);
  }
  int rc = ::nftw(spec.path, RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (rc == 0) return Error(0);
  return ConvertUnixError(rc > 0 ? rc : errno);
}

Error UniversalPath::FreeSpace(int64_t& bytes) const {
  FilePlatformSpec spec;
  Error err = MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  bool triedParent = false;
  for (;;) {
    struct statvfs vfs;
    int rc;
    do {
      rc = ::statvfs(spec.path, &vfs);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
      return Error(0);
    }
    int e = errno;
    if (e == ENOENT && !triedParent) {
      triedParent = true;
      UniversalPath parent(*this);
      parent.SetToParent();
      if (parent.MakePlatformSpec(spec, true).code != 0) return ConvertUnixError(ENOENT);
      continue;
    }
    return ConvertUnixError(e);
  }
}

Error UniversalPath::FreeSpaceOnLocalVol(int64_t& bytes) const {
  bytes = 0;
  return FreeSpace(bytes);
}

void UniversalPath::MakeTempName() {
  const uint64_t micros = DateTime::NowAsMicroSecSinceEpoch();
  std::ostringstream out;
  // The calling thread's native handle, printed as a stream prints a
  // pointer ("0x" and lower-case hexadecimal).
  const void* thread = reinterpret_cast<const void*>(Thread::CurrentThread()->GetThreadID());
  out << std::hex << static_cast<unsigned long>(::getpid()) << '_' << thread << '_'
      << micros << ".tmp";
  mName = unistring(out.str(), Unicode::kEncoding_UTF8);
}

UniversalPath::InFileBoxCall UniversalPath::sInFileBoxCall = nullptr;
UniversalPath::FileBoxFreeSpaceCall UniversalPath::sFileBoxFreeSpaceCall = nullptr;

Error UniversalPath::MoveTo(const Directory& folder) const {
  unistring entryName = mName;
  if (entryName.empty()) {
    uint32_t count = CountPathElements();
    entryName = count > 0 ? GetPathElement(count - 1) : unistring();
  }
  // Without a name of its own (the root, a parent marker) the entry has no
  // place in the target, and "deleting what stands there" would hit the
  // target folder itself.
  if (entryName.empty() || entryName == unistring(1, kParent)) return Error(20403);
  bool isFolder = false;
  if (UniversalPath(folder.mType, folder.mDirectory, unistring()).Exists(isFolder) && isFolder) {
    UniversalPath existing(folder.mType, folder.mDirectory, entryName);
    // Already in place: the entry "in the way" is the one to move.
    std::string from, there;
    struct stat a, b;
    if (EntryNative(*this, from).code == 0 && EntryNative(existing, there).code == 0 &&
        LstatRetry(from.c_str(), &a) == 0 && LstatRetry(there.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      return Error(0);
    }
    if (existing.Delete().code != 0) return Error(20404);
  } else {
    Error err = CreateFolder(folder);
    if (err.code != 0) {
      PathLogLine(kPathDebugBitFiles, "UniversalPath::MoveTo() failed to create directory " +
                                  folder.GetOSCommandLineFormat() +
                                  ", error = " + std::to_string(err.code));
      return err;
    }
  }
  std::string from, to;
  Error err = EntryNative(*this, from);
  if (err.code != 0) return err;
  err = EntryNative(UniversalPath(folder.mType, folder.mDirectory, entryName), to);
  if (err.code != 0) return err;
  if (::rename(from.c_str(), to.c_str()) != 0) return ConvertUnixError(errno, 0);
  return Error(0);
}

Error UniversalPath::CopyTo(const UniversalPath& destination, bool overwrite) const {
  // A missing source must not cost the destination its contents.
  if (!File::Exists(*this)) return Error(20405);
  bool isFolder = false;
  if (destination.Exists(isFolder)) {
    Error err(0);
    std::string from, to;
    struct stat a, b;
    const bool same = EntryNative(*this, from).code == 0 &&
                      EntryNative(destination, to).code == 0 &&
                      StatRetry(from.c_str(), &a) == 0 && StatRetry(to.c_str(), &b) == 0 &&
                      a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (same || !overwrite) {
      err = Error(20406);
    } else {
      err = destination.Delete();
    }
    if (err.code != 0) {
      PathLogLine(kPathDebugBitFiles, "UniversalPath::CopyTo() failed, error = " + std::to_string(err.code));
      return err;
    }
  }
  return CopyContents(*this, destination);
}

bool UniversalPath::IsSoftlink() const {
  std::string native;
  if (EntryNative(*this, native).code != 0) return false;
  struct stat st;
  return LstatRetry(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Error UniversalPath::DeleteSoftlink() const {
  if (!EntryExists(*this) && !IsSoftlink()) return Error(0);
  std::string native;
  Error err = EntryNative(*this, native);
  if (err.code != 0) return err;
  if (::unlink(native.c_str()) != 0) return ConvertUnixError(errno, 0);
  return Error(0);
}

Error UniversalPath::SetPermissions(uint32_t mode) const {
  if (!EntryExists(*this)) return Error(20405);
  std::string native;
  if (!GetCommandLineFormat().ConvertToStdString(native, Unicode::kEncoding_UTF8) ||
      native.empty()) {
    return Error(5);
  }
  if (::chmod(native.c_str(), static_cast<mode_t>(mode)) != 0) return ConvertUnixError(errno);
  return Error(0);
}

Error UniversalPath::FreeSpaceOnVol(int64_t& bytes, bool flag) const {
  bytes = 0;
  Error err = FreeSpace(bytes);
  if (err.code != 0) return err;
  if (sInFileBoxCall && sFileBoxFreeSpaceCall && sInFileBoxCall(*this)) {
    int64_t cloud = 0;
    err = sFileBoxFreeSpaceCall(cloud, flag);
    if (err.code != 0) return err;
    PathLogLine(kDebugBitFileBox, "UniversalPath::FreeSpaceOnVol() comparing freeSpace: " +
                                  std::to_string(bytes) +
                                  ", vs freeFileBoxSpace: " + std::to_string(cloud));
    bytes = std::min(bytes, cloud);
  }
  return Error(0);
}

bool UniversalPath::IsInFileBox() const { return sInFileBoxCall ? sInFileBoxCall(*this) : false; }

bool UniversalPath::IsSameVolume(const UniversalPath& other) const {
  std::string a, b;
  struct stat sa, sb;
  return EntryNative(*this, a).code == 0 && EntryNative(other, b).code == 0 &&
         StatRetry(a.c_str(), &sa) == 0 && StatRetry(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev;
}

bool CutBaseToFit(const UniversalPath& start, const unistring& suffix, UniversalPath& result) {
  unistring base = start.GetBasename();
  const unistring ext = start.GetExtension();
  result = start;
  do {
    RemoveLastCharacter(base);
    result.mName = base + ext;
    if (result.AppendToName(suffix).code == 0) return true;
  } while (!base.empty());
  return false;
}

void GetLastDupFileName(UniversalPath& path, UniversalPath& result, const unistring& suffix) {
  const UniversalPath start = path;
  if (path.AppendToName(suffix).code != 0) CutBaseToFit(start, suffix, path);
  result = path;
  if (!EntryExists(path)) return;
  path = start;
  for (uint64_t n = 1;; ++n) {
    unistring text(u" ");
    for (char digit : std::to_string(n)) text.push_back(static_cast<char16_t>(digit));
    result = start;
    if (result.AppendToName(text).code != 0 && !CutBaseToFit(start, text, result)) return;
    if (!EntryExists(result)) return;
  }
}

void MakeDupFileName(UniversalPath& path, const unistring& suffix) {
  UniversalPath result;
  GetLastDupFileName(path, result, suffix);
  path = result;
}

bool FindWritableFile(UniversalPath& path) {
  UniversalPath scratch = path;
  UniversalPath dup;
  GetLastDupFileName(scratch, dup, unistring());
  if (File::Exists(path)) {
    File existing(path, File::Fork(0));
    if (existing.Open(File::Permission(2), 0).code == 0) {
      existing.Close();
      return true;
    }
    File probe(dup, File::Fork(0));
    if (probe.PlatformCreate(nullptr, false).code != 0) return false;
    path = dup;
    probe.Delete();
    return true;
  }
  File probe(path, File::Fork(0));
  if (probe.PlatformCreate(nullptr, false).code != 0) return false;
  probe.Delete();
  return true;
}

UniversalPath UniversalPath::FindSupportOverrideFile(const unistring& name) {
  if (name.empty()) return UniversalPath();
  for (int32_t kind : sSupportOverrideSearchDirectories) {
    Directory folder(*Directory::GetDirectory(static_cast<Directory::DirectoryType>(kind)));
    if (folder.mDirectory.empty()) continue;
    UniversalPath candidate = folder.MakeUniversalPath(name);
    if (File::Exists(candidate)) return candidate;
  }
  // The development tree: from the app's folder up past the build folders
  // to the folder that holds the engine's sources.
  UniversalPath up(*Directory::GetDirectory(Directory::kApplicationDirectory));
  if (!up.mDirectory.empty()) {
    up.SetToParent();
    static const char16_t* const kBuildFolders[] = {u"Products", u"Build", u"Quillon",
                                                    u"DerivedData"};
    for (const char16_t* folder : kBuildFolders) {
      uint32_t count = up.CountPathElements();
      if (count > 0 && up.GetPathElement(count - 1) == folder) up.SetToParent();
    }
    up.SetToChild(u"Velmar");
    UniversalPath candidate(up.mType, up.mDirectory, name);
    if (File::Exists(candidate)) return candidate;
  }
  return UniversalPath();
}

UniversalPath UniversalPath::FindSupportOverrideFile(const std::string& utf8Name) {
  unistring name;
  if (!name.ConvertFromStdString(utf8Name, Unicode::kEncoding_UTF8)) return UniversalPath();
  return FindSupportOverrideFile(name);
}

std::ostream& operator<<(std::ostream& out, const UniversalPath& path) {
  std::string text;
  path.GetUserEntryFormat().ConvertToStdString(text, Unicode::kEncoding_UTF8);
  return out << text;
}

}  // namespace Velmar
