// Velmar::DBBinaryData: the value of a container field, an ordered list of
// typed byte streams.
//
// One stream holds the content (a file's bytes, a picture, a PDF); others
// describe it (file name, size, barcode).  Streams are identified by their
// four-character type (QuadChar) and kept sorted by type.  A value may be
// connected to an entry of its table's container library (file user, table
// key and library key); such a value is stored in a field as a reference.
//
// A value holds its streams in memory, or reads them lazily from a
// buffer's source stream (a stream added by spooling, or a stored value
// read in place).  A value connected to its library member reads only the
// directory and digest when it is loaded; a stream's bytes are fetched
// from the member when they are first asked for (LoadStream).
//
// Stored layout (SaveToPosition, Load): at a position, under KType the
// stream directory (N as u16 big-endian, then per stream its four type
// bytes and its size as u32 big-endian), under a one-sub-key 4-byte key
// per stream type the stream's bytes, and under KCount the 16-byte digest.
//
// Plug-ins see the value through the published interface: it hides the
// reserved streams (external storage header, key data, signatures and
// remote descriptors) and disconnects the value before changing it.
//
// Thread-safety: a value is not locked; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <iosfwd>
#include <string>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class ByteBuffer;
class CacheItem;
class Directory;
class Image2D;
struct CoordSize;
class DBFileUser;
class DBLibraryMember;
class DBField;
class DeferredLoadStream;
class HBCharOStream;
class HBPosition;
class HBTempPosition;
class Task;
class UniversalPath;
class DBRecordCursor;
class RCConnection;

// Owns the temporary hierarchy a stream is spooled into.
class TempPositionHolder : public RefCountedObj {
 public:
  TempPositionHolder();
  ~TempPositionHolder() override;
  HBTempPosition& Position() { return *mPosition; }

 private:
  HBTempPosition* mPosition;
};

// Owns the output stream writing a spooled stream's bytes under KItems of
// a temporary hierarchy; holds that hierarchy while it writes.
class OutputStreamHolder : public RefCountedObj {
 public:
  explicit OutputStreamHolder(const RefCountedObjPtr<TempPositionHolder>& position);
  ~OutputStreamHolder() override;
  HBCharOStream& Stream() { return *mStream; }

 private:
  RefCountedObjPtr<TempPositionHolder> mPosition;
  HBCharOStream* mStream;
};

class DBLibKeyLock;

class DBBinaryData {
 public:
  // Library key locks by text: loads, writers and reference changes of one
  // key never interleave.
  static DBLibKeyLock sLibKeyLock;

  // What a guest asks of a container's streaming URL: the number travels
  // as decimal text after sRequestTypeSeparator; 0 (the default) travels
  // without it.
  enum RequyestType : int32_t { kRequestTypeDefault = 0 };
  // The text between a container's name and its request type in a URL
  // request: a control character, so no name typed by a user holds it.
  static const unistring sRequestTypeSeparator;

  // Hooks of the host's remote container calls, set only where the host
  // supplies them (null otherwise; set once at start-up).
  //
  // Loads the listed streams from a file-transfer upload folder (the
  // folder text as the guest sent it) into `value`, and names in
  // `folderPath` the local folder that the caller deletes afterwards.
  using RCLoadWebServiceStreamsFunction = Error (*)(const unistring& folder,
                                                    const std::vector<QuadChar>& types,
                                                    DBBinaryData& value, unistring& folderPath);
  static RCLoadWebServiceStreamsFunction sRCLoadWebServiceStreamsCall;
  // Reads at most `largestChunk` bytes at `offset` of a stream stored in
  // cloud file storage; `largestChunk` receives the count read, `bytes`
  // the bytes and `totalSize` the stream's size.  20702 when the bytes
  // came from cloud storage rather than a local copy.
  using RCDownloadFromFileBoxDirectlyFunction =
      Error (*)(const unistring& directory, const unistring& relativePath,
                const unistring& secondName, const HBAbstractKey& tableKey,
                const HBAbstractKey& memberKey, DBFileUser* fileUser, uint64_t offset,
                uint32_t& largestChunk, std::vector<uint8_t>& bytes, uint64_t& totalSize);
  static RCDownloadFromFileBoxDirectlyFunction sRCDownloadFromFileBoxDirectlyCall;
  // Fills `url` with a URL under which the guest on `connection` may
  // stream the container `value` named `name`.
  using RCGetStreamingURLFunction = Error (*)(const unistring& name, DBBinaryData& value,
                                              RCConnection* connection, int32_t requestType,
                                              unistring& url);
  static RCGetStreamingURLFunction sRCGetStreamingURLCall;

  // External storage of a value: open, secure, or none.
  enum RCType : int32_t { kRCOpen = 1, kRCSecure = 2, kRCNone = 3 };

  // The spool of a stream being added through an output stream.  Copies
  // share the temporary hierarchy and the stream, and leave the name empty.
  class OutputSpooler {
   public:
    OutputSpooler();
    OutputSpooler(const OutputSpooler& other);
    OutputSpooler& operator=(const OutputSpooler&) = delete;
    ~OutputSpooler();

    RefCountedObjPtr<TempPositionHolder> mTempPosition;
    RefCountedObjPtr<OutputStreamHolder> mOutputStream;
    unistring mName;  // set when the add was started by name
  };

  // A view on the value's external storage header ("REMO", little-endian):
  // flags (bits 0-2 the encryption type, 0 open storage), the base
  // directory id (i32, -1 for none), and for open storage the solved
  // storage path in UTF-8 with its NUL.
  class RemoteHeader {
   public:
    explicit RemoteHeader(const DBBinaryData& value);
    // Bits 0-2 of the little-endian flags: 0 open storage (also without a
    // header), 1 AES-128-CBC, 2 AES-256-CBC.
    int8_t GetEncryptionType() const;
    bool IsSecure() const { return GetEncryptionType() != 0; }
    bool Exists() const { return mBuffer != nullptr; }
    // The base directory id, all four bytes (ids above 127 stay whole);
    // -1 without a header or for a header cut short.
    int32_t GetBaseID() const;
    // The stored path; empty without one.
    unistring GetSolvedCalc() const;
    // The absolute directory of the stored base directory id; 826 without
    // a file user or for an id the file does not hold.
    Error GetAbsolutePath(DBFileUser* fileUser, unistring& out) const;
    // The relative folder: "Secure/" for secure storage, else the stored
    // path with "\" turned into "/".  A path ending in ":" names a file
    // name prefix after its last "/": it goes to `prefix` and the folder
    // ends at that "/".
    unistring GetRelativePath(unistring& prefix) const;
    // Whether the stored location is the one the field would choose now
    // for `solvedPath`.
    bool IsValidFor(const DBField& field, const unistring& solvedPath) const;
    // 0 for open storage; else the file's encryption type (3 bits), 1 for
    // a file that is not encrypted.
    static uint32_t ConstructFlags(const DBField& field);

   private:
    ByteBuffer* mBuffer = nullptr;
  };

  // One stream: its type and its bytes (owned).
  class DataStream {
   public:
    explicit DataStream(QuadChar type, uint32_t declaredSize);
    ~DataStream();
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    // The buffer's length when it holds bytes or reads from a source
    // stream, else the declared size.
    uint32_t GetSize() const;
    void SetSize(uint32_t size) { mSize = size; }
    // Whether the bytes are in memory or readable from the buffer's source.
    bool IsPresent() const;
    // Drops the bytes (and the cache item); the declared size stays, so the
    // stream can be loaded again.
    void Unload();

    QuadChar mType;
    uint32_t mSize = 0;
    ByteBuffer* mData = nullptr;
    CacheItem* mCacheItem = nullptr;       // owned; externally stored bytes
    OutputSpooler* mSpooler = nullptr;     // owned; a stream being added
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
  // Copies `count` bytes from `offset` of the stream at `index`.
  int16_t GetData(int32_t index, uint32_t offset, uint32_t count, void* destination) const;
  Error Read(const DataStream* entry, ByteBuffer*& out) const;
  // Loads the stream fully into memory, then changes its type.
  void SetType(int32_t index, QuadChar type);
  // Drops the bytes of a stream a library entry can give again.
  void Unload(int32_t index);
  // Among the streams of `type`, the first non-empty one, else the last;
  // -1 when there is none.
  int32_t GetIndex(QuadChar type) const;
  // Adds an empty stream at its sorted place (in front of older streams of
  // the same type) and returns it, owned by the value.
  DataStream* InsertStream(QuadChar type, uint32_t declaredSize);
  // InsertStream with the buffer's length; the stream takes `buffer`.
  DataStream* AddStreamFromByteBuffer(QuadChar type, ByteBuffer* buffer);
  // Whether `type` has a remote code and the value holds that descriptor.
  bool IsStreamBacked(QuadChar type) const;
  // Deletes the first stream of `type`: 1 when one was removed, else 0.
  int32_t Remove(QuadChar type);
  void RemoveAll();

  // ----- whole value -----
  QuadChar GetMasterType() const;
  const CRC& GetCRC() const;
  uint32_t GetMasterSize(bool uncompressed) const;
  uint32_t GetPrimaryStreamSize() const;
  // The size trailer of a gzip stream; 0 for null, a load error or fewer
  // than 5 bytes.
  uint32_t GetUncompressedSize(const DataStream* entry) const;
  // Embedded and external byte totals (8 per embedded stream's directory
  // entry) and the count of externally stored streams.
  void GetTotalSize(int64_t& embedded, int64_t& external, int16_t& externalCount) const;
  // The MD5 of the master stream's bytes as text; empty without one.
  unistring GetMasterMD5() const;
  RCType GetRCType() const;
  void SetLibraryMember(DBLibraryMember* member) { mLibraryMember = member; }
  DBLibraryMember* GetLibraryMember() const { return mLibraryMember; }
  void SetSolvedCalc(const unistring& path) { mSolvedCalc = path; }
  const unistring& GetSolvedCalc() const { return mSolvedCalc; }

  // ----- external storage -----
  // Builds the "REMO" stream for the field and the solved path and inserts
  // it first.
  void GenerateREMO(const DBField& field, const unistring& solvedPath);
  // 32 upper-case hex digits: MD5 of the content digest and the type's
  // four characters as 16-bit big-endian units.
  unistring GenerateSecureString(QuadChar type) const;
  // folder = five levels (2, 2, 8, 8, 8 characters) of the secure string;
  // its last four characters are appended to `name`.
  void GenerateSecureName(QuadChar type, unistring& folder, unistring& name) const;
  // Readers of a remote stream record (u32 size, 0, MD5, name + NUL, all
  // little-endian).  A null buffer or a record too short for the field
  // reads as empty or 0.  A stored name that is not a plain file name
  // (a separator, "." or "..") reads as empty.
  static unistring GetRemoteStreamFileName(const ByteBuffer* record);
  static unistring GetRemoteStreamCRC(const ByteBuffer* record);
  static uint32_t GetRemoteStreamSize(const ByteBuffer* record);
  // False for values holding sounds, embedded objects or layout objects.
  bool IsDataRemotable() const;
  // Bytes stored externally, each stream padded to `blockSize`.
  uint32_t GetRemotableSize(uint32_t blockSize) const;
  // The external file of a stream type as folder/name ("/" separators),
  // with the absolute directory in front when asked; empty when the type
  // is not remotable, its record cannot be read, or the stored folder or
  // name would leave the base directory.
  unistring GetRemoteFilepath(QuadChar type, bool absolute) const;

  // Writes every remotable stream of a value that has its external storage
  // header (GenerateREMO) into a file of the shared disk cache under the
  // base directory, and inserts one remote stream record per file (the
  // content digest stays valid).  A value without a header succeeds at
  // once.  `tableKey` is the base table (its serial value ends secure
  // names).  The three outputs are written only by the cloud upload path.
  // 852 without a base directory, for a path of 251 UTF-16 units or more,
  // or a stream that cannot be loaded, encrypted or stored; 809 passes
  // through; on such a failure every file written in the call is removed
  // again (event 102395) and the value gets no records.  861 when a redo
  // log entry cannot be written (the records stay).
  Error GenerateRemoteStreams(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                              unistring& absolutePath, unistring& relativePath,
                              unistring& fileName);
  // Removes the value's external files.  Nothing happens without a header,
  // without a file user, or while the base directories are in a copy mode
  // (the files then belong to both copies).  An open-storage file that no
  // longer matches its record's digest is left alone; stored names that
  // would lead out of the base directory touch nothing.  861 (and a stop)
  // when a redo log entry cannot be written.  `flag` goes to the cloud
  // delete hook.
  Error DeleteRemoteFiles(bool flag);

  // Cloud file storage: deletes one external file (value, full path, the
  // secure directory for secure storage, the file's cloud handle, the
  // caller's flag).  Empty unless installed at start-up.
  using DeleteFromFileBoxCall = Error (*)(const DBBinaryData& value, const unistring& fullPath,
                                          const unistring& secureDirectory, void* cloudHandle,
                                          bool flag);
  static DeleteFromFileBoxCall sRCDeleteFromFileBoxCall;

  // ----- secure storage keys -----
  // Inserts an "ENCR" stream of 32 random bytes; the digest stays valid.
  Error GenerateENCR();
  // A copy of the "ENCR" bytes, else the 16-byte content digest (the
  // caller owns the buffer).
  ByteBuffer* GetEncrKeyData() const;
  // The stored size of `size` plain bytes: the next multiple of 16 above.
  static uint32_t PadSizeForEncryption(uint32_t size);
  // The "ENCR" bytes of a value in secure storage appended to `out`; 8
  // (out unchanged) otherwise.
  Error GetEncryptionKey(std::string& out) const;
  // Replaces the "ENCR" bytes of a value in secure storage; 8 (nothing
  // changed) for an empty key or a value not in secure storage.
  Error SetEncryptionKey(const std::string& key);
  // Decrypts the stored file `source` into `destination`; false (with a
  // debug line) on any failure.
  static bool DecryptFile(const UniversalPath& source, const UniversalPath& destination,
                          int8_t encryptionType, const uint8_t* key, uint32_t keyLength);

  // ----- storing and loading -----
  // Writes the stored layout at `position` (see the file comment): keys of
  // stream types the value no longer holds are deleted first.  With
  // `forTransfer` every stream's real bytes are written and no remote
  // descriptors; without it a value with an external storage header keeps
  // only the descriptors of its remotable streams.  The digest is computed
  // first: a stream that cannot be read stops the write with its error
  // before anything changes.  10 for a position that cannot be written,
  // 824 when a value could not be stored.
  Error SaveToPosition(HBPosition& position, bool forTransfer) const;
  // Writes one stream's bytes under `key`; a stream whose bytes are not
  // present is left alone (0).  A stream read lazily from elsewhere reads
  // from its new place afterwards.
  Error Write(const DataStream* entry, HBPosition& position, const HBAbstractKey& key) const;
  // Reset to that file user and table, then read the layout at `position`
  // as the value of library member `libraryKey`.
  Error Load(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& libraryKey,
             HBPosition& position);
  // Reads the stored layout at `position`.  With `attach` the value is
  // first reset (unconnected) and its streams read lazily from the
  // position, which must outlive that reading.  10 when there is no
  // directory or an entry is cut short (the streams read so far stay).
  Error Load(HBPosition& position, bool attach);
  // The stream type named by a stored stream key (one 4-byte sub-key);
  // no type for any other key.
  static QuadChar ExtractDataType(const HBAbstractKey& key);
  // The 4-byte stream key of a type.
  static void MakeStreamKey(QuadChar type, HBAbstractKey& out);
  // Stores the value for a field (`fieldKey` KUnknown for none) of table
  // `tableKey`: into the table's library for a file this process holds or
  // a special table.  A guest's file uploads to its host, which belongs to
  // the remote layer: 3 here.  `cursor` and `task` may be null.
  Error Save(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
             DBRecordCursor* cursor, Task* task = nullptr);
  // The library writer: adds a reference to the member holding this value
  // (found by digest and content) or creates one and stores the value
  // there.  `accessType` 0 leaves the library's access mode, 1 a file held
  // here (mode 2), 2 a special table (mode 3).  `written` is true when a
  // member was written and committed.  On success the value is connected
  // to the member; on error nothing of the value changes.
  Error SaveToLibrary(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                      const HBAbstractKey& fieldKey, int32_t accessType, bool& written,
                      unistring& solvedPath, Task* task);
  // Loads a connected value from its library member (the member's error
  // is dropped: a missing member leaves the value empty).
  void InitialLoad();
  // Makes an entry's bytes present: from the library member of a connected
  // value, else nothing to do.  100 for a library value without a file
  // user, 10 when the bytes cannot be had.
  Error LoadStream(const DataStream* entry) const;
  // Loads every stream, then drops the external storage header, key data
  // and remote descriptors and forgets the library entry.
  Error LoadAllAndDisconnect();
  // Drops every stream's bytes that can be loaded again.
  void UnloadAll();
  bool IsFullyLoaded() const;
  bool IsFullyUnloaded() const;
  // The owner told when a deferred load finishes: a field of a record, or
  // a layout object.
  void DeferFieldLoading(const HBAbstractKey& recordKey, const DBFieldSpec& field) const;
  void DeferLayoutObjectLoading(const HBAbstractKey& objectKey, int16_t number) const;
  void ResetDeferredLoading() const;
  bool IsDeferrable() const;
  // A job that fetches the stream of `type` of the value's member, owned
  // by the caller (its notifier names the deferred-loading owner); null
  // without a file user.
  DeferredLoadStream* CreateDeferredLoadStreamJob(QuadChar type) const;
  // Removes "REMO", "ENCR" and every remote descriptor.
  void RemoveRemoteStreams();
  // Removes the remote descriptors only (the header and key data stay).
  void RemoveRemoteDescriptors();
  // Replaces the value by the bytes of a file named `name`: a "FILE"
  // stream and its "FNAM".
  Error LoadFromByteBuffer(const ByteBuffer& bytes, const unistring& name);

  // ----- file references -----
  // A container given as text may name files instead of holding them: one
  // or more lines "keyword:path" separated by carriage returns, keywords
  // "file", "image", "movie" (and their "...mac" forms), "size" lines
  // (not paths) and "remote" (an externally stored value, no reference).
  //
  // Whether `text` is a file reference; `kind` receives "file", "image" or
  // "movie" from the first line that decides.  A "remote" line before any
  // such line makes the text no reference.
  static bool IsFileReferenceValid(const unistring& text, unistring& kind);
  // Resolves a reference of `kind` (as IsFileReferenceValid gave it):
  // relative paths against the file user's default parent folder, or the
  // original's folder for a copy whose base directories say so.  True when
  // a line of the kind names a file that exists and that the file user's
  // default filter accepts; `path` is that file.  Otherwise `path` names
  // the first line of the kind that resolves (or stays as it was when a
  // line does not parse), so callers can say which file is missing.
  // `type` is FILE for kind "file", else the type of the path's extension
  // (kType_None when a line does not parse).
  static bool ResolveFileReference(const unistring& text, const unistring& kind, const DBFileUser& fileUser,
                                   UniversalPath& path, QuadChar& type);

  // ----- content from files and bytes -----
  // Replaces the value with the content at `path`, or with `bytes` when
  // given (copied; the path then only names it).  `type` kType_None takes
  // the type from the path's extension.  Sounds and movies keep their type
  // and are named as "movie"; pictures the platform decodes get their
  // dimension streams; other pictures are kept as "FILE" (PDF keeps its
  // type); a type the caller names is kept.  `asFile` stores the content
  // as "FILE" whatever it is.  Any failure leaves the value empty.
  Error LoadFromBytes(const UniversalPath& path, const QuadChar& type, ByteBuffer* bytes,
                      bool asFile);
  // LoadFromBytes with the type taken from the extension and no bytes.
  Error LoadFromFile(const UniversalPath& path, bool asFile);
  // Adds a stream of `type` that reads the file at `path` in 1 MiB units
  // (the file stays open until the stream goes).  "ZLIB" stores the file
  // gzip-compressed, "PICT" drops its 512-byte header and "FORK" puts an
  // 8-byte header in front; these go through a temporary file.  20405
  // when the file is missing, 1 when `task` (may be null) asks to stop,
  // 10 when the bytes cannot be read or compressed; on failure no stream
  // is added and the temporary file is gone.
  Error AddStreamFromFile(const QuadChar& type, const UniversalPath& path, Task* task);
  // For each type in order, replaces its stream with the file of `folder`
  // named by the type's four letters.  Every type is tried; the result is
  // the first failure, and the streams added around it stay.
  Error AddStreamsFromFolder(const Directory& folder, const std::vector<QuadChar>& types);
  // Replaces the "FNAM" stream with a one-path list (`keyword`, no folder,
  // the path's name); with an empty name the value has no "FNAM" after.
  void GenerateFNAM(const UniversalPath& path, const unistring& keyword);
  // The first path of the "FNAM" stream (all three texts cleared first);
  // 10 without the stream, 0 and an empty path for an empty list.
  Error GetFNAM(UniversalPath& out) const;
  // The value's file name, always with a name: the "FNAM" path, else a
  // "file" path named by the engine's default name with ".txt" (no
  // streams), ".dat" (no main type, or "FILE") or the main type's
  // extension.  Unless `raw`, the name is cleaned for the file system.
  UniversalPath GetFileName(bool raw) const;
  // The file-name extension for the stream of `type` written to a file of
  // its own.  A "ZLIB" stream takes the stored name's extension, followed
  // by ".gz" (the type's own) when `withCompressedExtension` is set.
  unistring GetExtensionForStream(QuadChar type, bool withCompressedExtension) const;

  // ----- pictures -----
  // How GetImageDimensions reports a size: scaled to 72 dots per inch by
  // the "DPI_" stream, or pixels as stored.
  enum DPIAdjustmentType : int32_t { kDPIAdjusted = 0, kDPIUnadjusted = 1 };
  // Adds a decoded picture: its bytes as the main stream, the dimension
  // streams, "FNAM" ("image") and, for types that are not drawn directly,
  // a JPEG (PDF: PNG) fallback.  Stops at the first error and keeps the
  // streams written so far.
  Error LoadFromImage(const Image2D& image);
  // Replace the value with a picture given as bytes (handed over), as
  // bytes read in place (the caller keeps them alive meanwhile), or as a
  // file.  734, value empty, for a type the platform cannot decode (the
  // byte forms) or a file that gives no picture; bytes of a decodable type
  // that give no picture leave the value empty with success.
  Error LoadImageFromByteBuffer(std::unique_ptr<ByteBuffer> bytes, const QuadChar& type,
                                const UniversalPath* path);
  Error LoadImageFromMemory(const void* bytes, uint32_t length, const QuadChar& type,
                            const UniversalPath* path);
  Error LoadImageFromFile(const UniversalPath& path);
  // Decodes the stored picture (its JPEG fallback when the platform cannot
  // draw the main type) with the stored orientation and metadata; null
  // when there is none.  The caller owns the result.
  Image2D* LoadNativeImage() const;
  // The type of the stream to draw: the main type when the platform
  // decodes it, the JPEG fallback for other pictures except PDF, else the
  // main type.
  QuadChar GetViewableType() const;
  // Attaches a serialised property list ("ilst") to a value with content
  // and names its main stream in "MAIN"; 8 for a value without content.
  // The bytes are copied.
  Error AddMetadata(ByteBuffer* metadata);
  // Writes "SIZE", "DPI_", "FRM#", "ROT8" and "MAIN" as the picture asks;
  // 734 when no picture is given and the stored one cannot be decoded.
  Error GenerateDimensions(Image2D* image);
  // Re-encodes the picture (the stored one when null) at full size as a
  // stream of `type` ("JPEG" or "PNGf"); 734 when there is no picture.
  Error GenerateFallbackImage(QuadChar type, Image2D* image);
  // The photo orientation of the "ROT8" stream; 0 without one.
  int32_t GetOrientation() const;
  // The "DPI_" resolutions; false without the stream or for a value of 0
  // or below.
  bool GetDPI(uint32_t& horizontal, uint32_t& vertical) const;
  // The picture's size from "SIZE" (0 x 0 without it), width and height
  // exchanged for a sideways orientation; never a 0 side when a size is
  // stored.  Sides are read as unsigned 16-bit numbers, so pictures up to
  // 65535 pixels wide report their size.
  CoordSize GetImageDimensions(DPIAdjustmentType adjustment) const;
  bool HasDimensions() const { return GetIndex(QuadChar::kType_SIZE) >= 0; }
  bool IsAnimatedGIF() const { return GetIndex(QuadChar::kType_FRAME_COUNT) >= 0; }

  // ----- published interface (plug-ins) -----
  int32_t GetPublishedCount() const;
  int32_t GetPublishedIndex(QuadChar type) const;
  QuadChar GetPublishedType(int32_t n) const;
  uint32_t GetPublishedSize(int32_t n) const;
  int16_t GetPublishedData(int32_t n, uint32_t offset, uint32_t count, void* destination) const;
  int32_t PublishedRemove(QuadChar type);
  int16_t PublishedAdd(QuadChar type, uint32_t size, const void* bytes);
  int16_t PublishedBeginAdd(QuadChar type, uint32_t* index);
  int16_t PublishedConstructAdd(const unistring& fileName, uint32_t* index);

  // ----- adding a stream by spooling -----
  // Inserts an empty stream of `type` with a new spooler; `out` is its
  // output stream.  Returns GetIndex of the type.
  int32_t BeginAdd(QuadChar type, std::ostream** out);
  // 14 without an add in progress at `index`; 824 when writing fails.
  int16_t AppendAdd(uint32_t index, uint32_t count, const void* bytes);
  // Ends the add: the stream reads its spooled bytes (or, for an add
  // started by name, the value is rebuilt as that file).
  int16_t FinishAdd(uint32_t index);
  // Adds "/" to a folder text that is empty or ends in neither "/" nor
  // "\" (the folder of an externally stored value).
  static void AppendForwardSlashIfNeeded(unistring& folder);
  // Normalises a solved open-storage path in place: no leading separators
  // or spaces, a final separator, never inside the "Secure" tree, then a
  // clean relative path.
  static void CleanupOpenStoragePath(unistring& path);
  // Orders values by the size of their main content.
  static int Compare(const DBBinaryData& a, const DBBinaryData& b);
  // The text form: the file name of the content (the "FNAM" stream), else
  // empty.
  unistring ConvertToText() const;
  bool IsExportable() const;
  uint32_t GetMemoryFootprint() const;

  // Brings every stream into memory.
  Error LoadAll();
  // Host: checks the library member this value names (made with a file
  // user, table key and member key): 0 when the member exists and every
  // stream of it can be read, 100 when there is no such member, else the
  // read error.  `flag` is passed on for the checks of externally stored
  // streams.
  Error VerifyRemoteContainerOnHost(bool flag);
  // Host: a thumbnail of the value (or of the library member it names)
  // for a guest that asked for `size`.  This build scales no images: the
  // value's viewable image stream itself is the thumbnail when it fits in
  // `size`; `item` (the caller's, deleted with delete) then holds a copy of
  // its bytes, `size` receives the image's own size and `kind` 1.  A
  // value without an image, or one larger than `size`, gives no item.
  // The flags are passed on for the scaler.
  Error GetExactThumbnailOnHost(CoordSize& size, bool flag, CacheItem*& item, bool secondFlag,
                                int32_t& kind);
  // Writes the bytes of the stream of `type` into the file at `path`
  // (created or emptied); 10 when the value has no such stream.  `task`
  // may be null.
  Error WriteStreamToFile(QuadChar type, const UniversalPath& path, Task* task) const;

 private:
  friend class DBLibraryMember;
  // Whether a present stream of a connected value is worth copying.
  bool CopiesInFull(const DataStream* s, bool connected) const;
  // Computes the digest; the first stream that cannot be loaded is the
  // error, and the digest then stays invalid.
  Error ComputeCRC() const;
  int32_t PublishedToIndex(int32_t n) const;
  // Replaces the stream of `type` with a copy of `size` bytes.
  Error ReplaceStreamBytes(QuadChar type, const void* bytes, uint32_t size);

  std::vector<DataStream*> mStreams;
  DBFileUser* mSourceFile = nullptr;
  HBSerialKey<5> mTableKey;
  HBKey<255> mLibraryKey;
  unistring mSolvedCalc;
  DBLibraryMember* mLibraryMember = nullptr;
  mutable HBSerialKey<9> mDeferRecordKey;
  mutable DBFieldSpec mDeferFieldSpec;
  mutable HBKey<255> mDeferObjectKey;
  mutable int16_t mDeferObjectNumber = -1;
  mutable CRC mCRC;
  mutable uint32_t mPrimarySize = 0;
  mutable bool mCRCValid = false;
};

}  // namespace Velmar
