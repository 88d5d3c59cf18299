// Velmar::DBBinaryData: the value of a container field, an ordered list of
// typed byte streams.
//
// One stream holds the content (a file's bytes, a picture, a PDF); others
// describe it (file name, size, barcode).  Streams are identified by their
// four-character type (QuadChar) and kept sorted by type.  A value may be
// connected to an entry of its table's container library (file user, table
// key and library key); such a value is stored in a field as a reference.
//
// So far the value holds its streams in memory and knows its library
// identity; loading from and saving into the library come with the
// container subsystem (LoadAll and Save report error 3 for a connected
// value whose streams are not in memory, and for any save).
//
// Thread-safety: a value is not locked; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class ByteBuffer;
class DBFileUser;
class Task;
class UniversalPath;
class DBRecordCursor;

class DBBinaryData {
 public:
  // One stream: its type and its bytes (owned).
  class DataStream {
   public:
    explicit DataStream(QuadChar type, uint32_t declaredSize);
    ~DataStream();
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    // The buffer's length when it holds bytes, else the declared size.
    uint32_t GetSize() const;
    void SetSize(uint32_t size) { mSize = size; }

    QuadChar mType;
    uint32_t mSize = 0;
    ByteBuffer* mData = nullptr;
  };

  DBBinaryData();
  // A reference to the library entry `libraryKey` of table `tableKey`.
  DBBinaryData(DBFileUser* fileUser, const HBAbstractKey& tableKey,
               const HBAbstractKey& libraryKey);
  DBBinaryData(const DBBinaryData& other);
  DBBinaryData& operator=(const DBBinaryData& other);
  ~DBBinaryData();

  // Empties the value and makes it a reference to a library entry.
  void Reset(DBFileUser* fileUser, const HBAbstractKey& tableKey,
             const HBAbstractKey& libraryKey);

  // ----- identity -----
  DBFileUser* GetFileUser() const { return mSourceFile; }
  const HBAbstractKey& GetTableKey() const { return mTableKey; }
  const HBAbstractKey& GetLibraryKey() const { return mLibraryKey; }
  // True when the value lies in a library entry of its file (file user
  // set and a library key other than KUnknown).
  bool IsLibraryReference() const;

  // ----- streams -----
  int32_t GetCount() const { return int32_t(mStreams.size()); }
  QuadChar GetType(int32_t index) const;
  uint32_t GetSize(int32_t index) const;
  // The stream's buffer (still owned by the value); null and error 10
  // when the index is out of range.
  Error GetData(int32_t index, ByteBuffer*& out) const;
  // Lookup by type: "main" stands for the master type, and "MAIN" too when
  // the value holds no "MAIN" stream.
  Error GetData(QuadChar type, ByteBuffer*& out) const;
  // Among the streams of `type`, the first non-empty one, else the last;
  // -1 when there is none.
  int32_t GetIndex(QuadChar type) const;
  // Adds an empty stream at its sorted place (in front of older streams of
  // the same type) and returns it, owned by the value.
  DataStream* InsertStream(QuadChar type, uint32_t declaredSize);
  // Deletes the first stream of `type`: 1 when one was removed, else 0.
  int32_t Remove(QuadChar type);
  void RemoveAll();

  // ----- whole value -----
  QuadChar GetMasterType() const;
  const CRC& GetCRC() const;
  uint32_t GetMasterSize(bool uncompressed) const;
  uint32_t GetPrimaryStreamSize() const;
  // Adds "/" to a folder text that is empty or ends in neither "/" nor
  // "\" (the folder of an externally stored value).
  static void AppendForwardSlashIfNeeded(unistring& folder);
  // Orders values by the size of their main content.
  static int Compare(const DBBinaryData& a, const DBBinaryData& b);
  // The text form: the file name of the content (the "FNAM" stream), else
  // empty.
  unistring ConvertToText() const;
  bool IsExportable() const;
  uint32_t GetMemoryFootprint() const;

  // Brings every stream into memory.
  Error LoadAll();
  // Writes the bytes of the stream of `type` into the file at `path`
  // (created or emptied); 10 when the value has no such stream.  `task`
  // may be null.
  Error WriteStreamToFile(QuadChar type, const UniversalPath& path, Task* task) const;
  // Stores the streams in the table's library; not available yet (3).
  Error Save(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& valueKey,
             DBRecordCursor* cursor);

 private:
  std::vector<DataStream*> mStreams;
  DBFileUser* mSourceFile = nullptr;
  HBSerialKey<5> mTableKey;
  HBKey<255> mLibraryKey;
  mutable CRC mCRC;
  mutable uint32_t mPrimarySize = 0;
  mutable bool mCRCValid = false;
};

}  // namespace Velmar
