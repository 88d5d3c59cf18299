#include "Velmar/Network/Remote/RCDownloadThumbnail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {

namespace {

constexpr int16_t kRCDownloadThumbnailMore = 16;
constexpr int16_t kRCDownloadThumbnailFileMissing = 100;

std::shared_ptr<DBFileUser> RCDownloadThumbnailGuestUser(const RCTransaction& call) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || call.GetConnection() == nullptr) return nullptr;
  NetGuestFile* guest =
      host->GetNetGuestInfo(call.GetConnection(), call.GetSessionID(), call.GetHostFileID());
  if (guest == nullptr || !guest->IsLoggedIn()) return nullptr;
  return guest->GetFileUser();
}

uint32_t RCDownloadThumbnailWholeUnits(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
}

}  // namespace

RCDownloadThumbnail::RCDownloadThumbnail(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCDownloadThumbnail::RCDownloadThumbnail(RCConnection* connection, uint32_t sessionId,
                                         uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCDownloadThumbnail::RCDownloadThumbnail(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCDownloadThumbnail::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                     uint8_t* buffer, uint32_t length) {
  return new RCDownloadThumbnail(connection, capacity, buffer, length);
}

void RCDownloadThumbnail::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCDownloadThumbnail::CreationFunction,
                                 "Download Thumbnail");
}

Error RCDownloadThumbnail::Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey,
                                bool flag1, bool flag2, CoordSize& size, uint8_t*& data,
                                uint32_t& length, bool flag3, int32_t& kind) {
  kind = 0;
  data = nullptr;
  length = 0;
  int32_t result = kRCDownloadThumbnailMore;
  uint8_t* block = nullptr;
  uint64_t offset = 0, total = 0;
  uint32_t width = 0, height = 0;
  const uint8_t flags = uint8_t((flag1 ? 2 : 0) | (flag2 ? 4 : 0) | (flag3 ? 8 : 0));
  for (uint32_t chunk = 0; chunk < kMaxChunks && result == kRCDownloadThumbnailMore; ++chunk) {
    ResetCallPush();
    for (int i = 0; i < 4; ++i) Push(uint32_t(0));
    Push(RCDownloadThumbnailWholeUnits(size.height));
    Push(RCDownloadThumbnailWholeUnits(size.width));
    Push(memberKey);
    Push(tableKey);
    Push(flags);
    Push(offset);
    Push(kMaxChunk);
    const Error err = Send();
    if (err.code != 0) {
      result = err.code;
      break;
    }
    int16_t r = -1;
    if (!Pop(r)) {
      result = -1;
      break;
    }
    result = r;
    if (result != 0 && result != kRCDownloadThumbnailMore) break;
    uint64_t announced = 0;
    uint32_t n = 0;
    Pop(announced);
    Pop(width);
    Pop(height);
    Pop(n);
    const uint8_t* bytes = PopFailed() ? nullptr : (n == 0 ? GetBuffer() : PopPtrNoDummyData(n));
    if (bytes == nullptr) {
      result = -1;
      break;
    }
    if (chunk == 0) {
      // The first total decides the block; a total no run of chunks could
      // deliver is refused before anything is allocated.
      total = announced;
      if (total > uint64_t(kMaxChunks) * kMaxChunk) {
        result = -1;
        break;
      }
      block = static_cast<uint8_t*>(std::malloc(size_t(std::max<uint64_t>(total, 1))));
      if (block == nullptr) {
        result = 2;
        break;
      }
    } else if (announced != total) {
      result = -1;
      break;
    }
    if (offset + n > total) {
      result = -1;
      break;
    }
    if (n != 0) std::memcpy(block + offset, bytes, n);
    offset += n;
    if (ContentAvailable() >= 4) {
      uint32_t kindFlag = 0;
      Pop(kindFlag);
      kind = (kindFlag & 1) != 0 ? 2 : 1;
    }
    // A last chunk that leaves part of the block unfilled is no thumbnail.
    if (result == 0 && offset != total) result = -1;
    if (result == kRCDownloadThumbnailMore && n == 0) result = -1;
  }
  if (result != 0) {
    std::free(block);
    kind = 0;
    return Error(result);
  }
  size = CoordSize(width, height);
  data = block;
  length = uint32_t(total);
  return Error(0);
}

int32_t RCDownloadThumbnail::Perform() {
  uint32_t largest = 0, width = 0, height = 0, reserved = 0;
  uint64_t offset = 0;
  uint8_t flags = 0;
  HBKey<255> tableKey, memberKey;
  Pop(largest);
  Pop(offset);
  Pop(flags);
  Pop(tableKey);
  Pop(memberKey);
  Pop(width);
  Pop(height);
  for (int i = 0; i < 4; ++i) Pop(reserved);
  std::shared_ptr<DBFileUser> fileUser = RCDownloadThumbnailGuestUser(*this);
  if (PopFailed() || fileUser == nullptr) {
    ResetPerformPush();
    Push(kRCDownloadThumbnailFileMissing);
    return 0;
  }
  {
    HBKey<255> stat(tableKey);
    stat.Append(KLibrary);
    SetStatKey(stat);
  }
  DBBinaryData value(fileUser.get(), tableKey, memberKey);
  largest = largest > 4 ? largest - 4 : 0;
  int16_t result = 0;
  if (offset == 0) result = value.VerifyRemoteContainerOnHost(false).code;
  ResetPerformPush();
  // The kind flag, n, the size, the total and the result must fit too.
  const uint32_t room = StackSpaceAvailable() > 34 ? StackSpaceAvailable() - 34 : 0;
  largest = std::min(largest, room);
  if (result == 0 || result == 5) {
    CoordSize size(width, height);
    CacheItem* item = nullptr;
    int32_t kind = 0;
    const Error err =
        value.GetExactThumbnailOnHost(size, (flags & 1) != 0, item, (flags & 8) != 0, kind);
    std::unique_ptr<CacheItem> held(item);
    ByteBuffer* data = held ? held->GetData() : nullptr;
    if (err.code != 0) {
      result = err.code;
    } else if (data == nullptr) {
      result = 10;
    } else {
      const uint64_t total = data->GetSize();
      if (offset > total) {
        result = -1;
      } else {
        const uint32_t n = uint32_t(std::min<uint64_t>(largest, total - offset));
        Push(uint32_t(kind == 2 ? 1 : 0));
        uint8_t* at = PushPtr(n);
        if (at == nullptr ||
            (n != 0 && data->Get(reinterpret_cast<char*>(at), uint32_t(offset), n).code != 0)) {
          ResetPerformPush();
          result = kRCDownloadThumbnailFileMissing;
        } else {
          Push(n);
          Push(RCDownloadThumbnailWholeUnits(size.height));
          Push(RCDownloadThumbnailWholeUnits(size.width));
          Push(total);
          result = offset + n < total ? kRCDownloadThumbnailMore : 0;
        }
      }
    }
  }
  Push(result);
  value.RemoveAll();
  return 0;
}

}  // namespace Velmar
