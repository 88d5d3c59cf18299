// Basic paths, their text forms, stdio modes and the plain copy filter.
#include "storage/VFS/BasicPath.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qnfs_imp {

const char* CBasicPath::GetPathComponentAt(size_t index) {
  return index < mComponents.size() ? mComponents[index].c_str() : nullptr;
}

size_t CBasicPath::GetPathComponentLengthAt(size_t index) {
  return index < mComponents.size() ? mComponents[index].size() : 0;
}

const char* CBasicPath::GetLastPathComponent() {
  return mComponents.empty() ? nullptr : mComponents.back().c_str();
}

void CBasicPath::AppendPathComponent(const char* name) {
  mComponents.emplace_back(name ? name : "");
}

void CBasicPath::RemoveLastPathComponent() {
  if (!mComponents.empty()) mComponents.pop_back();
  mIsDirectory = true;
}

std::string CBasicPath::CopyPathToUTF8Bytes(char separator) const {
  std::string text;
  for (size_t i = 0; i < mComponents.size(); ++i) {
    if (i) text += separator;
    text += mComponents[i];
  }
  if (mIsDirectory) text += separator;
  return text;
}

IPath* CBasicStringPath::ClonePath() {
  auto* clone = new CBasicStringPath();
  clone->CopyComponentsFrom(*this);
  return clone;
}

void InitBasicPathFromUTF8Bytes(CBasicPath* path, const char* text, char separator) {
  if (!path) return;
  path->ClearComponents();
  if (!text || !*text) {
    path->SetIsDirectory(true);
    return;
  }
  const char* start = text;
  const char* p = text;
  for (; *p; ++p) {
    if (*p == separator) {
      path->AppendComponentBytes(start, static_cast<size_t>(p - start));
      start = p + 1;
    }
  }
  if (p != start) path->AppendComponentBytes(start, static_cast<size_t>(p - start));
  path->SetIsDirectory(p[-1] == separator);
}

namespace {

// A component's length as the path reports it, bounded by its text (a
// component never contributes bytes past its zero byte).
size_t ComponentLength(IPath* path, size_t index) {
  const char* text = path->GetPathComponentAt(index);
  if (!text) return 0;
  return strnlen(text, path->GetPathComponentLengthAt(index));
}

}  // namespace

size_t BasicCopyPathToUTF8Bytes(IPath* path, size_t bufferSize, size_t* outNeeded, char* buffer,
                                char separator) {
  if (!path) return 0;
  bool haveBuffer = buffer && bufferSize > 0;
  if (!outNeeded && !haveBuffer) return 0;
  size_t count = path->CountPathComponents();
  bool isDir = path->IsDirectory();
  if (outNeeded) {
    size_t needed = 0;
    for (size_t i = 0; i < count; ++i) needed += ComponentLength(path, i) + 1;
    if (isDir) needed += count == 0 ? 2 : 1;
    *outNeeded = needed;
  }
  if (!haveBuffer) return 0;
  size_t room = bufferSize - 1;  // bytes available before the zero byte
  size_t used = 0;
  for (size_t i = 0; i < count && used < room; ++i) {
    if (i) buffer[used++] = separator;
    size_t length = std::min(ComponentLength(path, i), room - used);
    std::memcpy(buffer + used, path->GetPathComponentAt(i), length);
    used += length;
  }
  if (isDir && used < room) buffer[used++] = separator;
  buffer[used] = '\0';
  return used + 1;
}

char* CreateUTF8PathBuffer(IPath* path) {
  if (!path) return nullptr;
  IFileSystem* fs = path->GetFS();
  if (!fs) return nullptr;
  size_t needed = 0;
  fs->CopyPathToUTF8Bytes(path, 0, &needed, nullptr);
  if (needed == 0) return nullptr;
  auto* buffer = static_cast<char*>(QNFSCalloc(needed, 1));
  if (!buffer) {
    path->SetLastError(ENOMEM);
    return nullptr;
  }
  fs->CopyPathToUTF8Bytes(path, needed, nullptr, buffer);
  return buffer;
}

uint16_t* CreateUTF16PathBuffer(IPath* path) {
  char* utf8 = CreateUTF8PathBuffer(path);
  if (!utf8) return nullptr;
  QNFSFree(utf8);
  path->SetLastError(ENOMEM);
  return nullptr;
}

int ModeStringToOpenFlags(const char* mode) {
  if (!mode || !*mode) return O_RDONLY;
  // stdio also accepts the '+' after a 'b' ("wb+" is "w+b").
  bool plus = mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+');
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return O_RDONLY;
  }
}

uint64_t StreamFilter_CopyData(IFileStream* source, uint64_t count, IFileStream* destination,
                               void*) {
  if (!source || !destination || count == 0) return 0;
  size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(count, 512));
  auto* piece = static_cast<unsigned char*>(QNFSMalloc(pieceSize));
  if (!piece) return 0;
  uint64_t written = 0;
  while (written < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - written, pieceSize));
    size_t got = source->Read(piece, 1, want);
    if (got == 0) break;
    size_t put = destination->Write(piece, 1, got);
    written += put;
    if (put < got) break;
  }
  QNFSFree(piece);
  return written;
}

uint64_t StreamFilter_Null(IFileStream*, uint64_t, IFileStream*, void*) { return 0; }

}  // namespace qnfs_imp
