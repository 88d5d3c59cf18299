#include "storage/Keyed/HBLogFile.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>

#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr unsigned kDebugBitRedoLog = 10;

static_assert(sizeof(HBLogRecord) == HBLogRecord::RecordHeaderSize + HBLogRecord::RecordContentSize);
static_assert(offsetof(HBLogRecord, mContent) == HBLogRecord::RecordHeaderSize);

template <typename T>
T ToBigEndian(T v) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
    if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  }
  return v;
}

template <typename T>
void PutBE(uint8_t* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

template <typename T>
T GetBE(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
  return v;
}

uint64_t NowMicros() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// UTF-8 of a UTF-16 text into at most `room` bytes, cut before a character
// that does not fit.  False for an unpaired surrogate.
bool EncodeUTF8(const unistring& text, size_t room, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    char b[4];
    size_t n;
    if (c < 0x80) {
      b[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<char>(0xC0 | (c >> 6));
      b[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (c >> 12));
      b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | (c >> 18));
      b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out.size() + n > room) break;
    out.append(b, n);
  }
  return true;
}

// Strict UTF-8 decoding; false for malformed, overlong or surrogate input.
bool DecodeUTF8(const uint8_t* p, size_t n, unistring& out) {
  out.clear();
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      extra = 0;
      min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      c &= 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      c &= 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      c &= 0x07;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= n && extra != 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

// ---- HBLogRecord --------------------------------------------------------------

HBLogRecord::HBLogRecord(uint64_t lsn, Type type, uint32_t length)
    : mLSN(lsn),
      mLen(static_cast<uint16_t>(std::min(length, RecordContentSize))),
      mType(static_cast<uint16_t>(type)) {
  std::memset(mContent, 0, sizeof mContent);
}

HBLogRecord::HBLogRecord(uint64_t lsn, uint32_t page, const void* content, uint32_t length)
    : mLSN(lsn),
      mPage(page),
      mLen(static_cast<uint16_t>(std::min(length, RecordContentSize))),
      mType(static_cast<uint16_t>(Type::kPage)) {
  std::memset(mContent, 0, sizeof mContent);
  if (content && mLen != 0) std::memcpy(mContent, content, mLen);
}

HBLogRecord::HBLogRecord(Type type, uint32_t page, uint64_t lsn)
    : mLSN(lsn), mPage(page), mLen(0), mType(static_cast<uint16_t>(type)) {
  std::memset(mContent, 0, sizeof mContent);
}

HBLogRecord::HBLogRecord(uint64_t lsn, const unistring& text1, const unistring& text2,
                         const unistring& text3, const unistring& text4, Type type)
    : mLSN(lsn), mType(static_cast<uint16_t>(type)) {
  std::memset(mContent, 0, sizeof mContent);
  unistring unique = UUniqueID::GenerateAsHex(false);
  unique += u"_";
  unique += text4;
  SetStringsFromBuffer({text1, text2, text3, text4, unique});
}

bool HBLogRecord::SetStringsFromBuffer(const std::vector<unistring>& texts) {
  if (texts.empty()) return false;
  size_t used = 0;
  std::string utf8;
  for (const unistring& t : texts) {
    if (used >= RecordContentSize) return false;
    // Room for the text and its zero byte.
    if (!EncodeUTF8(t, RecordContentSize - used - 1, utf8)) return false;
    std::memcpy(mContent + used, utf8.data(), utf8.size());
    used += utf8.size();
    mContent[used++] = 0;
  }
  mLen = static_cast<uint16_t>(used);
  return true;
}

bool HBLogRecord::GetStringsFromBuffer(unistring* texts, uint32_t n) const {
  size_t pos = 0;
  const size_t len = std::min<size_t>(mLen, RecordContentSize);
  for (uint32_t i = 0; i < n; ++i) {
    const void* zero = pos < len ? std::memchr(mContent + pos, 0, len - pos) : nullptr;
    if (!zero) return false;
    size_t end = static_cast<const uint8_t*>(zero) - mContent;
    if (!DecodeUTF8(mContent + pos, end - pos, texts[i])) return false;
    pos = end + 1;
  }
  return true;
}

bool HBLogRecord::GetRemoteContainerFileInfo(unistring (&texts)[5]) const {
  if (mType != static_cast<uint16_t>(Type::kRemoteContainer) &&
      mType != static_cast<uint16_t>(Type::kRemoteContainerNoCopy))
    return false;
  return GetStringsFromBuffer(texts, 5);
}

void HBLogRecord::DiskFmtSwap(const HBLogRecord& from) {
  mLSN = ToBigEndian(from.mLSN);
  mPage = ToBigEndian(from.mPage);
  mLen = ToBigEndian(from.mLen);
  mType = ToBigEndian(from.mType);
}

std::string HBLogRecord::DumpLine() const {
  return "LSN " + std::to_string(mLSN) + " Type " + std::to_string(mType) + " Page " +
         std::to_string(mPage) + " Len " + std::to_string(mLen);
}

void HBLogRecord::Dump() const {
  if (HBLogOn(kDebugBitRedoLog)) HBLog(kDebugBitRedoLog, DumpLine());
}

// ---- HBLogFile ----------------------------------------------------------------

HBLogFile::HBLogFile(const UniversalPath& path) : File(path, Fork(0)), mContainerFolder(path) {
  unistring folder = path.GetBasename();
  folder += u"_";
  folder += path.GetExtensionWithoutDot();
  mContainerFolder.SetToChild(folder);
}

HBLogFile::~HBLogFile() = default;

Error HBLogFile::CreateOpen(const unistring& uuid, uint64_t changeNumber) {
  Error err = PlatformCreate(nullptr, false);
  if (err.code != 0) return err;
  err = File::Open(Permission(3), 0);
  if (err.code != 0) return err;
  std::string utf8;
  std::memset(mUUID, 0, sizeof mUUID);
  if (EncodeUTF8(uuid, kUUIDSize, utf8)) std::memcpy(mUUID, utf8.data(), utf8.size());
  mStartMSN = mEndMSN = changeNumber;
  mStartUTC = NowMicros();
  mVersion = kVersion;
  mNRec = 0;
  mFlags = 0;
  mEndUTC = 0;
  err = UpdateHeaderToFile();
  if (err.code != 0) {
    if (mKind != 1) mKind = 1;
    File::Close();
  }
  return err;
}

Error HBLogFile::Open(Permission permission) {
  Error err = File::Open(permission, 0);
  if (err.code != 0) return err;
  int64_t length = 0;
  err = PlatformGetEOF(&length);
  if (err.code != 0) {
    File::Close();
    return err;
  }
  mWritePos = length;
  return ReadHeaderFromFile();
}

Error HBLogFile::ReadHeaderFromFile() {
  uint8_t h[kHeaderSize];
  uint64_t count = 0;
  Error err = Read(h, kHeaderSize, 0, count);
  if (err.code != 0 && err.code != 20401) return err;
  if (count < kHeaderSize || GetBE<uint16_t>(h + 168) != kVersion) return Error(kErrBadHeader);
  std::memcpy(mUUID, h, kUUIDSize);
  mEndMSN = GetBE<uint64_t>(h + 128);
  mStartMSN = GetBE<uint64_t>(h + 136);
  mNRec = GetBE<uint32_t>(h + 144);
  mFlags = GetBE<uint32_t>(h + 148);
  mStartUTC = GetBE<uint64_t>(h + 152);
  mEndUTC = GetBE<uint64_t>(h + 160);
  mVersion = kVersion;
  return Error(0);
}

Error HBLogFile::UpdateHeaderToFile() {
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, mUUID, kUUIDSize);
  PutBE<uint64_t>(h + 128, mEndMSN);
  PutBE<uint64_t>(h + 136, mStartMSN);
  PutBE<uint32_t>(h + 144, mNRec);
  PutBE<uint32_t>(h + 148, mFlags);
  PutBE<uint64_t>(h + 152, mStartUTC);
  PutBE<uint64_t>(h + 160, mEndUTC);
  PutBE<uint16_t>(h + 168, mVersion);
  uint64_t count = 0;
  Error err = Write(h, kHeaderSize, 0, count);
  mWritePos = std::max<int64_t>(mWritePos, static_cast<int64_t>(count));
  if (err.code != 0) return err;
  if (count < kHeaderSize) return Error(-1);
  return Error(0);
}

bool HBLogFile::WriteBuffered(const uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const int64_t toBoundary = kLogBufferSize - (mWritePos % kLogBufferSize);
    const uint32_t take =
        static_cast<uint32_t>(std::min<int64_t>(count - done, toBoundary - mBuffered));
    std::memcpy(mBuffer.get() + mBuffered, bytes + done, take);
    mBuffered += take;
    done += take;
    if (mBuffered < toBoundary) continue;
    uint64_t written = 0;
    Error err = Write(mBuffer.get(), mBuffered, mWritePos, written);
    if (err.code != 0 || written == 0) return false;
    mWritePos += static_cast<int64_t>(written);
    mBuffered -= static_cast<uint32_t>(written);
    if (mBuffered) std::memmove(mBuffer.get(), mBuffer.get() + written, mBuffered);
  }
  return true;
}

bool HBLogFile::AddNewRecord(HBLogRecord* record) {
  std::unique_ptr<HBLogRecord> owned(record);
  if (!owned) return false;
  if (!mBuffer) {
    mBuffer.reset(new (std::nothrow) uint8_t[kLogBufferSize]);
    if (!mBuffer) return false;
  }
  if (owned->mType == static_cast<uint16_t>(HBLogRecord::Type::kRemoteContainer) &&
      !CopyRemoteContainerFile(*owned))
    return false;

  const uint32_t len = std::min<uint32_t>(owned->mLen, HBLogRecord::RecordContentSize);
  uint8_t bytes[HBLogRecord::RecordHeaderSize + HBLogRecord::RecordContentSize];
  PutBE<uint64_t>(bytes, owned->mLSN);
  PutBE<uint32_t>(bytes + 8, owned->mPage);
  PutBE<uint16_t>(bytes + 12, static_cast<uint16_t>(len));
  PutBE<uint16_t>(bytes + 14, owned->mType);
  std::memcpy(bytes + HBLogRecord::RecordHeaderSize, owned->mContent, len);

  // Where the record starts in the file; a failed write takes back every
  // byte of it so that the next record does not follow a torn one.
  const int64_t recordStart = mWritePos + mBuffered;
  if (!WriteBuffered(bytes, HBLogRecord::RecordHeaderSize + len)) {
    if (recordStart >= mWritePos) {
      mBuffered = static_cast<uint32_t>(recordStart - mWritePos);
    } else {
      mWritePos = recordStart;
      mBuffered = 0;
    }
    return false;
  }
  mEndMSN = std::max(mEndMSN, owned->mLSN);
  ++mNRec;
  return true;
}

bool HBLogFile::CopyRemoteContainerFile(const HBLogRecord& record) {
  unistring texts[5];
  if (!record.GetRemoteContainerFileInfo(texts)) return false;
  UniversalPath source;
  if (!source.SetCommandLineFormat(texts[0] + texts[1] + texts[2] + texts[3])) return false;
  if (source.IsInFileBox()) return true;
  bool isFolder = false;
  if (!source.Exists(isFolder) || isFolder) return false;
  Directory folder(mContainerFolder);
  if (folder.CreateIfNotExists(true).code != 0) return false;
  return source.CopyTo(folder.MakeUniversalPath(texts[4]), true).code == 0;
}

std::unique_ptr<HBLogRecord> HBLogFile::GetNextLogRecord() {
  if (mRecordsRead >= mNRec) return nullptr;
  if (mRecordsRead == 0) mReadPos = kHeaderSize;
  auto record = std::make_unique<HBLogRecord>(HBLogRecord::Type::kPage, 0, 0);
  uint64_t count = 0;
  Error err = Read(record.get(), sizeof(HBLogRecord), mReadPos, count);
  if ((err.code != 0 && err.code != 20401) || count < HBLogRecord::RecordHeaderSize) return nullptr;
  record->DiskFmtSwap(*record);
  // A length beyond a page, or content cut off by the end of the file, ends
  // the reading.
  if (record->mLen > HBLogRecord::RecordContentSize ||
      count < HBLogRecord::RecordHeaderSize + record->mLen)
    return nullptr;
  std::memset(record->mContent + record->mLen, 0, HBLogRecord::RecordContentSize - record->mLen);
  mReadPos += HBLogRecord::RecordHeaderSize + record->mLen;
  ++mRecordsRead;
  return record;
}

Error HBLogFile::Close(uint32_t flags) {
  Error first(0);
  bool writeHeader = !mReadOnly;
  if (!mReadOnly && mBuffered != 0) {
    uint64_t written = 0;
    Error err = Write(mBuffer.get(), mBuffered, mWritePos, written);
    if (err.code != 0) {
      first = err;
      writeHeader = false;
    } else {
      mWritePos += static_cast<int64_t>(written);
      if (written < mBuffered) {
        first = Error(kErrShortWrite);
        writeHeader = false;
      }
      mBuffered -= static_cast<uint32_t>(std::min<uint64_t>(written, mBuffered));
    }
  }
  if (writeHeader) {
    mEndUTC = NowMicros();
    mFlags = flags;
    Error err = UpdateHeaderToFile();
    if (first.code == 0) first = err;
  }
  Error closed = File::Close();
  return first.code != 0 ? first : closed;
}

unistring HBLogFile::GetUUID() const {
  const void* zero = std::memchr(mUUID, 0, kUUIDSize);
  size_t n = zero ? static_cast<const uint8_t*>(zero) - mUUID : kUUIDSize;
  unistring out;
  DecodeUTF8(mUUID, n, out);
  return out;
}

void HBLogFile::Dump(std::vector<std::string>* lines) {
  const bool log = HBLogOn(kDebugBitRedoLog);
  if (!log && !lines) return;
  auto emit = [&](const std::string& s) {
    if (log) HBLog(kDebugBitRedoLog, s);
    if (lines) lines->push_back(s);
  };
  const std::string path = HBUtf8(GetPath().GetUserEntryFormat());
  emit("=== Start of redo log " + path);
  emit("UUID " + HBUtf8(GetUUID()) + " StartMSN " + std::to_string(mStartMSN) + " EndMSN " +
       std::to_string(mEndMSN) + " nrec " + std::to_string(mNRec) + " flags " +
       std::to_string(mFlags) + " StartUTC " + std::to_string(mStartUTC) + " EndUTC " +
       std::to_string(mEndUTC) + " Version " + std::to_string(mVersion));
  while (auto record = GetNextLogRecord()) emit(record->DumpLine());
  if (mRecordsRead != mNRec)
    emit("*** Ending record count " + std::to_string(mRecordsRead) +
         " doesn't match header count " + std::to_string(mNRec));
  int64_t length = 0;
  if (PlatformGetEOF(&length).code == 0) {
    const int64_t pos = mRecordsRead == 0 ? kHeaderSize : mReadPos;
    if (length != pos && !(mRecordsRead == 0 && length == kHeaderSize))
      emit("*** Ending position " + std::to_string(pos) + " doesn't match log size " +
           std::to_string(length));
  }
  emit("=== End of redo log " + HBUtf8(GetPath().GetUserEntryFormat()));
}

}  // namespace Velmar
