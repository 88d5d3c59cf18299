// Velmar::UniversalPath: string operations, the native (POSIX) form and the
// file operations on paths.
//
// The native form on this platform is UTF-8 POSIX text of at most 1023
// bytes plus the terminating zero.  Conversion is strict: an unpaired
// surrogate or a U+0000 inside a path has no native form (20301), so a
// path never reaches a system call cut short or mis-encoded.
#include "Velmar/Support/Files/UniversalPath.h"

#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

const unistring UniversalPath::kType_File(u"file");
const unistring UniversalPath::kType_FilePlatform(u"filemac");
const unistring UniversalPath::kType_Image(u"image");
const unistring UniversalPath::kType_ImagePlatform(u"imagemac");
const unistring UniversalPath::kType_Movie(u"movie");
const unistring UniversalPath::kType_MoviePlatform(u"moviemac");
const unistring UniversalPath::kType_QNNet(u"qnnet");

namespace {

constexpr char16_t kSep = UniversalPath::kCharPathSeparator;
constexpr char16_t kParent = UniversalPath::kCharParentDirectory;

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
  size_t start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    size_t sep = mDirectory.find(kSep, start);
    if (sep == unistring::npos) return unistring();
    start = sep + 1;
  }
  size_t end = mDirectory.find(kSep, start);
  if (end == unistring::npos) return unistring();
  return unistring(mDirectory.substr(start, end - start));
}

void UniversalPath::SetPathElement(uint32_t index, const unistring& text) {
  size_t start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    size_t sep = mDirectory.find(kSep, start);
    if (sep == unistring::npos) return;
    start = sep + 1;
  }
  size_t end = mDirectory.find(kSep, start);
  if (end == unistring::npos) return;
  mDirectory.replace(start, end - start, text);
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
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t micros = static_cast<uint64_t>(ts.tv_sec) * 1000000u +
                    static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  std::ostringstream out;
  // The native handle of the calling thread, printed as a stream prints a
  // pointer ("0x" and lower-case hexadecimal).
  const void* thread = reinterpret_cast<const void*>(::pthread_self());
  out << std::hex << static_cast<unsigned long>(::getpid()) << '_' << thread << '_'
      << micros << ".tmp";
  mName = unistring(out.str(), Unicode::kEncoding_UTF8);
}

UniversalPath UniversalPath::FindSupportOverrideFile(const unistring& name) {
  if (name.empty()) return UniversalPath();
  static const Directory::DirectoryType kSearch[] = {
      Directory::kExecutableDirectory, Directory::kApplicationDirectory,
      Directory::kDocumentsDirectory};
  for (Directory::DirectoryType kind : kSearch) {
    Directory folder(*Directory::GetDirectory(kind));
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

}  // namespace Velmar
