// Whole-file conversion of database files between plain and encrypted form
// and between two keys (the conversion members of HBEncryptionHandler).
//
// A conversion reads the closed source page by page, moves each page's
// free-space count by the size of the page trailer (an encrypted page's
// data area is 32 bytes shorter), zeroes the free bytes, re-encrypts as the
// target asks and writes the page at the same offset of a temporary file
// beside the destination.  The header block follows with its format byte
// and encryption record.  Only a complete temporary file is put in place,
// by a rename; when it replaces the source, the source's bytes are first
// kept under the backup name by a hard link (or a copy), so that at no
// moment is the only copy of the data a temporary file.
//
// A plain page with fewer than 32 free bytes cannot take the trailer: the
// conversion then works on a copy of the source whose full pages are split
// by the storage engine first (TrySplitPage).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {

namespace {

constexpr uint32_t kTrailer = HBEncryptionHandler::kTrailerSize;
constexpr uint32_t kConvertPageSize = 4096;
constexpr uint32_t kPageHeaderBytes = 20;
constexpr uint32_t kFreeSpaceOffset = 14;
constexpr uint64_t kCopyChunk = 0x400000;
constexpr uint64_t kRunPages = 64;
constexpr int16_t kNoRoom = 20418;
constexpr int16_t kNoTrailerRoom = 20650;
constexpr int16_t kDamagedPage = 805;

std::atomic<HBEncryptionHandler::FreeSpaceProbe> sFreeSpaceProbe{nullptr};

uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

std::string Native(const UniversalPath& path) { return path.GetOSCommandLineFormat(); }

std::string ParentOf(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// "QNTEMPQN<pid>E<n>.tmp" in the folder of `beside`.
UniversalPath EncryptionTempPath(const UniversalPath& beside) {
  int32_t n = ++File::sUniqueID;
  std::string prefix, extension;
  File::kTempFilePrefix.ConvertToStdString(prefix, Unicode::kEncoding_UTF8);
  File::kTempFileExtension.ConvertToStdString(extension, Unicode::kEncoding_UTF8);
  std::string name = prefix + std::to_string(static_cast<long>(::getpid())) + "E" +
                     std::to_string(n) + extension;
  UniversalPath path;
  path.SetOSCommandLineFormat(ParentOf(Native(beside)) + "/" + name);
  return path;
}

Error ErrnoError(int err) { return ConvertUnixError(err, 0); }

// Renames `from` over `to` (atomically replacing `to`).
Error RenameOver(const UniversalPath& from, const UniversalPath& to) {
  if (::rename(Native(from).c_str(), Native(to).c_str()) != 0) return ErrnoError(errno);
  return Error(0);
}

void Unlink(const UniversalPath& path) { (void)::unlink(Native(path).c_str()); }

// Copies the closed file `from` to a new file `to` (4 MiB pieces).
Error CopyWhole(const UniversalPath& from, const UniversalPath& to) {
  File source(from, File::Fork(0));
  File copy(to, File::Fork(0));
  Error err = copy.PlatformCreate(nullptr, false);
  if (err.code == 0) err = source.CopyData(copy, kCopyChunk, nullptr);
  if (err.code == 0) err = copy.SetLocked(false);
  if (err.code != 0) Unlink(to);
  return err;
}

// Keeps the source's bytes under the backup name, replacing whatever had
// that name: a hard link made beside the backup and renamed over it, or a
// copy where the volume takes no links.
Error MakeBackup(const UniversalPath& source, const UniversalPath& backup) {
  UniversalPath staging = EncryptionTempPath(backup);
  Error err;
  if (::link(Native(source).c_str(), Native(staging).c_str()) != 0) err = CopyWhole(source, staging);
  if (err.code == 0) err = RenameOver(staging, backup);
  if (err.code != 0) Unlink(staging);
  return err;
}

// Puts the complete converted file `converted` in place: beside the source
// as `destination`, or over the source (after keeping its bytes under
// `backup` when given).  On failure the converted file is deleted and the
// source is unchanged.
Error PutInPlace(const UniversalPath& converted, const UniversalPath& source,
                 const UniversalPath* backup, const UniversalPath* destination) {
  Error err;
  if (!destination && backup) err = MakeBackup(source, *backup);
  if (err.code == 0) err = RenameOver(converted, destination ? *destination : source);
  if (err.code != 0) Unlink(converted);
  return err;
}

Error FreeSpace(const UniversalPath& path, int64_t& space) {
  if (auto probe = sFreeSpaceProbe.load()) return probe(path, space);
  return path.FreeSpaceOnLocalVol(space);
}

bool IsPlainType(int8_t type) { return type == kHBEncryptionNone; }

}  // namespace

void HBEncryptionHandler::SetFreeSpaceProbe(FreeSpaceProbe probe) { sFreeSpaceProbe = probe; }

// ---- One conversion attempt -----------------------------------------------------------

Error HBEncryptionHandler::TryEncryptDecryptFile(
    const UniversalPath& sourcePath, const UniversalPath* backup, const UniversalPath* destination,
    const HBEncryptionInfo* sourceInfo, const UUniqueID* fileID, int8_t sourceType,
    int8_t targetType, const unistring* password, const unistring* hint,
    const unistring* sharedID, uint8_t flag, uint32_t pageSize, uint32_t headerSize) {
  (void)fileID;
  const bool plainSource = IsPlainType(sourceType);
  const bool plainTarget = IsPlainType(targetType);
  // The page layout (free count at 14, data area to the page end or to the
  // trailer) is that of 4096-byte pages; the header block is read into one
  // page buffer.
  if (pageSize != kConvertPageSize || headerSize == 0 || headerSize > pageSize ||
      headerSize < EncryptionInfoRec::kHeaderOffset + EncryptionInfoRec::kSize)
    return Error(-1);
  if (!plainSource && (!sourceInfo || !sourceInfo->IsEncrypted())) return Error(-1);
  if (!plainTarget && !password) return Error(-1);

  File source(sourcePath, File::Fork(0));
  Error err = source.Open(File::Permission(0), 0);
  if (err.code != 0) return err;

  UniversalPath tempPath = EncryptionTempPath(destination ? *destination : sourcePath);
  File temp(tempPath, File::Fork(0));
  err = temp.PlatformCreate(nullptr, false);
  if (err.code == 0) err = temp.Open(File::Permission(2), 0);
  if (err.code != 0) {
    (void)source.Close();
    if (temp.Exists()) Unlink(tempPath);
    return err;
  }

  HBEncryptionInfo target;
  if (err.code == 0 && !plainTarget) {
    err = target.GenerateWithUserKeyAndType(*password, targetType, kHBKeyDerivationPBKDF2);
    if (err.code == 0 && hint && !target.SetPasswordHint(*hint)) err = Error(-1);
    if (err.code == 0 && sharedID && !target.SetSharedID(*sharedID)) err = Error(-1);
  }

  // One page in the calling thread's hands: decrypted, its free space
  // moved by the trailer and zeroed, encrypted for the target.
  auto convertPage = [&](uint8_t* bytes, uint32_t pageNum) -> Error {
    if (!plainSource) {
      Error e = DecryptPage(sourceType, bytes, pageSize, pageNum, *sourceInfo, nullptr);
      if (e.code != 0) return e;
    }
    uint16_t freeBytes = GetBE16(bytes + kFreeSpaceOffset);
    const uint32_t dataEnd = plainSource ? pageSize : pageSize - kTrailer;
    // A free count beyond the data area: zeroing it would run into the
    // page header.
    if (freeBytes > dataEnd - kPageHeaderBytes) return Error(kDamagedPage);
    if (plainSource && !plainTarget && freeBytes < kTrailer) return Error(kNoTrailerRoom);
    if (freeBytes != 0) std::memset(bytes + dataEnd - freeBytes, 0, freeBytes);
    if (plainSource && !plainTarget) {
      freeBytes = static_cast<uint16_t>(freeBytes - kTrailer);
    } else if (!plainSource && plainTarget) {
      std::memset(bytes + pageSize - kTrailer, 0, kTrailer);
      freeBytes = static_cast<uint16_t>(freeBytes + kTrailer);
    }
    PutBE16(bytes + kFreeSpaceOffset, freeBytes);
    if (!plainTarget) return EncryptPage(targetType, bytes, pageSize, pageNum, target, nullptr);
    return Error(0);
  };

  // Pages move in runs of kRunPages to keep the system calls few; the
  // conversion itself is page by page.  The file ends at the first page
  // that cannot be read whole.
  std::vector<uint8_t> run(static_cast<size_t>(pageSize) * kRunPages);
  uint32_t pageNum = 1;
  for (int64_t offset = headerSize; err.code == 0;) {
    uint64_t count = 0;
    Error readErr = source.Read(run.data(), run.size(), offset, count);
    if (readErr.code != 0 && readErr.code != 20401) {
      err = readErr;
      break;
    }
    const uint64_t pages = count / pageSize;
    for (uint64_t i = 0; i < pages && err.code == 0; ++i)
      err = convertPage(run.data() + i * pageSize, pageNum++);
    if (err.code == 0 && pages > 0) err = temp.Write(run.data(), pages * pageSize, offset, count);
    if (readErr.code == 20401 || pages < kRunPages) break;  // end of file
    offset += static_cast<int64_t>(pages * pageSize);
  }
  std::memset(run.data(), 0, run.size());

  std::vector<uint8_t> page(pageSize);
  if (err.code == 0) {
    uint64_t count = 0;
    err = source.Read(page.data(), headerSize, 0, count);
    if (err.code == 0 && count != headerSize) err = Error(20401);
    if (err.code == 0) {
      EncryptionInfoRec record;
      if (!plainTarget) {
        page[HBFile::kFormatByteOffset] = HBFile::kFormatEncrypted;
        target.ToDiskFormat(record);
        record.mBytes[EncryptionInfoRec::kConversionFlagOffset] = flag;
      } else {
        page[HBFile::kFormatByteOffset] = HBFile::kFormatPlain;
      }
      record.WriteToHeader(page.data(), headerSize);
      err = temp.Write(page.data(), headerSize, 0, count);
    }
  }
  if (err.code == 0) err = temp.Flush(true);

  Error closeSource = source.Close();
  Error closeTemp = temp.Close();
  if (err.code == 0) err = closeSource.code != 0 ? closeSource : closeTemp;
  std::memset(page.data(), 0, page.size());

  if (err.code != 0) {
    Unlink(tempPath);
    return err;
  }
  return PutInPlace(tempPath, sourcePath, backup, destination);
}

// ---- Conversion with the space check and splitting -----------------------------------------

Error HBEncryptionHandler::EncryptDecryptFile(
    const UniversalPath& sourcePath, const UniversalPath* backup, const UniversalPath* destination,
    const HBEncryptionInfo* sourceInfo, const UUniqueID* fileID, int8_t sourceType,
    int8_t targetType, const unistring* password, const unistring* hint,
    const unistring* sharedID, uint8_t flag, uint32_t pageSize, uint32_t headerSize) {
  (void)fileID;
  int64_t space = 0;
  Error err = FreeSpace(sourcePath, space);
  if (err.code != 0) return err;
  int64_t size = 0;
  err = File::GetFileSize(sourcePath, size);
  if (err.code != 0) return err;
  if (2 * size >= space) return Error(kNoRoom);

  err = TryEncryptDecryptFile(sourcePath, backup, destination, sourceInfo, nullptr, sourceType,
                              targetType, password, hint, sharedID, flag, pageSize, headerSize);
  if (err.code != kNoTrailerRoom || 3 * size >= space) return err;

  // A page too full for the trailer: split the full pages in a copy and
  // convert the copy in place.
  UniversalPath copyPath = EncryptionTempPath(destination ? *destination : sourcePath);
  err = CopyWhole(sourcePath, copyPath);
  if (err.code != 0) return err;
  err = TrySplitPage(&copyPath);
  if (err.code == 0)
    err = TryEncryptDecryptFile(copyPath, nullptr, nullptr, sourceInfo, nullptr, sourceType,
                                targetType, password, hint, sharedID, flag, pageSize, headerSize);
  if (err.code != 0) {
    Unlink(copyPath);
    return err;
  }
  return PutInPlace(copyPath, sourcePath, backup, destination);
}

// ---- Splitting full pages -------------------------------------------------------------------

Error HBEncryptionHandler::TrySplitPage(const UniversalPath* path) {
  HBEngine* engine = HBEngine::sEngine;
  if (!path || !engine || !engine->GetCacheMgr()) return Error(-1);
  HCacheMgr* cache = engine->GetCacheMgr();
  HBFile file(*path);
  Error err = file.Open(File::Permission(3));
  if (err.code != 0) return err;
  const std::string name = HBUtf8(file.GetBaseName());
  file.WriterGrab(false);
  int64_t length = 0;
  (void)file.PlatformGetEOF(&length);
  uint32_t pages = length < kConvertPageSize ? 0 : static_cast<uint32_t>(length / kConvertPageSize - 1);
  if (HBLogOn(14))
    HBLog(14, "TrySplitPage: starting, total page count " + std::to_string(pages) + ", on file " +
                  name);
  uint32_t splits = 0;
  for (uint32_t pageNum = 1; pageNum <= pages && err.code == 0; ++pageNum) {
    HFrame* frame = cache->PinPage(404, &file, pageNum, HCacheMgr::kPinFreePageOK, nullptr);
    if (!frame) {
      err = Error(kDamagedPage);
      if (HBLogOn(2)) HBLog(2, "CannotOpenDamagedFile at TrySplitPage:1216");
      break;
    }
    const uint8_t* image = frame->GetImageBytes();
    if (PageImage::GetLevel(image) == PageImage::kFreeLevel ||
        PageImage::GetFree(image) >= kTrailer) {
      cache->UnpinPage(403, frame, false);
      continue;
    }
    HPosInfo position;
    position.SetToFrame(frame);
    cache->UnpinPage(403, frame, false);
    bool split = pageNum == 1 ? position.SplitRoot() : position.SplitPage(false);
    if (!split) {
      err = Error(kDamagedPage);
      break;
    }
    ++splits;
  }
  file.WriterRelease(false);
  if (HBLogOn(14))
    HBLog(14, "TrySplitPage: done, split count " + std::to_string(splits) + ", on file " + name);
  Error closeErr = file.Close();
  return err.code != 0 ? err : closeErr;
}

Error HBEncryptionHandler::PrepareFileForEncryption(const UniversalPath& path) {
  HBEncryptionInfoFileReader reader;
  int8_t type = reader.GetEncryptionType(&path);
  if (type != kHBEncryptionNone && type != kHBEncryptionUnknown) return Error(0);

  Error scan;
  {
    HBFile file(path);
    Error err = file.Open(File::Permission(0));
    if (err.code != 0) return err;
    const uint32_t pageSize = file.GetPageSize();
    std::vector<uint8_t> page(pageSize);
    for (int64_t offset = static_cast<int64_t>(file.GetFirstPageOffset());; offset += pageSize) {
      uint64_t count = 0;
      if (file.ReadAt(page.data(), pageSize, offset, count).code != 0 || count != pageSize) break;
      if (GetBE16(page.data() + kFreeSpaceOffset) < kTrailer) {
        scan = Error(kNoTrailerRoom);
        break;
      }
    }
    (void)file.Close();
  }
  if (scan.code != kNoTrailerRoom) return Error(0);

  UniversalPath copyPath = EncryptionTempPath(path);
  Error err = CopyWhole(path, copyPath);
  if (err.code == 0) err = TrySplitPage(&copyPath);
  if (err.code != 0) {
    if (HBLogOn(14)) {
      HBLog(14, "HBEncryptionHandler::PrepareFileForEncryption: failed to split the pages in the "
                "file: " + Native(path) + " with error:[" + std::to_string(err.code) + "].");
    }
    Unlink(copyPath);
    return err;
  }
  // The split copy replaces the file in one step.
  err = RenameOver(copyPath, path);
  if (err.code != 0) Unlink(copyPath);
  return err;
}

// ---- An image in memory ----------------------------------------------------------------------

Error HBEncryptionHandler::EncryptMultiPart(uint8_t* data, uint64_t length, uint32_t pageSize,
                                            uint64_t firstOffset, const unistring& password,
                                            const std::string& sharedID, HBEncryptionInfo* info,
                                            uint64_t& remaining) {
  if (!info) return Error(-1);
  if (pageSize > length) {
    remaining = length;
    return Error(0);
  }
  if (!data || pageSize == 0 || firstOffset > pageSize) return Error(-1);

  EncryptionInfoRec record;
  if (firstOffset != 0) {
    Error err = info->GenerateWithUserKeyAndType(password, kHBEncryptionAES256,
                                                 kHBKeyDerivationPBKDF2);
    if (err.code != 0) return err;
  } else {
    info->ToDiskFormat(record);
  }

  Error err;
  std::vector<uint8_t> page(pageSize);
  uint64_t offset = firstOffset;
  uint32_t pageNum = 1;
  for (; offset + pageSize <= length; offset += pageSize, ++pageNum) {
    std::memcpy(page.data(), data + offset, pageSize);
    uint16_t freeBytes = GetBE16(page.data() + kFreeSpaceOffset);
    if (freeBytes < kTrailer) {
      if (HBLogOn(14)) {
        HBLog(14, "HBEncryptionHandler::EncryptMultiPart there are not enough free space for "
                  "encryption footer with freespace [" + std::to_string(freeBytes) +
                      "] and curPageStartOffset[" + std::to_string(offset) + "] and pageSize[" +
                      std::to_string(pageSize) + "]; pageNumber[" + std::to_string(pageNum) + "]");
      }
      err = Error(kNoTrailerRoom);
      break;
    }
    if (pageSize < kConvertPageSize) {
      if (HBLogOn(14)) {
        HBLog(14, "HBEncryptionHandler:: dataEnd - " + std::to_string(4076 - freeBytes) +
                      " cause buffer overrun with buffer size - " + std::to_string(pageSize) +
                      ". Failed encryption!");
      }
      err = Error(824);
      break;
    }
    if (freeBytes > pageSize - kPageHeaderBytes) {
      err = Error(kDamagedPage);
      break;
    }
    std::memset(page.data() + pageSize - freeBytes, 0, freeBytes);
    PutBE16(page.data() + kFreeSpaceOffset, static_cast<uint16_t>(freeBytes - kTrailer));
    err = EncryptPage(kHBEncryptionAES256, page.data(), pageSize, pageNum, *info, nullptr);
    if (err.code != 0) {
      if (HBLogOn(14)) {
        HBLog(14, "HBEncryptionHandler::EncryptMultiPart failed to encrypt data with error = " +
                      std::to_string(err.code));
      }
      break;
    }
    std::memcpy(data + offset, page.data(), pageSize);
  }
  remaining = offset >= length ? 0 : length - offset;

  if (firstOffset != 0 && err.code == 0) {
    unistring shared;
    shared.ConvertFromStdString(sharedID, Unicode::kEncoding_UTF8);
    if (!info->SetSharedID(shared)) return Error(-1);
    info->ToDiskFormat(record);
    record.mBytes[EncryptionInfoRec::kConversionFlagOffset] = 0;
    if (firstOffset > HBFile::kFormatByteOffset) data[HBFile::kFormatByteOffset] = HBFile::kFormatEncrypted;
    record.WriteToHeader(data, firstOffset);
    info->FromDiskFormat(record);
  }
  std::memset(page.data(), 0, page.size());
  return err;
}

}  // namespace Velmar
