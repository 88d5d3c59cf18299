// Velmar::HBLogFile and Velmar::HBLogRecord: the redo log of a database
// file.
//
// A database file with a redo log attached records, in order, every page
// image it writes, every change of its length in pages and every change of
// a container file kept in remote storage, so that the changes can be
// applied again to a copy of the file.  The log is a plain file: a 176-byte
// header followed by records back to back.  All numbers on disk are
// big-endian.
//
// Header: UUID text (128 bytes, UTF-8, zero-ended when shorter), EndMSN
// (8), StartMSN (8), nrec (4), flags (4), StartUTC (8), EndUTC (8),
// Version (2, always 1), 6 zero bytes.
//
// Record: LSN (8), Page (4), Len (2), Type (2), then Len bytes of content
// (at most 4096).  Types: 1 page image, 2 remote container change (the
// container file is copied beside the log), 3 the same without a copy,
// 4 new length of the database file in pages.
//
// Records are gathered in a 64 KiB buffer and written in pieces that end on
// 64 KiB boundaries of the file.  The header on disk shows nrec 0 until the
// log is closed.
//
// Thread-safety: none of its own; the owning database file calls the log
// only while holding its log mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

class HBLogRecord {
 public:
  static constexpr uint32_t RecordHeaderSize = 16;
  static constexpr uint32_t RecordContentSize = 4096;

  enum class Type : uint16_t {
    kPage = 1,
    kRemoteContainer = 2,        // the container file is copied
    kRemoteContainerNoCopy = 3,  // recorded only
    kEndOfFile = 4,
  };

  // Page 0; Len = length capped at 4096; content zeroed, filled by the
  // caller.
  HBLogRecord(uint64_t lsn, Type type, uint32_t length);
  // A page image (type 1): Len = length capped at 4096; the content is
  // copied when given and length is not 0.
  HBLogRecord(uint64_t lsn, uint32_t page, const void* content, uint32_t length);
  // A record without content (Len 0), e.g. a new length in pages.
  HBLogRecord(Type type, uint32_t page, uint64_t lsn);
  // A remote container change: Page 0, the four path parts followed by a
  // unique name (new hexadecimal identifier, "_", text4).
  HBLogRecord(uint64_t lsn, const unistring& text1, const unistring& text2,
              const unistring& text3, const unistring& text4, Type type);

  // Stores the texts one after another from the start of the content, each
  // as UTF-8 (cut at a character boundary when it does not fit) and a zero
  // byte; Len becomes the total.  False for no texts, a text that cannot be
  // converted, or content that would pass 4096 bytes.
  bool SetStringsFromBuffer(const std::vector<unistring>& texts);
  // Reads n zero-ended UTF-8 texts from the start of the content; false
  // when a text is not valid UTF-8 or does not end before Len.
  bool GetStringsFromBuffer(unistring* texts, uint32_t n) const;
  // For types 2 and 3: root, path, two further parts and the unique name.
  bool GetRemoteContainerFileInfo(unistring (&texts)[5]) const;
  // Sets this record's four header fields to those of `from`, each turned
  // between host order and big-endian.  `from` may be this record.
  void DiskFmtSwap(const HBLogRecord& from);
  // "LSN .. Type .. Page .. Len .." to the debug log (bit 10).
  void Dump() const;
  std::string DumpLine() const;

  uint64_t mLSN = 0;
  uint32_t mPage = 0;
  uint16_t mLen = 0;
  uint16_t mType = 0;
  uint8_t mContent[RecordContentSize];
};

class HBLogFile : public File {
 public:
  static constexpr uint32_t kHeaderSize = 176;
  static constexpr uint32_t kUUIDSize = 128;
  static constexpr uint16_t kVersion = 1;
  static constexpr uint32_t kLogBufferSize = 65536;
  static constexpr int32_t kErrBadHeader = 807;
  static constexpr int32_t kErrShortWrite = 20409;

  explicit HBLogFile(const UniversalPath& path);
  ~HBLogFile() override;

  // Creates and opens the log for reading and writing and writes its first
  // header (StartMSN = EndMSN = changeNumber).  A log whose header cannot
  // be written is closed and deleted when the object goes.
  Error CreateOpen(const unistring& uuid, uint64_t changeNumber);
  // Opens an existing log and reads its header; appending continues at the
  // file's end.
  Error Open(Permission permission);
  // 807 for a header shorter than 176 bytes or not of version 1.
  Error ReadHeaderFromFile();
  Error UpdateHeaderToFile();
  // Appends a record and always deletes it.  The record is counted (nrec,
  // EndMSN) only once it is in the log: a failed container copy or write
  // leaves neither the record nor any part of it behind.
  bool AddNewRecord(HBLogRecord* record);
  bool CopyRemoteContainerFile(const HBLogRecord& record);
  // The next record, owned by the caller; none after nrec records, at the
  // end of the data, for a truncated record or for a length beyond a page.
  std::unique_ptr<HBLogRecord> GetNextLogRecord();
  // Writes what is buffered, completes the header (EndUTC, flags) and
  // closes.  20409 for a short final write, which leaves the header as it
  // was.
  Error Close(uint32_t flags);
  unistring GetUUID() const;
  const Directory& GetRemoteContainerRedoLogDirectory() const { return mContainerFolder; }
  // Writes the log's header and records to the debug log (bit 10); the
  // lines are also appended to `lines` when given.
  void Dump(std::vector<std::string>* lines = nullptr);

  uint64_t GetEndMSN() const { return mEndMSN; }
  uint64_t GetStartMSN() const { return mStartMSN; }
  uint32_t GetRecordCount() const { return mNRec; }
  uint32_t GetFlags() const { return mFlags; }
  uint64_t GetStartUTC() const { return mStartUTC; }
  uint64_t GetEndUTC() const { return mEndUTC; }
  uint16_t GetVersion() const { return mVersion; }
  uint32_t GetRecordsRead() const { return mRecordsRead; }
  int64_t GetReadPosition() const { return mReadPos; }

 private:
  // Writes whole buffer pieces ending on 64 KiB boundaries; false on a
  // write error or a write of nothing.
  bool WriteBuffered(const uint8_t* bytes, uint32_t count);

  uint8_t mUUID[kUUIDSize] = {};
  uint64_t mEndMSN = 0;
  uint64_t mStartMSN = 0;
  uint32_t mNRec = 0;
  uint32_t mFlags = 0;
  uint64_t mStartUTC = 0;
  uint64_t mEndUTC = 0;
  uint16_t mVersion = 0;
  Directory mContainerFolder;
  int64_t mReadPos = 0;
  uint32_t mRecordsRead = 0;
  std::unique_ptr<uint8_t[]> mBuffer;
  uint32_t mBuffered = 0;
  int64_t mWritePos = 0;
};

}  // namespace Velmar
