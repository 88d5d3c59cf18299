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
// Byte-buffer form: the stored form's bytes held in a Velmar::ByteBuffer.
// Text form in a Velmar::Text: the joined text as the text's characters.
//
// Thread-safety: none of their own; the caller owns the list and the
// stream, buffer or text.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class ByteBuffer;
class SwapIStream;
class SwapOStream;
class Text;

// Writes the stored form.
void UniversalPathListToStream(const std::vector<UniversalPath>& list, SwapOStream& stream);
// Reads the stored form into list (emptied first).  A stream that fails
// part-way yields the complete paths read before the damage; a damaged
// count cannot make the reader allocate ahead of the data.
void StreamToUniversalPathList(SwapIStream& stream, std::vector<UniversalPath>& list);

// The stored form written into `buffer` (its contents replaced).
Error UniversalPathListToByteBuffer(const std::vector<UniversalPath>& list, ByteBuffer& buffer);
// Reads the stored form from the buffer's bytes, as StreamToUniversalPathList.
void ByteBufferToUniversalPathList(ByteBuffer& buffer, std::vector<UniversalPath>& list);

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
// The joined text set as the characters of `text` (its styles dropped).
void UniversalPathListToText(const std::vector<UniversalPath>& list, Text& text,
                             const unistring& separator);
// Splits the characters of `text`, as UnistringToUniversalPathList.
bool TextToUniversalPathList(const Text& text, std::vector<UniversalPath>& list,
                             const unistring& separator);

}  // namespace Velmar
