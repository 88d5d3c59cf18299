// Velmar::ForEachFileFunctor: the visitor of a folder walk, and the walk
// itself (ProcessFiles) with the tree operations built on it.
//
// ProcessFiles reads a folder's entries with readdir, offers each to the
// visitor's filter and, when the filter accepts, to the visit; a folder
// whose visit returned true is descended into while the depth limit
// allows.  A refused entry is neither visited nor descended into; a false
// visit stops the walk of the current folder (walks of the folders above
// it continue).  Before each descent the walk checks whether the current
// Velmar::Thread was asked to terminate, and then stops with code 1.
//
// Symbolic links are never followed: readdir's type decides, and only
// DT_DIR counts as a folder.
//
// The walk and the tree operations built on it (EnumerateContents,
// DeleteAll, DeleteContents, CopyTo, IsEmpty) are members of
// Velmar::Directory; their bodies live with the visitors they use.
//
// Error codes: -1 a depth limit above 100; 1 the walking thread was asked
// to terminate; 20403 a folder path of 1,025 bytes or more; 20500 a folder
// that cannot be opened; 20406 CopyTo onto an existing destination without
// overwrite; others from the file and folder operations.
//
// Thread-safety: a walk runs on the calling thread and takes no lock.  A
// visitor serves one walk at a time; visitors live on the caller's stack.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class Directory;

class ForEachFileFunctor {
 public:
  enum FilterType : int32_t { kAllEntries = 0, kFilesOnly = 1, kFoldersOnly = 2 };
  // Flag bits: hidden entries (names beginning with ".") pass the base
  // filter; either status bit makes the walk stat each entry and call the
  // visit with its status record.
  static constexpr uint32_t kIncludeHidden = 1;
  static constexpr uint32_t kWantStatus = 2 | 4;

  ForEachFileFunctor() = default;
  ForEachFileFunctor(FilterType filter, uint32_t flags) : mFilter(filter), mFlags(flags) {}
  virtual ~ForEachFileFunctor() = default;

  // The visit; true continues the walk (and allows a descent into a folder).
  virtual bool operator()(const UniversalPath& path);
  virtual bool operator()(const UniversalPath& path, const struct stat& status);
  // The filter: true lets the entry reach the visit.  Base rule: kFilesOnly
  // refuses folders, kFoldersOnly refuses files (any other non-zero filter
  // acts as kFilesOnly); then hidden entries are refused unless
  // kIncludeHidden is set.
  virtual bool operator()(const UniversalPath& path, bool isFolder, bool isHidden);

  bool WantsStatus() const { return (mFlags & kWantStatus) != 0; }

  FilterType mFilter = kAllEntries;
  uint32_t mFlags = 0;
};

// Collects every entry; deletes files in its filter.  Used by DeleteAll and
// DeleteContents.
class DeleteAllListFunctor : public ForEachFileFunctor {
 public:
  DeleteAllListFunctor();
  // Starts with the folder itself in the list.
  explicit DeleteAllListFunctor(const Directory& folder);
  bool operator()(const UniversalPath& path) override;
  bool operator()(const UniversalPath& path, bool isFolder, bool isHidden) override;
  using ForEachFileFunctor::operator();
  // Deletes the listed paths from the last to the first (files as files,
  // folders as folders), trying every one; the first error, or 0.
  Error DeleteAll();

  std::vector<UniversalPath> mList;
};

// Recreates the source tree below the destination, copying files without
// overwriting.  The last failing step's error is kept in mError.
class CopyAllListFunctor : public ForEachFileFunctor {
 public:
  CopyAllListFunctor(const Directory& source, const UniversalPath& destination);
  bool operator()(const UniversalPath& path) override;
  bool operator()(const UniversalPath& path, bool isFolder, bool isHidden) override;
  using ForEachFileFunctor::operator();

  UniversalPath mSource;
  UniversalPath mDestination;
  Error mError{0};
};

// Clears mEmpty at the first visible entry and stops.
class EmptyCheckFunctor : public ForEachFileFunctor {
 public:
  EmptyCheckFunctor() : ForEachFileFunctor(kAllEntries, 0) {}
  bool operator()(const UniversalPath& path) override;
  using ForEachFileFunctor::operator();
  bool mEmpty = true;
};

// Appends every visited path to *mList (folders too unless mSkipFolders).
// The caller owns the list and keeps it alive for the walk.
class BuildUniversalPathListFunctor : public ForEachFileFunctor {
 public:
  bool operator()(const UniversalPath& path) override;
  using ForEachFileFunctor::operator();
  std::vector<UniversalPath>* mList = nullptr;
  bool mSkipFolders = false;
};

// Filters by extension (with its dot, compared exactly; an empty extension
// matches names without one).  With includeFolders every folder passes.
class FileExtensionCheckFunctor : public ForEachFileFunctor {
 public:
  FileExtensionCheckFunctor(const unistring& extension, bool includeFolders);
  bool operator()(const UniversalPath& path, bool isFolder, bool isHidden) override;
  using ForEachFileFunctor::operator();
  unistring mExtension;
  bool mIncludeFolders;
};

// Appends the files that pass the extension filter to *mList (caller's).
class BuildPathListExtensionFunctor : public FileExtensionCheckFunctor {
 public:
  using FileExtensionCheckFunctor::FileExtensionCheckFunctor;
  bool operator()(const UniversalPath& path) override;
  using FileExtensionCheckFunctor::operator();
  std::vector<UniversalPath>* mList = nullptr;
};

// Appends paths whose name matches mPattern to *mList (caller's).  Match
// modes: 0 prefix, 1 suffix, 2 contains (empty pattern always matches),
// 3 the name holds a character not among the pattern's (never for an empty
// name).  Kinds: 0 any, 1 files only, 2 folders only.
class BuildUniversalPathListBasedOnFileNamePatternFunctor : public ForEachFileFunctor {
 public:
  bool operator()(const UniversalPath& path) override;
  using ForEachFileFunctor::operator();
  std::vector<UniversalPath>* mList = nullptr;
  unistring mPattern;
  int32_t mMatchMode = 0;
  int32_t mKind = 0;
};

// Sums file sizes (st_size) into *mTotal; files with several links count
// only with mCountLinked.  With a limit the walk stops once the total
// reaches it.  Set the status flag (kWantStatus) for it to be called.
class DiskSpaceUsageFunctor : public ForEachFileFunctor {
 public:
  bool operator()(const UniversalPath& path, const struct stat& status) override;
  using ForEachFileFunctor::operator();
  uint64_t* mTotal = nullptr;
  const uint64_t* mLimit = nullptr;
  bool mCountLinked = false;
};

}  // namespace Velmar
