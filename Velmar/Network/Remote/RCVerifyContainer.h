// Velmar::RCVerifyContainer ("Verify Container", opcode 97) and
// Velmar::RCGetContainerURL ("Get Container URL", opcode 98): a guest asks
// its host to check a container of a hosted file's library, or for a URL
// under which the container can be streamed.
//
// Wire forms (values pushed first are popped last):
//   Verify: table key, member key, flag  ->  result (u16)
//   URL: table key, member key, name (followed, for a request type other
//     than 0, by DBBinaryData::sRequestTypeSeparator and the type as
//     decimal text)  ->  URL, result (u16)
// Both answer 20603 on the guest when the host cannot be reached.  The
// host answers 100 (and no URL) to a caller that is not a guest logged in
// to the host file over this connection, and to a short request; a URL
// name with more than one separator or a type that is not a number is
// refused the same way.  Without DBBinaryData::sRCGetStreamingURLCall the
// host answers 0 with an empty URL.
//
// Thread-safety: one object per call, used by one thread.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class RCVerifyContainer : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 97;
  static constexpr uint32_t kBufferSize = 44;

  explicit RCVerifyContainer(const DBFileUser& fileUser);
  RCVerifyContainer(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCVerifyContainer(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                    uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  Error Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey, bool flag);
  int32_t Perform() override;
};

class RCGetContainerURL : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 98;
  static constexpr uint32_t kBufferSize = 4119;

  explicit RCGetContainerURL(const DBFileUser& fileUser);
  RCGetContainerURL(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCGetContainerURL(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                    uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // `requestType` is a DBBinaryData::RequyestType; `url` receives the URL
  // when the answer is 0.
  Error Call(const HBAbstractKey& tableKey, const HBAbstractKey& memberKey, const unistring& name,
             int32_t requestType, unistring& url);
  int32_t Perform() override;
};

}  // namespace Velmar
