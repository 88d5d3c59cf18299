// Velmar::Directory: folder operations and the special-folder registry.
//
// The special folders come from the platform's app folders: the home
// folder is the app's data container, the documents, caches and support
// folders lie inside it, the temporary folder is its "tmp", and the
// executable and application folders are the app's bundle (the folder of
// the running program when no bundle folder exists).  The localization
// folder is the bundle's "<language>.lproj" that best matches the user's
// language settings.
#include "Velmar/Support/Files/Directory.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FileCopyTransformer.h"
#include "Velmar/Support/Files/FindFile.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Folders/AppFolders.h"

namespace Velmar {

constinit Mutex sDirectoriesLock;

namespace {

constexpr unsigned kDebugBackup = 16;

// Everything below is guarded by sDirectoriesLock.
std::unique_ptr<Directory> sSlots[Directory::kDirectoryTypeCount];
std::unique_ptr<Directory> sTemporaryDirectory;
int sLanguageInUse = -1;

// A native folder text as a directory, without asking the file system.
Directory FromPlatformFolder(const std::string& text) {
  Directory dir;
  if (text.empty()) return dir;
  unistring utf16;
  if (!utf16.ConvertFromStdString(text, Unicode::kEncoding_UTF8)) return dir;
  UniversalPath path;
  path.mType = UniversalPath::kType_FilePlatform;
  UniversalPath::TranslatePosixPath(path.mDirectory, path.mName, utf16, true);
  return Directory(path);
}

std::string WithSlash(const std::string& p) {
  return (p.empty() || p.back() == '/') ? p : p + "/";
}

std::string ExecutableFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string BundleFolder() {
  std::string bundle = Platform::AppFolders::Get(Platform::AppFolder::kBundle);
  return bundle.empty() ? ExecutableFolder() : WithSlash(bundle);
}

std::string AppFolder(Platform::AppFolder which) {
  return WithSlash(Platform::AppFolders::Get(which));
}

std::string CurrentFolder() {
  char buf[1024];
  return ::getcwd(buf, sizeof(buf)) ? WithSlash(buf) : std::string();
}

// The user's languages in order of preference, as language codes ("de",
// "pt_BR"), from the locale environment.
std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&out](std::string code) {
    code = code.substr(0, code.find_first_of(".@"));
    if (code.empty() || code == "C" || code == "POSIX") return;
    out.push_back(code);
    size_t cut = code.find('_');
    if (cut != std::string::npos) out.push_back(code.substr(0, cut));
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string s(list);
    for (size_t start = 0; start <= s.size();) {
      size_t colon = s.find(':', start);
      if (colon == std::string::npos) colon = s.size();
      add(s.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var)) add(v);
  }
  out.push_back("en");
  out.push_back("Base");
  return out;
}

// The bundle's localization folder best matching the user's languages; the
// bundle folder itself when it has none.
std::string LocalizedFolder() {
  std::string bundle = BundleFolder();
  if (bundle.empty()) return bundle;
  std::vector<std::string> localizations;
  if (DIR* dir = ::opendir(bundle.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0)
        localizations.push_back(name.substr(0, name.size() - 6));
    }
    ::closedir(dir);
  }
  if (localizations.empty()) return bundle;
  std::sort(localizations.begin(), localizations.end());
  for (const std::string& wanted : PreferredLanguages()) {
    for (const std::string& have : localizations) {
      if (have == wanted) return bundle + have + ".lproj/";
    }
  }
  return bundle + localizations.front() + ".lproj/";
}

std::string PlatformFolder(Directory::DirectoryType type) {
  switch (type) {
    case Directory::kExecutableDirectory:
    case Directory::kApplicationDirectory:
      return BundleFolder();
    case Directory::kApplicationSupportDirectory:
    case Directory::kUserApplicationSupportDirectory:
      return AppFolder(Platform::AppFolder::kApplicationSupport);
    case Directory::kHomeDirectory:
      return AppFolder(Platform::AppFolder::kRoot);
    case Directory::kLocalizedDirectory:
      return LocalizedFolder();
    case Directory::kDesktopDirectory: {
      // The platform names a desktop folder in the container without
      // creating it.
      std::string root = Platform::AppFolders::Root();
      return root.empty() ? root : WithSlash(root) + "Desktop/";
    }
    case Directory::kDocumentsDirectory:
      return AppFolder(Platform::AppFolder::kDocuments);
    case Directory::kRootDirectory:
      return "/";
    case Directory::kCachesDirectory:
      return AppFolder(Platform::AppFolder::kCaches);
    case Directory::kCurrentDirectory:
      return CurrentFolder();
    default:
      return std::string();
  }
}

// Overwrites the kept object in place so earlier pointers see the change.
void Overwrite(Directory& kept, const Directory& folder) {
  kept.mType = folder.mType;
  kept.mDirectory = folder.mDirectory;
  kept.mName.clear();
  kept.mMode = folder.mMode;
}

void SetSlot(Directory::DirectoryType type, const Directory& folder) {
  MutexHolder<Mutex> hold(sDirectoriesLock);
  std::unique_ptr<Directory>& slot = sSlots[type];
  if (!slot) {
    slot = std::make_unique<Directory>(folder);
  } else {
    Overwrite(*slot, folder);
  }
}

// The platform path of the folder (with its trailing "/").
Error FolderSpec(const UniversalPath& folder, FilePlatformSpec& spec) {
  Error err = folder.MakePlatformSpec(spec, true);
  if (err.code == 0 && (!spec.path || !*spec.path)) err = Error(20403);
  return err;
}

// The folder's path as a file path: "/a/b" for the folder "/a/b/".
Error FolderAsFileSpec(const Directory& folder, FilePlatformSpec& spec) {
  unistring child = folder.GetChildName();
  if (child.empty()) return FolderSpec(folder, spec);
  UniversalPath parent(folder.mType, folder.mDirectory, unistring());
  parent.SetToParent();
  return FolderSpec(UniversalPath(parent.mType, parent.mDirectory, child), spec);
}

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// ---- Construction and paths ---------------------------------------------------

Directory::Directory(const UniversalPath& path) {
  if (path.mType.empty() && path.mDirectory.empty() && path.mName.empty()) return;
  bool fileType = path.mType.size() >= 4;
  for (size_t i = 0; fileType && i < 4; ++i) {
    char16_t c = path.mType[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    fileType = (c == u"file"[i]);
  }
  mType = fileType ? path.mType : kType_File;
  mDirectory = path.mDirectory;
}

Directory& Directory::operator=(const Directory& other) {
  if (this != &other) Overwrite(*this, other);
  return *this;
}

UniversalPath Directory::MakeUniversalPath(const unistring& name) const {
  return UniversalPath(mType, mDirectory, name);
}

unistring Directory::GetChildName() const {
  uint32_t count = CountPathElements();
  return count == 0 ? unistring() : GetPathElement(count - 1);
}

bool Directory::IsMyChild(const Directory& other) const { return UniversalPath::IsMyChild(other); }

// ---- Folder operations ----------------------------------------------------------

bool Directory::Exists() const {
  FilePlatformSpec spec;
  if (FolderSpec(*this, spec).code != 0) return false;
  struct stat st;
  int rc;
  do {
    rc = ::stat(spec.path, &st);
  } while (rc != 0 && errno == EINTR);
  Error err = rc != 0 ? ConvertUnixError(errno) : Error(S_ISDIR(st.st_mode) ? 0 : 20500);
  return err.code == 0;
}

Error Directory::Create() {
  FilePlatformSpec spec;
  Error err = FolderAsFileSpec(*this, spec);
  if (err.code != 0) return err;
  mode_t mode = mMode ? mMode : kDefaultMode;
  if (::mkdir(spec.path, mode) != 0) return ConvertUnixError(errno);
  return Error(0);
}

Error Directory::CreateIfNotExists(bool withParents) {
  if (Exists()) return Error(0);
  if (mDirectory.empty()) return Error(20403);
  if (withParents) {
    Directory parent(*this);
    parent.SetToParent();
    // The root is its own parent: there is nothing above to create.
    if (parent.mDirectory != mDirectory && !parent.mDirectory.empty()) {
      Error err = parent.CreateIfNotExists(true);
      if (err.code != 0) return err;
    }
  }
  return Create();
}

Error Directory::CreateAll() {
  if (mDirectory.empty()) return Error(20403);
  Directory root(GetRootPath());
  if (root.mDirectory.empty() || !root.Exists()) return Error(20403);
  UniversalPath relative(*this);
  Error err = relative.SetRelativeTo(root);
  if (err.code != 0) return err;
  return root.CreateRelativePath(relative);
}

Error Directory::CreateRelativePath(const UniversalPath& relative) {
  if (relative.IsAbsolute()) return Error(20403);
  Error err = CreateIfNotExists(false);
  if (err.code != 0) return err;
  uint32_t count = relative.CountPathElements();
  for (uint32_t i = 0; i < count; ++i) {
    SetToChild(relative.GetPathElement(i));
    err = CreateIfNotExists(false);
    if (err.code != 0) return err;
  }
  return Error(0);
}

Error Directory::Delete() {
  FilePlatformSpec spec;
  Error err = FolderSpec(*this, spec);
  if (err.code != 0) return err;
  if (::rmdir(spec.path) != 0) return ConvertUnixError(errno);
  return Error(0);
}

Error Directory::Rename(const unistring& newName) {
  Error err = RenameFileOrDirectory(*this, newName, false);
  if (err.code != 0) return err;
  SetToParent();
  SetToChild(newName);
  return Error(0);
}

bool Directory::CanAccess(Permission permission) const {
  int how;
  if (permission == kReadPermission) {
    how = R_OK;
  } else if (permission == kWritePermission) {
    how = W_OK;
  } else {
    return false;
  }
  std::string path;
  if (!GetCommandLineFormat().ConvertToStdString(path, Unicode::kEncoding_UTF8) || path.empty())
    return false;
  return ::access(path.c_str(), how) == 0;
}

Error Directory::IsWriteable(bool alsoHardLink) const {
  return IsDirWriteableLinkable(*this, alsoHardLink ? this : nullptr);
}

bool Directory::SupportHardLink() const { return IsDirWriteableLinkable(*this, this).code == 0; }

bool Directory::SupportHardLink(const Directory& other) const {
  return IsDirWriteableLinkable(*this, &other).code == 0;
}

Error Directory::MakeSoftLink(const Directory& target) const {
  std::string targetText;
  if (!target.GetCommandLineFormat().ConvertToStdString(targetText, Unicode::kEncoding_UTF8) ||
      targetText.empty())
    return Error(20403);
  Directory parent(*this);
  parent.SetToParent();
  std::string parentText;
  std::string child;
  if (!parent.GetCommandLineFormat().ConvertToStdString(parentText, Unicode::kEncoding_UTF8) ||
      !GetChildName().ConvertToStdString(child, Unicode::kEncoding_UTF8) || parentText.empty() ||
      child.empty())
    return Error(20403);
  parentText = WithoutTrailingSlash(parentText);
  std::string linkText = (parentText == "/" ? std::string() : parentText) + "/" + child;
  if (::symlink(WithoutTrailingSlash(targetText).c_str(), linkText.c_str()) != 0)
    return ConvertUnixError(errno, 0);
  return Error(0);
}

// ---- Special folders --------------------------------------------------------------

Directory* Directory::GetDirectory(DirectoryType type) {
  // Out-of-range types read the slot of a type without a folder.
  if (type < 0 || type >= kDirectoryTypeCount) type = static_cast<DirectoryType>(10);
  MutexHolder<Mutex> hold(sDirectoriesLock);
  std::unique_ptr<Directory>& slot = sSlots[type];
  if (!slot) slot = std::make_unique<Directory>(FromPlatformFolder(PlatformFolder(type)));
  return slot.get();
}

Directory* Directory::GetLocalizedDirectory(int& language, bool /*flag*/) {
  MutexHolder<Mutex> hold(sDirectoriesLock);
  std::unique_ptr<Directory>& slot = sSlots[kLocalizedDirectory];
  if (!slot) {
    sLanguageInUse = language;
    slot = std::make_unique<Directory>(FromPlatformFolder(LocalizedFolder()));
  }
  language = sLanguageInUse;
  return slot.get();
}

Directory* Directory::GetTemporaryDirectory() {
  MutexHolder<Mutex> hold(sDirectoriesLock);
  if (!sTemporaryDirectory) {
    sTemporaryDirectory = std::make_unique<Directory>(
        FromPlatformFolder(AppFolder(Platform::AppFolder::kTemporary)));
  } else if (!sTemporaryDirectory->Exists()) {
    Directory now = FromPlatformFolder(AppFolder(Platform::AppFolder::kTemporary));
    if (!(now.mType == sTemporaryDirectory->mType &&
          now.mDirectory == sTemporaryDirectory->mDirectory))
      Overwrite(*sTemporaryDirectory, now);
  }
  return sTemporaryDirectory.get();
}

void Directory::SetExecutableDirectory(const Directory& folder) {
  SetSlot(kExecutableDirectory, folder);
}

void Directory::SetApplicationDirectory(const Directory& folder) {
  SetSlot(kApplicationDirectory, folder);
}

void Directory::SetLocalizedDirectory(const Directory& folder) {
  SetSlot(kLocalizedDirectory, folder);
}

void Directory::SetCachesDirectory(const Directory& folder) { SetSlot(kCachesDirectory, folder); }

// ---- Free functions -------------------------------------------------------------------

Error IsDirWriteableLinkable(const Directory& folder, const Directory* linkFolder) {
  UniversalPath tempPath = folder.MakeUniversalPath(unistring());
  tempPath.MakeTempName();
  File temp(tempPath, File::Fork(0));
  Error result = temp.PlatformCreate(nullptr, false);
  if (result.code != 0) return result;
  if (linkFolder) {
    UniversalPath linkPath = linkFolder->MakeUniversalPath(tempPath.mName);
    result = linkPath.AppendToName(u"hlnk");
    if (result.code == 0) {
      File link(linkPath, File::Fork(0));
      result = link.MakeHardLink(temp);
      // Only a link this call made is removed, never an entry that was
      // already there under that name.
      if (result.code == 0) (void)link.Delete();
    }
  }
  (void)temp.Delete();
  return result;
}

bool FindDirectory(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
                   UniversalPath& found, bool acceptUntested) {
  for (const UniversalPath& candidate : candidates) {
    if (candidate.mType != UniversalPath::kType_FilePlatform &&
        candidate.mType != UniversalPath::kType_File)
      continue;
    found = candidate;
    if (!found.IsAbsolute() && found.SetAbsoluteFrom(base).code != 0) continue;
    if (acceptUntested || Directory(found).Exists()) return true;
  }
  found = UniversalPath();
  return false;
}

Error CreateOrVerifyDirectoriesForPath(const unistring& posixPath, bool create,
                                       UniversalPath& filePath) {
  filePath = UniversalPath();
  size_t firstSlash = posixPath.find(u'/');
  if (firstSlash == unistring::npos) return Error(20500);
  size_t rootEnd = firstSlash + 1;
  static const unistring kVolumes(u"/Volumes/");
  if (posixPath.compare(0, kVolumes.size(), kVolumes) == 0) {
    size_t afterVolume = posixPath.find(u'/', kVolumes.size());
    if (afterVolume == unistring::npos) return Error(20500);
    rootEnd = afterVolume + 1;
  }
  UniversalPath rootPath;
  rootPath.mType = UniversalPath::kType_FilePlatform;
  UniversalPath::TranslatePosixPath(rootPath.mDirectory, rootPath.mName,
                                    unistring(posixPath.substr(0, rootEnd)), true);
  Directory folder(rootPath);
  if (!folder.Exists()) return Error(20500);

  size_t start = rootEnd;
  for (;;) {
    size_t slash = posixPath.find(u'/', start);
    if (slash == unistring::npos) break;
    unistring element(posixPath.substr(start, slash - start));
    start = slash + 1;
    if (element.empty()) continue;
    folder.SetToChild(element);
    if (!create || folder.Exists()) continue;
    Error err = folder.Create();
    // Another thread may have been faster.
    if (err.code == 0 || err.code == 20406) continue;
    if (gDebugger.IsPrintable(kDebugBackup)) {
      auto* msg = new DebugStreamMsg;
      gDebugger.MessagePrefix(msg->mStream);
      std::string where;
      (void)folder.GetUserEntryFormat().ConvertToStdString(where, Unicode::kEncoding_UTF8);
      msg->mStream << "CreateOrVerifyDirectoriesForPath: failed to create error: " << err.code
                   << ", path: " << where << "\n";
      gDebugger.Out(msg);
    }
    return err;
  }
  filePath = folder.MakeUniversalPath(unistring(posixPath.substr(start)));
  return Error(0);
}

Error GetAvailableSpaceOnVolume(const unistring& posixPath, uint64_t& bytes) {
  bytes = 0;
  std::string path;
  if (posixPath.empty() || !posixPath.ConvertToStdString(path, Unicode::kEncoding_UTF8))
    return Error(20403);
  struct statvfs info;
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConvertUnixError(errno);
  bytes = static_cast<uint64_t>(info.f_frsize) * static_cast<uint64_t>(info.f_bavail);
  return Error(0);
}

uint64_t GetAvailableSpaceOnVolume(unistring posixPath) {
  uint64_t bytes = 0;
  if (GetAvailableSpaceOnVolume(static_cast<const unistring&>(posixPath), bytes).code != 0)
    return ~static_cast<uint64_t>(0);
  return bytes;
}

CRC unistringMD5(const unistring& text) {
  CRCContext context;
  context.Update(text);
  CRC digest;
  context.Finalize(digest);
  return digest;
}

}  // namespace Velmar
