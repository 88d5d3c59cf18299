// File search over lists of candidate paths, and renaming of files and
// folders.
//
// Script steps, imports and exports, mail attachments and container file
// references name a file by a list of candidate paths, relative or
// absolute, each with a type.  FindFile takes the first candidate that
// exists (or that the caller's test accepts); FindAndCreateFile the first
// at which a new file can be created.  Both filter candidates by type
// (platform types count as their general type, see StripPrefixPlatform)
// and resolve relative candidates against a base path.  Neither reports an
// error: false with an empty result means no candidate was taken.
//
// RenameFileOrDirectory renames in place, with or without replacing an
// entry of the new name.  Without replacing, the refusal is atomic where
// the file system offers an exclusive rename; elsewhere a file is moved by
// link and unlink, which can never replace an entry either.
//
// Thread-safety: no shared state; the file system is the only arbiter
// between concurrent callers.
#pragma once

#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

// A caller's test of a candidate: (resolved candidate, context, flag) ->
// accept.  FindFile passes whether the file exists; FindAndCreateFile true.
using FindFileTest = bool (*)(const UniversalPath& candidate, void* context, bool flag);

// kType_File for kType_FilePlatform, kType_Image for kType_ImagePlatform,
// kType_Movie for kType_MoviePlatform (any letter case); otherwise the text.
unistring StripPrefixPlatform(const unistring& type);

// The first candidate (of the given type, when type is not null) that
// exists as a file, or that test accepts.  A missing candidate without an
// extension is tried again with defaultExtension (the result keeps it).
// skipExistenceCheck takes the first candidate that passes the filter and
// resolves, without touching the disk.
bool FindFile(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
              UniversalPath& result, bool skipExistenceCheck, const unistring* type,
              const unistring* defaultExtension, FindFileTest test, void* context);

// The first candidate (of the given type) at which a file can be created:
// test (when given) must accept it; acceptWithoutCreating takes it
// untested; otherwise (after creating the missing folders when
// createFolders is set) a file is created and removed there.  A file that
// already exists at the candidate is removed when the candidate is taken
// and left untouched when it is not.
bool FindAndCreateFile(const std::vector<UniversalPath>& candidates, const UniversalPath& base,
                       UniversalPath& result, bool acceptWithoutCreating, const unistring* type,
                       FindFileTest test, void* context, bool createFolders);

// Gives the file (or, for a folder path, the folder) the new name in the
// same folder.  Without overwrite an existing entry of the new name is kept
// and the result is 20406.  Path conversion errors and mapped POSIX errors
// are returned.
Error RenameFileOrDirectory(const UniversalPath& path, const unistring& newName, bool overwrite);

namespace detail {
// The non-replacing rename used where the exclusive rename is missing:
// link and unlink for files; for folders, a rename after a check that the
// name is free (folders cannot be hard-linked).  Answers 0 or an errno.
int RenameNoReplaceFallback(const char* from, const char* to);
}  // namespace detail

}  // namespace Velmar
