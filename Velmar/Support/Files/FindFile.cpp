// File search and renaming; see FindFile.h.
#include "Velmar/Support/Files/FindFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

namespace {

// The steps both searches share: type filter, copy, resolution.  False
// when the candidate is passed over.
bool Prepare(const UniversalPath& candidate, const UniversalPath& base, const unistring* type,
             UniversalPath& result) {
  if (type && !type->CaseInsensitiveEqual(StripPrefixPlatform(candidate.mType)))
    return false;
  result = candidate;
  if (result.IsAbsolute()) return true;
  return result.SetAbsoluteFrom(base).code == 0;
}

bool FindFileExists(const UniversalPath& path) {
  return File(path, File::Fork(0)).PlatformExists().code == 0;
}

}  // namespace

unistring StripPrefixPlatform(const unistring& type) {
  if (type.CaseInsensitiveEqual(UniversalPath::kType_FilePlatform))
    return UniversalPath::kType_File;
  if (type.CaseInsensitiveEqual(UniversalPath::kType_ImagePlatform))
    return UniversalPath::kType_Image;
  if (type.CaseInsensitiveEqual(UniversalPath::kType_MoviePlatform))
    return UniversalPath::kType_Movie;
  return type;
}

bool FindFile(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
              UniversalPath& result, bool skipExistenceCheck, const unistring* type,
              const unistring* defaultExtension, FindFileTest test, void* context) {
  for (const UniversalPath& candidate : candidates) {
    if (!Prepare(candidate, base, type, result)) continue;
    if (skipExistenceCheck) return true;
    bool exists = FindFileExists(result);
    if (!exists && defaultExtension && !result.HasExtension()) {
      result.SetExtension(*defaultExtension);
      exists = FindFileExists(result);
    }
    if (test ? test(result, context, exists) : exists) return true;
  }
  result = UniversalPath();
  return false;
}

bool FindAndCreateFile(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
                       UniversalPath& result, bool acceptWithoutCreating, const unistring* type,
                       FindFileTest test, void* context, bool createFolders) {
  for (const UniversalPath& candidate : candidates) {
    if (!Prepare(candidate, base, type, result)) continue;
    if (test && !test(result, context, true)) continue;
    if (acceptWithoutCreating) return true;
    if (createFolders) (void)Directory(result).CreateAll();
    File probe(result, File::Fork(0));
    if (probe.PlatformExists().code == 0) {
      // An existing file is not emptied to test the place: removing it
      // proves the folder writable and frees the place in one step, and a
      // place that is not taken keeps its file intact.
      if (probe.Delete().code == 0) return true;
      continue;
    }
    if (probe.PlatformCreate(nullptr, false).code != 0) continue;
    if (probe.Delete().code == 0) return true;
  }
  result = UniversalPath();
  return false;
}

namespace detail {

int RenameNoReplaceFallback(const char* from, const char* to) {
  struct stat st;
  if (::lstat(from, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    // link refuses an existing name atomically; the old name goes after.
    if (::link(from, to) != 0) return errno;
    if (::unlink(from) != 0) {
      int e = errno;
      (void)::unlink(to);
      return e;
    }
    return 0;
  }
  // Folders cannot be linked: refuse a name that is taken, then rename.  A
  // folder made under the new name in between would be replaced only when
  // empty, since rename refuses a non-empty target.
  if (::lstat(to, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace detail

Error RenameFileOrDirectory(const UniversalPath& path, const unistring& newName, bool overwrite) {
  FilePlatformSpec from;
  Error err = path.MakePlatformSpec(from, true);
  if (err.code != 0) return err;
  UniversalPath renamed(path);
  if (!renamed.mName.empty()) {
    renamed.mName = newName;
  } else {
    uint32_t count = renamed.CountPathElements();
    if (count == 0) return Error(20403);
    renamed.SetPathElement(count - 1, newName);
  }
  FilePlatformSpec to;
  err = renamed.MakePlatformSpec(to, true);
  if (err.code != 0) return err;
  if (!from.path || !to.path) return Error(20403);

  int rc = ::renameat2(AT_FDCWD, from.path, AT_FDCWD, to.path, overwrite ? 0 : RENAME_NOREPLACE);
  if (rc == 0) return Error(0);
  int e = errno;
  // Kernels or file systems without the flag: EINVAL or ENOSYS.
  if (!overwrite && (e == EINVAL || e == ENOSYS)) e = detail::RenameNoReplaceFallback(from.path, to.path);
  else if (overwrite && e == ENOSYS) e = ::rename(from.path, to.path) == 0 ? 0 : errno;
  return e == 0 ? Error(0) : ConvertUnixError(e, 0);
}

}  // namespace Velmar
