// Lists of paths: the ordered std::vector<Velmar::UniversalPath> that
// script steps, file references, container references and import and
// export settings keep, in their stored form and their text form.
//
// Stored form, on a big-endian binary stream: the number of paths as a
// 32-bit big-endian unsigned integer, then for each path in order its
// type, its directory part (with its U+E000 separators and U+E001 parent
// markers) and its name, each in the stream's text form (length prefix and
// compressed UTF-16).  No version, padding or terminator.
//
// Text form: the user-entry forms of the paths joined by a separator the
// caller chooses (";" in import and export settings and in script-step
// XML, a carriage return in container file references).
//
// The stream functions are templates over the stream classes: OStream
// needs Put(uint32_t) and Put(const unistring&); IStream needs
// Get(uint32_t&) and Get(unistring&), each returning something that tests
// false once the stream has failed (as Velmar::SwapOStream and
// Velmar::SwapIStream do).  Thread-safety: none of their own; the caller
// owns the list and the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

template <class OStream>
void UniversalPathListToStream(const std::vector<UniversalPath>& list, OStream& stream) {
  stream.Put(static_cast<uint32_t>(list.size()));
  for (const UniversalPath& path : list) {
    stream.Put(path.mType);
    stream.Put(path.mDirectory);
    stream.Put(path.mName);
  }
}

// Reads the stored form into list (emptied first).  A stream that fails
// part-way yields the complete paths read before the damage; a damaged
// count cannot make the reader allocate ahead of the data.
template <class IStream>
void StreamToUniversalPathList(IStream& stream, std::vector<UniversalPath>& list) {
  list.clear();
  uint32_t count = 0;
  if (!stream.Get(count) || count == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    UniversalPath path;
    stream.Get(path.mType);
    stream.Get(path.mDirectory);
    if (!stream.Get(path.mName)) return;
    list.push_back(std::move(path));
  }
}

// The user-entry forms joined by separator (none before the first or after
// the last); an empty list gives an empty text.
void UniversalPathListToUnistring(const std::vector<UniversalPath>& list, unistring& text,
                                  const unistring& separator);
// Splits text at separator and reads each non-empty piece as a user-entry
// form; every piece is added, and the answer is false when any was not a
// valid path.  Empty pieces are skipped.  An empty separator takes the
// whole text as one piece.
bool UnistringToUniversalPathList(const unistring& text, std::vector<UniversalPath>& list,
                                  const unistring& separator);

}  // namespace Velmar
