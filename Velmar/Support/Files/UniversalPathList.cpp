// Path lists in their stored, byte-buffer and text forms.
#include "Velmar/Support/Files/UniversalPathList.h"

#include <string>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

void UniversalPathListToStream(const std::vector<UniversalPath>& list, SwapOStream& stream) {
  stream.Put(static_cast<uint32_t>(list.size()));
  for (const UniversalPath& path : list) {
    stream.Put(path.mType);
    stream.Put(path.mDirectory);
    stream.Put(path.mName);
  }
}

void StreamToUniversalPathList(SwapIStream& stream, std::vector<UniversalPath>& list) {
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

Error UniversalPathListToByteBuffer(const std::vector<UniversalPath>& list, ByteBuffer& buffer) {
  StringSwapStream stream;
  UniversalPathListToStream(list, stream);
  if (!stream.GetOStream()) return Error(2);
  const std::string bytes = stream.str();
  if (bytes.size() > UINT32_MAX) return Error(2);
  ByteBuffer made(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  return buffer.Set(made);
}

void ByteBufferToUniversalPathList(ByteBuffer& buffer, std::vector<UniversalPath>& list) {
  list.clear();
  const uint32_t size = buffer.GetSize();
  const char* bytes = size != 0 ? buffer.GetDataPointer() : nullptr;
  if (bytes == nullptr) return;
  BufferSwapIStream stream(bytes, size);
  StreamToUniversalPathList(stream, list);
}

void UniversalPathListToUnistring(const std::vector<UniversalPath>& list, unistring& text,
                                  const unistring& separator) {
  text.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += separator;
    text += list[i].GetUserEntryFormat();
  }
}

bool UnistringToUniversalPathList(const unistring& text, std::vector<UniversalPath>& list,
                                  const unistring& separator) {
  list.clear();
  bool allValid = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = separator.empty() ? unistring::npos : text.find(separator, start);
    if (end == unistring::npos) end = text.size();
    if (end > start) {
      UniversalPath path;
      if (!path.SetUserEntryFormat(unistring(text.substr(start, end - start)))) allValid = false;
      list.push_back(std::move(path));
    }
    start = end + separator.size();
  }
  return allValid;
}

void UniversalPathListToText(const std::vector<UniversalPath>& list, Text& text,
                             const unistring& separator) {
  unistring joined;
  UniversalPathListToUnistring(list, joined, separator);
  text.Set(joined.data(), static_cast<unsigned>(joined.size()));
}

bool TextToUniversalPathList(const Text& text, std::vector<UniversalPath>& list,
                             const unistring& separator) {
  const unsigned count = text.GetLength();
  const char16_t* chars = count != 0 ? text.GetBuffer().GetPointer(0, count) : nullptr;
  unistring joined;
  if (chars != nullptr) joined.assign(chars, count);
  return UnistringToUniversalPathList(joined, list, separator);
}

}  // namespace Velmar
