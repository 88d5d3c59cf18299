// Velmar::Directory: the special-folder registry.
//
// The special folders come from the platform's app folders: the home
// folder is the app's data container, the documents, caches and support
// folders lie inside it, and the application folder is the app's bundle
// (the folder of the running program when no bundle folder exists).
#include "Velmar/Support/Files/Directory.h"

#include "platform/Folders/AppFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace Velmar {

namespace {

// Guards the slots.  Held while a slot is filled, including the platform
// lookups; not held while callers use the returned objects.
std::mutex& DirectoriesLock() {
  static std::mutex m;
  return m;
}

std::unique_ptr<Directory>* Slots() {
  static std::unique_ptr<Directory> slots[Directory::kDirectoryTypeCount];
  return slots;
}

// A native folder text as a directory, without asking the file system.
Directory FromPlatformFolder(const std::string& text) {
  Directory dir;
  if (text.empty()) return dir;
  unistring utf16;
  if (!utf16.ConvertFromStdString(text, Unicode::kEncoding_UTF8)) return dir;
  dir.mType = UniversalPath::kType_FilePlatform;
  UniversalPath::TranslatePosixPath(dir.mDirectory, dir.mName, utf16, true);
  return dir;
}

std::string ExecutableFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string AppFolder(Platform::AppFolder which) {
  std::string p = Platform::AppFolders::Get(which);
  return p.empty() ? p : p + "/";
}

std::string CurrentFolder() {
  char buf[4096];
  return ::getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

std::string PlatformFolder(Directory::DirectoryType type) {
  switch (type) {
    case Directory::kExecutableDirectory:
      return ExecutableFolder();
    case Directory::kApplicationDirectory: {
      std::string bundle = AppFolder(Platform::AppFolder::kBundle);
      return bundle.empty() ? ExecutableFolder() : bundle;
    }
    case Directory::kHomeDirectory:
      return AppFolder(Platform::AppFolder::kRoot);
    case Directory::kDocumentsDirectory:
      return AppFolder(Platform::AppFolder::kDocuments);
    case Directory::kApplicationSupportDirectory:
    case Directory::kUserApplicationSupportDirectory:
      return AppFolder(Platform::AppFolder::kApplicationSupport);
    case Directory::kCachesDirectory:
      return AppFolder(Platform::AppFolder::kCaches);
    case Directory::kCurrentDirectory:
      return CurrentFolder();
    case Directory::kRootDirectory:
      return "/";
    default:
      return std::string();
  }
}

void SetSlot(Directory::DirectoryType type, const Directory& folder) {
  std::lock_guard<std::mutex> hold(DirectoriesLock());
  std::unique_ptr<Directory>& slot = Slots()[type];
  if (!slot) {
    slot = std::make_unique<Directory>(folder);
  } else {
    *slot = folder;
  }
}

}  // namespace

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
  mType = other.mType;
  mDirectory = other.mDirectory;
  mName.clear();
  mMode = other.mMode;
  return *this;
}

UniversalPath Directory::MakeUniversalPath(const unistring& name) const {
  return UniversalPath(mType, mDirectory, name);
}

Directory* Directory::GetDirectory(DirectoryType type) {
  if (type < 0 || type >= kDirectoryTypeCount) type = static_cast<DirectoryType>(10);
  std::lock_guard<std::mutex> hold(DirectoriesLock());
  std::unique_ptr<Directory>& slot = Slots()[type];
  if (!slot) slot = std::make_unique<Directory>(FromPlatformFolder(PlatformFolder(type)));
  return slot.get();
}

void Directory::SetExecutableDirectory(const Directory& folder) {
  SetSlot(kExecutableDirectory, folder);
}

void Directory::SetApplicationDirectory(const Directory& folder) {
  SetSlot(kApplicationDirectory, folder);
}

}  // namespace Velmar
