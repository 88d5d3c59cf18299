// Folder walks with visitor objects, and the tree operations on top.
//
// The walk works on native path text in a fixed buffer of 1,025 bytes, as
// the platform's folder calls take it, and turns each entry into a
// UniversalPath only after the entry's type is known (a folder's text gets a
// final "/" first, so that the path is a folder path).
#include "Velmar/Support/Files/ForEachFileFunctor.h"

#include "Velmar/Support/Files/Directory.h"

#include <dirent.h>
#include <string.h>

#include <string>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

namespace {

constexpr size_t kWalkBufferBytes = 1025;

Error WalkFolder(const char* folderText, ForEachFileFunctor& visitor, unsigned level,
                 unsigned maxDepth) {
  if (level > maxDepth) return Error(0);
  size_t folderLength = strlen(folderText);
  if (folderLength >= kWalkBufferBytes) return Error(20403);
  char folder[kWalkBufferBytes];
  memcpy(folder, folderText, folderLength + 1);
  DIR* dir = opendir(folder);
  if (dir == nullptr) return Error(20500);

  Error result(0);
  bool wantsStatus = visitor.WantsStatus();
  while (struct dirent* entry = readdir(dir)) {
    bool isFolder = entry->d_type == DT_DIR;
    if (isFolder && (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0))
      continue;
    std::string text(folder);
    if (text.empty() || text.back() != '/') text += '/';
    text += entry->d_name;
    // The whole text is cut at 1,024 bytes (native text limit).
    if (text.size() > UniversalPath::kMaxPlatformPathBytes)
      text.resize(UniversalPath::kMaxPlatformPathBytes);
    struct stat status {};
    if (wantsStatus && ::stat(text.c_str(), &status) != 0) continue;
    if (isFolder) text += '/';
    FilePlatformSpec spec;
    spec = text.c_str();
    UniversalPath path;
    if (path.Set(spec, isFolder).code != 0) continue;
    bool isHidden = entry->d_name[0] == '.';
    if (!visitor(path, isFolder, isHidden)) continue;
    bool goOn = wantsStatus ? visitor(path, status) : visitor(path);
    if (goOn && isFolder && level < maxDepth) {
      if (Thread::CurrentThread()->IsTerminated()) {
        result = Error(1);
        break;
      }
      Error sub = WalkFolder(text.c_str(), visitor, level + 1, maxDepth);
      if (sub.code != 0) {
        result = sub;
        break;
      }
    }
    if (!goOn) break;
  }
  closedir(dir);
  return result;
}

bool NameMatches(const unistring& name, const unistring& pattern, int32_t mode) {
  switch (mode) {
    case 0:
      return name.size() >= pattern.size() && name.compare(0, pattern.size(), pattern) == 0;
    case 1:
      return name.size() >= pattern.size() &&
             name.compare(name.size() - pattern.size(), pattern.size(), pattern) == 0;
    case 2:
      return pattern.empty() || name.find(pattern) != unistring::npos;
    case 3:
      if (name.empty()) return false;
      for (char16_t c : name)
        if (pattern.find(c) == unistring::npos) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

// ---- Base visitor -------------------------------------------------------------

bool ForEachFileFunctor::operator()(const UniversalPath&) { return false; }
bool ForEachFileFunctor::operator()(const UniversalPath&, const struct stat&) { return false; }

bool ForEachFileFunctor::operator()(const UniversalPath&, bool isFolder, bool isHidden) {
  if (mFilter == kFoldersOnly && !isFolder) return false;
  if (mFilter != kAllEntries && mFilter != kFoldersOnly && isFolder) return false;
  return !isHidden || (mFlags & kIncludeHidden) != 0;
}

// ---- DeleteAllListFunctor -------------------------------------------------------

DeleteAllListFunctor::DeleteAllListFunctor() : ForEachFileFunctor(kAllEntries, kIncludeHidden) {}

DeleteAllListFunctor::DeleteAllListFunctor(const Directory& folder) : DeleteAllListFunctor() {
  mList.push_back(folder);
}

bool DeleteAllListFunctor::operator()(const UniversalPath& path) {
  mList.push_back(path);
  return true;
}

bool DeleteAllListFunctor::operator()(const UniversalPath& path, bool isFolder, bool) {
  if (isFolder) return true;
  File file(path, File::Fork(0));
  // A deleted file needs nothing more; a failed one is listed to be tried
  // again (and to report its error) after the walk.
  return file.Delete().code != 0;
}

Error DeleteAllListFunctor::DeleteAll() {
  Error first(0);
  for (auto it = mList.rbegin(); it != mList.rend(); ++it) {
    Error err(0);
    if (it->isFolder()) {
      err = Directory(*it).Delete();
    } else {
      File file(*it, File::Fork(0));
      err = file.Delete();
    }
    if (err.code != 0 && first.code == 0) first = err;
  }
  return first;
}

// ---- CopyAllListFunctor -----------------------------------------------------------

CopyAllListFunctor::CopyAllListFunctor(const Directory& source, const UniversalPath& destination)
    : ForEachFileFunctor(kAllEntries, kIncludeHidden), mSource(source), mDestination(destination) {}

bool CopyAllListFunctor::operator()(const UniversalPath&) { return true; }

bool CopyAllListFunctor::operator()(const UniversalPath& path, bool isFolder, bool) {
  UniversalPath target = path;
  (void)target.SetRelativeTo(mSource);
  (void)target.SetAbsoluteFrom(mDestination);
  Directory folder(target);
  Error err(0);
  if (!folder.Exists()) err = folder.CreateAll();
  if (err.code == 0 && !isFolder) err = path.CopyTo(target, false);
  if (err.code != 0) {
    mError = err;
    return false;
  }
  return true;
}

// ---- Small visitors -------------------------------------------------------------------

bool EmptyCheckFunctor::operator()(const UniversalPath&) {
  mEmpty = false;
  return false;
}

bool BuildUniversalPathListFunctor::operator()(const UniversalPath& path) {
  if (!(mSkipFolders && path.isFolder()) && mList != nullptr) mList->push_back(path);
  return true;
}

FileExtensionCheckFunctor::FileExtensionCheckFunctor(const unistring& extension,
                                                     bool includeFolders)
    : ForEachFileFunctor(includeFolders ? kAllEntries : kFilesOnly, 0),
      mExtension(extension),
      mIncludeFolders(includeFolders) {}

bool FileExtensionCheckFunctor::operator()(const UniversalPath& path, bool isFolder,
                                           bool isHidden) {
  if (!ForEachFileFunctor::operator()(path, isFolder, isHidden)) return false;
  if (isFolder && mIncludeFolders) return true;
  return path.GetExtension() == mExtension;
}

bool BuildPathListExtensionFunctor::operator()(const UniversalPath& path) {
  if (!(mIncludeFolders && path.isFolder()) && mList != nullptr) mList->push_back(path);
  return true;
}

bool BuildUniversalPathListBasedOnFileNamePatternFunctor::operator()(const UniversalPath& path) {
  unistring name = path.isFolder() ? Directory(path).GetChildName() : path.mName;
  if (!NameMatches(name, mPattern, mMatchMode)) return true;
  bool take = mKind == 0 || (mKind == 1 && !path.isFolder()) || (mKind == 2 && path.isFolder());
  if (take && mList != nullptr) mList->push_back(path);
  return true;
}

bool DiskSpaceUsageFunctor::operator()(const UniversalPath& path, const struct stat& status) {
  if (path.isFolder() || S_ISDIR(status.st_mode)) return true;
  if (mTotal == nullptr) return true;
  if (mCountLinked || status.st_nlink == 1) *mTotal += static_cast<uint64_t>(status.st_size);
  return mLimit == nullptr || *mTotal < *mLimit;
}

// ---- Walk and tree operations -------------------------------------------------------

Error Directory::ProcessFiles(ForEachFileFunctor& visitor, unsigned short maxDepth) const {
  if (maxDepth > 100) return Error(-1);
  FilePlatformSpec spec;
  Error err = MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  if (spec.path == nullptr) return Error(20403);
  return WalkFolder(spec.path, visitor, 1, maxDepth);
}

Error Directory::EnumerateContents(std::vector<UniversalPath>& list,
                                   ForEachFileFunctor::FilterType filter) const {
  BuildUniversalPathListFunctor builder;
  builder.mFilter = filter;
  builder.mFlags = 0;
  builder.mList = &list;
  builder.mSkipFolders = false;
  return ProcessFiles(builder, 1);
}

Error Directory::DeleteAll() {
  DeleteAllListFunctor deleter(*this);
  Error err = ProcessFiles(deleter, 100);
  if (err.code != 0) return err;
  return deleter.DeleteAll();
}

Error Directory::DeleteContents() {
  DeleteAllListFunctor deleter;
  Error err = ProcessFiles(deleter, 100);
  if (err.code != 0) return err;
  return deleter.DeleteAll();
}

Error Directory::CopyTo(const UniversalPath& destination, bool overwrite) const {
  bool isFolder = false;
  if (destination.Exists(isFolder)) {
    if (!overwrite) return Error(20406);
    Error err = Directory(destination).DeleteAll();
    if (err.code != 0) return err;
  }
  CopyAllListFunctor copier(*this, destination);
  Error err = ProcessFiles(copier, 100);
  if (err.code != 0) return err;
  return copier.mError;
}

bool Directory::IsEmpty() const {
  EmptyCheckFunctor checker;
  (void)ProcessFiles(checker, 1);
  return checker.mEmpty;
}

}  // namespace Velmar
