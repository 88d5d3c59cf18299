// Zip archives: the name index, the read-only and the write-only file
// systems, their paths, streams and directory iterators.
//
// Every number in an archive is little-endian.  Records read from an archive
// are bounds-checked against the archive's length before their fields are
// trusted; anything that does not fit makes the archive "damaged" (EBADMSG)
// rather than being read past.
#include "storage/VFS/ZipFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qnfs_imp {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kTrailerSignature = 0x06054B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kTrailerSize = 22;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kWrittenFlags = 0x0006;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr int kDamaged = EBADMSG;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// Reads exactly `length` bytes at `position`.
bool ReadExact(IFileStream* stream, uint64_t position, void* buffer, size_t length) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (stream->Seek(static_cast<int64_t>(position), 0) != 0) return false;
  return length == 0 || stream->Read(buffer, 1, length) == length;
}

bool WriteAll(IFileStream* stream, const void* buffer, size_t length) {
  return length == 0 || stream->Write(buffer, 1, length) == length;
}

// "a/b/" for components a, b; "/" for none.
std::string DirectoryText(const std::vector<std::string>& components, size_t count) {
  if (count == 0) return "/";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += components[i];
    text += '/';
  }
  return text;
}

std::vector<std::string> SplitName(const std::string& name) {
  CBasicStringPath path;
  InitBasicPathFromUTF8Bytes(&path, name.c_str(), '/');
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.CountPathComponents(); ++i) parts.emplace_back(path.GetPathComponentAt(i));
  return parts;
}

std::string TextForm(IPath* path) {
  if (auto* basic = dynamic_cast<CBasicPath*>(path)) return basic->CopyPathToUTF8Bytes('/');
  return std::string();
}

}  // namespace

bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.size() > 0xFFFF) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (part.empty() && end != name.size() && end + 1 != name.size()) return false;
    start = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CZipEntry

void CZipEntry::SetFullName(const std::string& fullName) {
  mFullName = fullName;
  bool isDirectory = !fullName.empty() && fullName.back() == '/';
  std::string trimmed = isDirectory ? fullName.substr(0, fullName.size() - 1) : fullName;
  size_t slash = trimmed.rfind('/');
  mBaseName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  mType = isDirectory ? 4 : 8;
}

// ---------------------------------------------------------------------------
// CZipIndirectory

CZipIndirectory::~CZipIndirectory() {
  for (CZipEntry* entry : mEntries) entry->Release();
}

int64_t CZipIndirectory::AddEntry(CZipEntry* entry) {
  entry->Retain();
  int64_t ino;
  auto found = mNames.find(entry->mFullName);
  if (found != mNames.end()) {
    ino = found->second;
    mEntries[static_cast<size_t>(ino)]->Release();
    mEntries[static_cast<size_t>(ino)] = entry;
  } else {
    ino = static_cast<int64_t>(mEntries.size());
    mEntries.push_back(entry);
    mNames.emplace(entry->mFullName, ino);
  }
  entry->mIno = ino;

  std::vector<std::string> parts = SplitName(entry->mFullName);
  for (size_t level = parts.size(); level-- > 0;) {
    ChildMap& children = mDirectories[DirectoryText(parts, level)];
    if (level + 1 == parts.size()) {
      children[parts[level]] = ino;
    } else {
      children.emplace(parts[level], -1);  // keeps an ino already there
    }
  }
  return ino;
}

CZipEntry* CZipIndirectory::FindEntry(const std::string& fullName) const {
  auto found = mNames.find(fullName);
  return found == mNames.end() ? nullptr : mEntries[static_cast<size_t>(found->second)];
}

CZipEntry* CZipIndirectory::EntryAt(int64_t ino) const {
  if (ino < 0 || static_cast<size_t>(ino) >= mEntries.size()) return nullptr;
  return mEntries[static_cast<size_t>(ino)];
}

const CZipIndirectory::ChildMap* CZipIndirectory::FindDirectory(
    const std::string& directoryText) const {
  auto found = mDirectories.find(directoryText);
  return found == mDirectories.end() ? nullptr : &found->second;
}

bool CZipIndirectory::WriteCentralDirectory(IFileStream* central, IFileStream* out) const {
  if (!central || !out) return false;
  for (const auto& [name, ino] : mNames) {
    CZipEntry* entry = mEntries[static_cast<size_t>(ino)];
    if (central->Seek(static_cast<int64_t>(entry->mCentralOffset), 0) != 0) return false;
    if (StreamFilter_CopyData(central, entry->mRecordSize, out, nullptr) != entry->mRecordSize)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CZipList

int CZipList::SeedEntries(IFileStream* archive) {
  if (!archive) return EINVAL;
  int64_t saved = archive->Tell();
  int64_t signedLength = archive->Length();
  uint64_t length = signedLength > 0 ? static_cast<uint64_t>(signedLength) : 0;
  int error = 0;

  auto addEntry = [&](CZipEntry* entry) {
    if (IsSafeZipEntryName(entry->mFullName))
      AddEntry(entry);
    else
      error = kDamaged;
    entry->Release();
  };

  int64_t trailer = FindZipDirectoryTrailerRecord(archive);
  if (trailer >= 0) {
    unsigned char t[kTrailerSize];
    if (!ReadExact(archive, static_cast<uint64_t>(trailer), t, kTrailerSize)) {
      error = kDamaged;
    } else {
      uint16_t count = Get16(t + 10);
      uint64_t directorySize = Get32(t + 12);
      uint64_t position = Get32(t + 16);
      uint64_t limit = static_cast<uint64_t>(trailer);
      if (position + directorySize > limit) {
        error = kDamaged;
        count = 0;
      }
      std::string name;
      for (uint16_t i = 0; i < count; ++i) {
        unsigned char c[kCentralHeaderSize];
        if (position + kCentralHeaderSize > limit ||
            !ReadExact(archive, position, c, kCentralHeaderSize) ||
            Get32(c) != kCentralSignature) {
          error = kDamaged;
          break;
        }
        uint64_t nameLength = Get16(c + 28), extraLength = Get16(c + 30),
                 commentLength = Get16(c + 32);
        uint64_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (position + recordSize > limit) {
          error = kDamaged;
          break;
        }
        auto* entry = new CZipEntry();
        name.assign(static_cast<size_t>(nameLength), '\0');
        std::string comment(static_cast<size_t>(commentLength), '\0');
        if (!ReadExact(archive, position + kCentralHeaderSize, name.data(), name.size()) ||
            !ReadExact(archive, position + kCentralHeaderSize + nameLength + extraLength,
                       comment.data(), comment.size())) {
          entry->Release();
          error = kDamaged;
          break;
        }
        entry->SetFullName(name);
        entry->mComment = comment;
        entry->mFlags = Get16(c + 8);
        entry->mMethod = Get16(c + 10);
        entry->mCrc = Get32(c + 16);
        entry->mCompressedSize = Get32(c + 20);
        entry->mUncompressedSize = Get32(c + 24);
        entry->mLocalOffset = Get32(c + 42);
        entry->mSizesKnown = true;
        entry->mRecordSize = recordSize;
        addEntry(entry);
        position += recordSize;
      }
    }
  } else {
    // No trailer: walk the records from the start by their signatures.
    uint64_t position = 0;
    std::string name;
    while (position + 4 <= length) {
      unsigned char h[kCentralHeaderSize];
      if (!ReadExact(archive, position, h, 4)) break;
      uint32_t signature = Get32(h);
      if (signature == kLocalSignature) {
        if (position + kLocalHeaderSize > length ||
            !ReadExact(archive, position, h, kLocalHeaderSize)) {
          error = kDamaged;
          break;
        }
        uint64_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
        uint64_t compressed = Get32(h + 18);
        uint64_t recordSize = kLocalHeaderSize + nameLength + extraLength + compressed;
        name.assign(static_cast<size_t>(nameLength), '\0');
        if (position + recordSize > length ||
            !ReadExact(archive, position + kLocalHeaderSize, name.data(), name.size()) ||
            position > kMax32) {
          error = kDamaged;
          break;
        }
        auto* entry = new CZipEntry();
        entry->SetFullName(name);
        entry->mFlags = Get16(h + 6);
        entry->mMethod = Get16(h + 8);
        entry->mCrc = Get32(h + 14);
        entry->mCompressedSize = static_cast<uint32_t>(compressed);
        entry->mUncompressedSize = Get32(h + 22);
        entry->mLocalOffset = static_cast<uint32_t>(position);
        entry->mSizesKnown = !(entry->mFlags & kFlagDescriptor);
        entry->mRecordSize = recordSize;
        addEntry(entry);
        position += recordSize;
      } else if (signature == kCentralSignature) {
        if (!ReadExact(archive, position, h, kCentralHeaderSize)) break;
        position += kCentralHeaderSize + Get16(h + 28) + Get16(h + 30) + Get16(h + 32);
      } else if (signature == kTrailerSignature) {
        if (!ReadExact(archive, position, h, kTrailerSize)) break;
        position += kTrailerSize + Get16(h + 20);
      } else if (signature == kDescriptorSignature) {
        position += 16;
      } else {
        break;
      }
    }
  }
  archive->Seek(saved < 0 ? 0 : saved, 0);
  return error;
}

// ---------------------------------------------------------------------------
// Shared file-system and path plumbing

CFileArchiveFileSystem::CFileArchiveFileSystem(IFileStream* archive) : mArchive(archive) {
  mArchive->Retain();
}

CFileArchiveFileSystem::~CFileArchiveFileSystem() { mArchive->Release(); }

size_t CFileArchiveFileSystem::CopyPathToUTF8Bytes(IPath* path, size_t bufferSize,
                                                   size_t* outNeeded, char* buffer) {
  return BasicCopyPathToUTF8Bytes(path, bufferSize, outNeeded, buffer, '/');
}

CZipNamePath::CZipNamePath(CFileArchiveFileSystem* fs) : mFS(fs) { mFS->Retain(); }

CZipNamePath::~CZipNamePath() { mFS->Release(); }

IPath* CZipNamePath::ClonePath() {
  IPath* clone = mFS->NewNamePath();
  static_cast<CBasicPath*>(clone)->CopyComponentsFrom(*this);
  return clone;
}

// ---------------------------------------------------------------------------
// Directory iterators

CZipDirIterator::CZipDirIterator(IPath* path, const CZipIndirectory* index,
                                 const std::string& directoryText)
    : mPath(path), mIndex(index), mDirectoryText(directoryText) {
  mPath->Retain();
}

CZipDirIterator::~CZipDirIterator() { mPath->Release(); }

IDirEntry* CZipDirIterator::Read() {
  const CZipIndirectory::ChildMap* children = mIndex->FindDirectory(mDirectoryText);
  if (!children) return nullptr;
  auto it = mStarted ? children->upper_bound(mLast) : children->begin();
  if (it == children->end()) return nullptr;
  mStarted = true;
  mLast = it->first;
  if (CZipEntry* entry = mIndex->EntryAt(it->second)) {
    entry->Retain();
    return entry;
  }
  auto* entry = new CZipEntry();
  entry->SetFullName((mDirectoryText == "/" ? std::string() : mDirectoryText) + it->first + "/");
  return entry;
}

int CZipDirIterator::Close() {
  const CZipIndirectory::ChildMap* children = mIndex->FindDirectory(mDirectoryText);
  if (!children) return 0;
  auto it = mStarted ? children->upper_bound(mLast) : children->begin();
  return it == children->end() ? 0 : 1;
}

IPath* CZipDirIterator::CreateSubPath(const char* name) {
  IPath* clone = mPath->ClonePath();
  clone->AppendPathComponent(name);
  return clone;
}

CZipListIterator::CZipListIterator(QNFSObject* owner, const CZipIndirectory* index)
    : mOwner(owner), mIndex(index) {
  mOwner->Retain();
}

CZipListIterator::~CZipListIterator() { mOwner->Release(); }

IDirEntry* CZipListIterator::Read() {
  CZipEntry* entry = mIndex->EntryAt(static_cast<int64_t>(mNext));
  if (!entry) return nullptr;
  ++mNext;
  entry->Retain();
  return entry;
}

// ---------------------------------------------------------------------------
// Read-only file system

CZipROFileSystem::CZipROFileSystem(IFileStream* archive) : CFileArchiveFileSystem(archive) {
  SetLastError(mList.SeedEntries(archive));
}

IPath* CZipROFileSystem::CreatePath(uint32_t kind, const void* data) {
  switch (kind) {
    case QNFS_PATH_CHAR: {
      auto* path = new CZipROLocalNamePath(this);
      InitBasicPathFromUTF8Bytes(path, static_cast<const char*>(data), '/');
      return path;
    }
    case QNFS_PATH_NULL:
      return new CZipROLocalNamePath(this);
    case QNFS_PATH_LONG: {
      if (!data) return nullptr;
      int64_t offset;
      std::memcpy(&offset, data, sizeof offset);
      if (offset < 0 || static_cast<uint64_t>(offset) > kMax32) return nullptr;
      return new CZipROLocal32Path(this, static_cast<uint64_t>(offset));
    }
    default:
      return nullptr;
  }
}

IFileStream* CZipROFileSystem::OpenNamedStream(IPath* path) {
  CZipEntry* entry = mList.FindEntry(TextForm(path));
  if (!entry) {
    path->SetLastError(ENOENT);
    return nullptr;
  }
  int error = 0;
  IFileStream* stream = OpenEntryStream(entry->mLocalOffset, entry, &error);
  path->SetLastError(error);
  return stream;
}

IDirIterator* CZipROFileSystem::OpenNamedDirectory(IPath* path) {
  std::string text = TextForm(path);
  if (!mList.Index().FindDirectory(text)) {
    path->SetLastError(ENOENT);
    return nullptr;
  }
  return new CZipDirIterator(path, &mList.Index(), text);
}

IFileStream* CZipROFileSystem::OpenEntryStream(uint64_t offset, CZipEntry* entry,
                                               int* outError) {
  *outError = 0;
  int64_t signedLength = mArchive->Length();
  uint64_t length = signedLength > 0 ? static_cast<uint64_t>(signedLength) : 0;
  unsigned char h[kLocalHeaderSize];
  if (offset + kLocalHeaderSize > length || !ReadExact(mArchive, offset, h, kLocalHeaderSize) ||
      Get32(h) != kLocalSignature) {
    *outError = kDamaged;
    return nullptr;
  }
  uint16_t flags = Get16(h + 6);
  uint16_t method = Get16(h + 8);
  uint32_t crc = Get32(h + 14);
  uint64_t compressed = Get32(h + 18);
  uint64_t uncompressed = Get32(h + 22);
  uint64_t dataStart = offset + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28);
  bool sizesKnown = !(flags & kFlagDescriptor) || compressed != 0;
  if (compressed == 0 && entry && entry->mSizesKnown) {
    // Written with a data descriptor: the central record has the sizes.
    compressed = entry->mCompressedSize;
    uncompressed = entry->mUncompressedSize;
    crc = entry->mCrc;
    sizesKnown = true;
  }
  if (flags & kFlagEncrypted) {
    *outError = ENOTSUP;
    return nullptr;
  }
  if (dataStart > length || compressed > length - dataStart) {
    *outError = kDamaged;
    return nullptr;
  }
  uint32_t localOffset = static_cast<uint32_t>(offset);

  if (method == kMethodStored) {
    if (sizesKnown && uncompressed != compressed) {
      *outError = kDamaged;
      return nullptr;
    }
    IByteSoup* archiveSoup = mArchive->GetFileObject();
    if (archiveSoup) {
      QNFSRef<IByteSoup> window(new CByteRangeSoup(archiveSoup, dataStart, compressed));
      return new CZipROFileStream(window.get(), mArchive, localOffset);
    }
    // An archive stream without a store: copy the bytes out.
    QNFSRef<IByteSoup> copy(CreateGrowableByteSoupInMemory(compressed));
    QNFSRef<CZipROFileStream> stream(new CZipROFileStream(copy.get(), mArchive, localOffset));
    if (mArchive->Seek(static_cast<int64_t>(dataStart), 0) != 0 ||
        StreamFilter_CopyData(mArchive, compressed, stream.get(), nullptr) != compressed) {
      *outError = kDamaged;
      return nullptr;
    }
    stream->Rewind();
    return stream.Detach();
  }
  if (method != kMethodDeflated) {
    *outError = ENOTSUP;
    return nullptr;
  }
  QNFSRef<IByteSoup> content(CreateGrowableByteSoupInMemory(sizesKnown ? uncompressed : 0));
  QNFSRef<CZipROFileStream> stream(new CZipROFileStream(content.get(), mArchive, localOffset));
  if (mArchive->Seek(static_cast<int64_t>(dataStart), 0) != 0) {
    *outError = kDamaged;
    return nullptr;
  }
  uint32_t actualCrc = 0;
  int64_t produced = mCodec.Inflate(mArchive, compressed, stream.get(), &actualCrc,
                                    sizesKnown ? uncompressed : UINT64_MAX);
  if (produced < 0 || (sizesKnown && (static_cast<uint64_t>(produced) != uncompressed ||
                                      (compressed != 0 && actualCrc != crc)))) {
    *outError = kDamaged;
    return nullptr;
  }
  stream->Rewind();
  return stream.Detach();
}

CZipROLocal32Path::CZipROLocal32Path(CZipROFileSystem* fs, uint64_t offset)
    : mFS(fs), mOffset(offset) {
  mFS->Retain();
  std::snprintf(mOffsetText, sizeof mOffsetText, "%08X", static_cast<unsigned>(offset & kMax32));
}

CZipROLocal32Path::~CZipROLocal32Path() { mFS->Release(); }

const char* CZipROLocal32Path::GetPathComponentAt(size_t index) {
  switch (index) {
    case 0:
      return "__zip";
    case 1:
      return "offset32";
    case 2:
      return mOffsetText;
    default:
      return nullptr;
  }
}

size_t CZipROLocal32Path::GetPathComponentLengthAt(size_t index) {
  switch (index) {
    case 0:
      return 5;
    case 1:
    case 2:
      return 8;
    default:
      return 0;
  }
}

IFileStream* CZipROLocal32Path::OpenStream(const char*) {
  int error = 0;
  IFileStream* stream = mFS->OpenEntryStream(mOffset, nullptr, &error);
  SetLastError(error);
  return stream;
}

CZipROFileStream::CZipROFileStream(IByteSoup* soup, IFileStream* archive, uint32_t localOffset)
    : CBasicStream(soup), mArchive(archive), mLocalOffset(localOffset) {
  mArchive->Retain();
}

CZipROFileStream::~CZipROFileStream() {
  if (mArchive) mArchive->Release();
}

int CZipROFileStream::Close() {
  CBasicStream::Close();
  if (mArchive) {
    mArchive->Release();
    mArchive = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Write-only file system

CZipWOFileSystem::CZipWOFileSystem(IFileStream* output)
    : CFileArchiveFileSystem(output), mCentral(nullptr) {
  QNFSRef<IByteSoup> soup(new CChunkySoup());
  mCentral = new CBasicStream(soup.get());
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local)) {
    int year = std::min(std::max(local.tm_year + 1900 - 1980, 0), 127);
    mDosTime = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
    mDosDate = static_cast<uint16_t>(year * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
  }
}

CZipWOFileSystem::~CZipWOFileSystem() {
  int64_t directoryOffset = mArchive->Tell();
  uint64_t directorySize = static_cast<uint64_t>(mCentral->Length());
  mCentral->Rewind();
  StreamFilter_CopyData(mCentral, directorySize, mArchive, nullptr);
  unsigned char t[kTrailerSize] = {};
  Put32(t, kTrailerSignature);
  Put16(t + 8, mEntryCount);
  Put16(t + 10, mEntryCount);
  Put32(t + 12, static_cast<uint32_t>(directorySize));
  Put32(t + 16, static_cast<uint32_t>(directoryOffset < 0 ? 0 : directoryOffset));
  WriteAll(mArchive, t, kTrailerSize);
  mCentral->Release();
}

IPath* CZipWOFileSystem::CreatePath(uint32_t kind, const void* data) {
  switch (kind) {
    case QNFS_PATH_CHAR: {
      auto* path = new CZipWOLocalNamePath(this);
      InitBasicPathFromUTF8Bytes(path, static_cast<const char*>(data), '/');
      return path;
    }
    case QNFS_PATH_NULL:
      return new CZipWOLocalNamePath(this);
    default:
      return nullptr;
  }
}

IFileStream* CZipWOFileSystem::OpenNamedStream(IPath* path) {
  std::string name = TextForm(path);
  int error = 0;
  if (name.size() > 0xFFFF)
    error = ENAMETOOLONG;
  else if (!IsSafeZipEntryName(name))
    error = EINVAL;
  else if (mList.FindEntry(name))
    error = EEXIST;
  else if (mList.Index().Count() >= 0xFFFF)
    error = EFBIG;  // the trailer counts entries in 16 bits
  path->SetLastError(error);
  if (error) return nullptr;
  QNFSRef<CZipEntry> entry(new CZipEntry());
  entry->SetFullName(name);
  entry->mType = 8;
  entry->mMethod = kMethodDeflated;
  entry->mFlags = kWrittenFlags;
  mList.AddEntry(entry.get());
  QNFSRef<CZipWOBytes> bytes(new CZipWOBytes(this, entry.get()));
  return new CZipWOFileStream(bytes.get());
}

IDirIterator* CZipWOFileSystem::OpenNamedDirectory(IPath* path) {
  std::string text = TextForm(path);
  if (!mList.Index().FindDirectory(text)) {
    path->SetLastError(ENOENT);
    return nullptr;
  }
  return new CZipDirIterator(path, &mList.Index(), text);
}

void CZipWOFileSystem::WriteEntry(CZipEntry* entry, IByteSoup* content) {
  IFileStream* out = mArchive;
  int64_t offset = out->Tell();
  uint64_t size = content->GetSize();
  const std::string& name = entry->mFullName;
  if (offset < 0 || static_cast<uint64_t>(offset) > kMax32 || size > kMax32) {
    SetLastError(EFBIG);
    return;
  }
  bool ok = out->Seek(static_cast<int64_t>(kLocalHeaderSize), 1) == 0 &&
            WriteAll(out, name.data(), name.size());
  uint32_t crc = 0;
  int64_t compressed = 0;
  // An empty entry still gets a complete (two-byte) deflate stream: readers
  // such as unzip reject method 8 with no compressed data.
  if (ok) {
    CBasicStream source(content);
    compressed = mCodec.Deflate(&source, size, out, &crc);
    ok = compressed >= 0 && static_cast<uint64_t>(compressed) <= kMax32;
  }
  if (!ok) {
    SetLastError(out->GetLastError() ? out->GetLastError() : EIO);
    return;
  }
  entry->mLocalOffset = static_cast<uint32_t>(offset);
  entry->mCompressedSize = static_cast<uint32_t>(compressed);
  entry->mUncompressedSize = static_cast<uint32_t>(size);
  entry->mCrc = crc;
  entry->mSizesKnown = true;

  unsigned char h[kLocalHeaderSize] = {};
  Put32(h, kLocalSignature);
  Put16(h + 4, kVersionNeeded);
  Put16(h + 6, kWrittenFlags);
  Put16(h + 8, kMethodDeflated);
  Put16(h + 10, mDosTime);
  Put16(h + 12, mDosDate);
  Put32(h + 14, crc);
  Put32(h + 18, static_cast<uint32_t>(compressed));
  Put32(h + 22, static_cast<uint32_t>(size));
  Put16(h + 26, static_cast<uint32_t>(name.size()));
  Put16(h + 28, 0);
  if (out->Seek(offset, 0) != 0 || !WriteAll(out, h, sizeof h) || out->Seek(0, 2) != 0) {
    SetLastError(out->GetLastError() ? out->GetLastError() : EIO);
    return;
  }

  unsigned char c[kCentralHeaderSize] = {};
  Put32(c, kCentralSignature);
  Put16(c + 4, 0);  // version made by
  Put16(c + 6, kVersionNeeded);
  Put16(c + 8, kWrittenFlags);
  Put16(c + 10, kMethodDeflated);
  Put16(c + 12, mDosTime);
  Put16(c + 14, mDosDate);
  Put32(c + 16, crc);
  Put32(c + 20, static_cast<uint32_t>(compressed));
  Put32(c + 24, static_cast<uint32_t>(size));
  Put16(c + 28, static_cast<uint32_t>(name.size()));
  // extra length, comment length, disk, attributes: 0
  Put32(c + 42, static_cast<uint32_t>(offset));
  entry->mCentralOffset = static_cast<uint64_t>(mCentral->Tell());
  WriteAll(mCentral, c, sizeof c);
  WriteAll(mCentral, name.data(), name.size());
  entry->mRecordSize = kCentralHeaderSize + name.size();
  ++mEntryCount;
}

CZipWOBytes::CZipWOBytes(CZipWOFileSystem* fs, CZipEntry* entry)
    : mSoup(new CChunkySoup()), mFS(fs), mEntry(entry) {
  mFS->Retain();
  mEntry->Retain();
}

CZipWOBytes::~CZipWOBytes() {
  mFS->WriteEntry(mEntry, mSoup);
  mSoup->Release();
  mEntry->Release();
  mFS->Release();
}

int64_t CZipWOBytes::ReadAt(uint64_t position, void* buffer, size_t length) {
  return mSoup->ReadAt(position, buffer, length);
}

int64_t CZipWOBytes::WriteAt(uint64_t position, const void* buffer, size_t length) {
  if (!buffer || length == 0) return 0;
  if (position >= kMax32) {
    SetLastError(EFBIG);
    return 0;
  }
  size_t fitting = static_cast<size_t>(std::min<uint64_t>(length, kMax32 - position));
  int64_t written = mSoup->WriteAt(position, buffer, fitting);
  if (fitting < length) SetLastError(EFBIG);
  else if (mSoup->GetLastError()) SetLastError(mSoup->GetLastError());
  return written;
}

void CZipWOBytes::SetSize(uint64_t size) {
  if (size > kMax32) {
    SetLastError(EFBIG);
    return;
  }
  mSoup->SetSize(size);
}

// ---------------------------------------------------------------------------
// Factories

namespace {

IFileStream* StreamFromData(const void* data) {
  if (!data) return nullptr;
  auto* object = reinterpret_cast<QNFSObject*>(const_cast<void*>(data));
  return dynamic_cast<IFileStream*>(object);
}

}  // namespace

qnfs_fs_t CreateZipROFileSystem(uint32_t, const void* data) {
  IFileStream* archive = StreamFromData(data);
  return archive ? ToHandle(new CZipROFileSystem(archive)) : nullptr;
}

qnfs_fs_t CreateZipWOFileSystem(uint32_t, const void* data) {
  IFileStream* output = StreamFromData(data);
  return output ? ToHandle(new CZipWOFileSystem(output)) : nullptr;
}

}  // namespace qnfs_imp
