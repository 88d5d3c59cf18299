// Path resolution used by the folder and search operations: absolute and
// relative forms, the top folder of a path, extension edits and the
// user-entry text of a path.
//
// These are small, self-contained equivalents of the UniversalPath members
// of the same purpose (SetAbsoluteFrom, SetRelativeTo, GetRootPath,
// IsMyChild, HasExtension, SetExtension, GetUserEntryFormat), kept private
// to the file layer so that Directory and the file search do not depend on
// when those members arrive; once they do, callers switch to them and this
// header goes.  Comparisons of types and elements are case-insensitive for
// ASCII letters only.
//
// Thread-safety: pure functions on values.
#pragma once

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar::PathOps {

// Code-unit equality with ASCII letters folded.
bool EqualIgnoringAsciiCase(const unistring& a, const unistring& b);

bool IsAbsolute(const UniversalPath& path);

// Resolves a relative path against base's absolute folder: leading parent
// markers step up from base (never above the root).  20300, path
// unchanged, when the path is already absolute or base is not absolute.
Error AbsoluteFrom(UniversalPath& path, const UniversalPath& base);

// Makes an absolute path relative to base's absolute folder when base's
// folder is a prefix of it (elements compared ignoring ASCII case).  20300,
// path unchanged, otherwise.
Error RelativeTo(UniversalPath& path, const UniversalPath& base);

// The top folder below the root ("/a/" of "/a/b/c/"), as a folder path;
// empty when the path is not absolute or has no folder below the root.
UniversalPath RootPath(const UniversalPath& path);

// Whether other lies inside the absolute folder `folder` (strictly below).
bool IsChild(const UniversalPath& folder, const UniversalPath& other);

bool HasExtension(const UniversalPath& path);
// name := name without its extension + ext (ext carries its dot).
void SetExtension(UniversalPath& path, const unistring& ext);

// "type:" followed by the elements joined by '/' and the name, for logs.
unistring UserEntryText(const UniversalPath& path);

}  // namespace Velmar::PathOps
