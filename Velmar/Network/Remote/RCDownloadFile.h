// Velmar::RCDownloadFile: the remote call "Download File" (opcode 95), by
// which a guest reads, chunk by chunk, a container stream that its host
// keeps outside the hosted file: in a base directory of the host's
// external container storage, or in cloud file storage.
//
// Wire form (values pushed first are popped last):
//   guest to host: member key, table key, third name, second name,
//     relative path (separators as UniversalPath::kCharPathSeparator),
//     base-directory id (u32), offset (u64), largest chunk wanted (u32)
//   host to guest: the chunk's bytes, n (u32), result (i16); the bytes
//     and n only with the results 0, 16, 20702, 20703
// Results: 0 the chunk is the last one, 16 more follows, 20702 / 20703
// the same for bytes served from cloud file storage, -1 offset beyond the
// data, 100 no such stream (or the call was refused).
//
// The host reads the stream through the shared disk cache
// (gSharedCacheManager): the base directory's absolute folder is the root,
// the relative path the sub-path, the second name the object's name and
// the third name the digest the cached object must match (empty: any).
// The host accepts only a guest logged in to the host file over this
// connection, and only a relative path of plain names: "..", ".", empty
// elements and absolute paths are refused, so a guest reads nothing
// outside the base directory.  The host never sends more than its reply
// buffer holds, whatever chunk size the guest asks for.
//
// Velmar::RCDownloadIStream reads such a stream as an input stream: every
// refill is one RCDownloadFile exchange of its one transaction, and the
// bytes handed out lie in the reply buffer until the next refill.  A lost
// connection ends the stream (LastError 20603).  Seeks inside the chunk
// held send nothing; other seeks fetch the chunk at the target.
//
// Thread-safety: one object per call (or stream), used by one thread.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class RCDownloadFile : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 95;
  static constexpr uint32_t kBufferSize = 1048576;
  // The chunk a guest asks for: with n and the result it fills one reply.
  static constexpr uint32_t kMaxChunk = 1048570;
  static constexpr int16_t kMore = 16;
  static constexpr int16_t kFromFileBox = 20702;
  static constexpr int16_t kMoreFromFileBox = 20703;
  static constexpr int16_t kFileMissing = 100;

  explicit RCDownloadFile(const DBFileUser& fileUser);
  RCDownloadFile(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadFile(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Reads the chunk at `offset` of the stream.  On 0 (last chunk) or 16
  // (more follows) `chunk` points at `length` bytes inside this call's
  // reply buffer, valid until the next call; `fromFileBox` tells whether
  // the host served them from cloud file storage.  Any other answer is
  // the send error or the host's result, with no chunk.
  Error Call(uint32_t baseDirectoryId, const unistring& relativePath, const unistring& secondName,
             const unistring& thirdName, const HBAbstractKey& tableKey,
             const HBAbstractKey& memberKey, uint64_t offset, const uint8_t*& chunk,
             uint32_t& length, bool& fromFileBox);

  int32_t Perform() override;

  // Whether a relative path in host form ("/" separators) names only
  // plain elements: no "..", ".", empty element (a final "/" is allowed),
  // NUL or leading "/".  The empty path is allowed.
  static bool IsPlainRelativePath(const unistring& path);
};

class RCDownloadIStream : public SwapIStream, public std::istream {
 public:
  // The stream buffer: owns the transaction; its get area points into the
  // transaction's reply buffer.
  class StreamBuffer : public std::streambuf {
   public:
    StreamBuffer(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId,
                 uint32_t baseDirectoryId, const unistring& relativePath,
                 const unistring& secondName, const unistring& thirdName, uint32_t storedSize,
                 uint32_t plainSize, const HBAbstractKey& tableKey,
                 const HBAbstractKey& memberKey);
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    Error GetLastError() const { return mLastError; }
    bool GetFromFileBox() const { return mFromFileBox; }
    bool IsConnected() const;

   protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

   private:
    RCDownloadFile mTransaction;
    uint32_t mBaseDirectoryId;
    unistring mRelativePath;
    unistring mSecondName;
    unistring mThirdName;
    // Offset just past the chunk held.
    uint32_t mEndOffset = 0;
    // Sizes given by the container data: stored (whole cipher blocks for
    // an encrypted stream) and plain.
    uint32_t mStoredSize;
    uint32_t mPlainSize;
    Error mLastError;
    HBKey<255> mTableKey;
    HBKey<255> mMemberKey;
    bool mFromFileBox = false;
  };

  RCDownloadIStream(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId,
                    uint32_t baseDirectoryId, const unistring& relativePath,
                    const unistring& secondName, const unistring& thirdName, uint32_t storedSize,
                    uint32_t plainSize, const HBAbstractKey& tableKey,
                    const HBAbstractKey& memberKey);

  using std::istream::read;

  // The last exchange's error (16 counts as 0); else 20603 when the
  // connection is lost; else 10 when the stream failed; else 0.
  Error LastError() const;
  // Whether the last chunk came from cloud file storage.
  bool IsDataFromFileBox() const { return mBuffer.GetFromFileBox(); }

 private:
  StreamBuffer mBuffer;
};

}  // namespace Velmar
