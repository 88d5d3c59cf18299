// Velmar::RCDownloadThumbnail: the remote call "Download Thumbnail"
// (opcode 96), by which a guest fetches, in chunks, a thumbnail of a
// container of its host's library at a requested size.
//
// Wire form (values pushed first are popped last):
//   guest to host: four reserved u32 zeros, height, width (u32 whole
//     units), member key, table key, flag byte (bits 1, 2: the caller's
//     first and second flags, bit 3 the third), offset (u64), largest
//     chunk wanted (u32, 1,048,550)
//   host to guest: kind flag (u32: 1 for a thumbnail of kind 2), the
//     chunk's bytes, n (u32), height, width (u32), total size (u64),
//     result (i16); all but the result only with the results 0 and 16
// Results: 0 last chunk, 16 more follows, -1 offset beyond the data or an
// inconsistent reply, 10 no thumbnail, 100 no such container or a refused
// call, 2 no memory on the guest.
//
// The guest trusts no size the host sends: the first chunk's total size
// is capped at kMaxChunks chunks (no larger block is allocated), every
// later chunk must announce the same total, and no chunk may pass it.
//
// Thread-safety: one object per call, used by one thread.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Utilities/Coord.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class RCDownloadThumbnail : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 96;
  static constexpr uint32_t kBufferSize = 1048576;
  static constexpr uint32_t kMaxChunk = 1048550;
  static constexpr uint32_t kMaxChunks = 219;

  explicit RCDownloadThumbnail(const DBFileUser& fileUser);
  RCDownloadThumbnail(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCDownloadThumbnail(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                      uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // On 0, `data` is a block of `length` bytes from malloc that the caller
  // frees with free, `size` the thumbnail's size and `kind` 1 or 2 (0 when
  // the host sent no kind).  Otherwise no block is handed out.
  Error Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey, bool flag1,
             bool flag2, CoordSize& size, uint8_t*& data, uint32_t& length, bool flag3,
             int32_t& kind);

  int32_t Perform() override;
};

}  // namespace Velmar
