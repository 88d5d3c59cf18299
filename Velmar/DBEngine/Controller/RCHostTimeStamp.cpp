// The host clock, file size and guest count calls.
#include "Velmar/DBEngine/Controller/RCHostTimeStamp.h"

#include <memory>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace {

// The host session's file user of a host file id, or null.  The host
// session keeps it while its file is shared, which outlasts the call.
DBFileUser* RCHostTimeStampFindHostFileUser(int32_t hostFileId) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || hostFileId == 0) return nullptr;
  return host->GetFileUserRefFromID(uint32_t(hostFileId));
}

// Sets `value` to the clock time `seconds` after 0001-01-01 00:00:00.
void RCHostTimeStampSetSeconds(DateTime& value, int64_t seconds) {
  value.SetDaysSinceEpoch(seconds / 86400 + 1);
  const int64_t rest = seconds % 86400;
  value.SetTime(rest / 3600, int32_t(rest % 3600 / 60), int32_t(rest % 60), 0, true);
  value.hasDate = 1;
  value.timeStyle = DateTime::kTimeStyle_ClockTime;
}

}  // namespace

// ---- RCHostTimeStamp ----------------------------------------------------------

RCHostTimeStamp::RCHostTimeStamp(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCHostTimeStamp::RCHostTimeStamp(RCConnection* connection, uint32_t sessionId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, 0, 0) {}

RCHostTimeStamp::RCHostTimeStamp(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                                 uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCHostTimeStamp::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCHostTimeStamp(c, capacity, buffer, length));
      },
      "HostTimeStamp");
}

int64_t RCHostTimeStamp::SecondsOf(const DateTime& value) {
  const int64_t days = value.GetDaysSinceEpoch();
  if (days <= 0) return 0;
  return (days - 1) * 86400 + int64_t(value.hour) * 3600 + value.minute * 60 + value.second;
}

void RCHostTimeStamp::Call(DateTime& result) {
  DateTime now(DateTime::kInit_Now);
  const int64_t nowSeconds = SecondsOf(now);
  RCConnection* connection = GetConnection();
  if (connection == nullptr) {
    result = now;
    return;
  }
  auto fromCache = [&] {
    RCHostTimeStampSetSeconds(result, nowSeconds + connection->GetHostClockOffset());
  };
  if (connection->GetHostClockFetchTime() != 0 &&
      nowSeconds - connection->GetHostClockFetchTime() < kCacheSeconds) {
    fromCache();
    return;
  }
  ResetCallPush();
  if (Send().code != 0) {
    fromCache();
    return;
  }
  DBDateTimeKey key;
  DateTime remote;
  if (!Pop(key) || PopFailed() || key.Get(remote) != 0) {
    fromCache();
    return;
  }
  remote.hasDate = 1;
  remote.timeStyle = DateTime::kTimeStyle_ClockTime;
  result = remote;
  connection->SetHostClock(nowSeconds, SecondsOf(remote) - nowSeconds);
}

int32_t RCHostTimeStamp::Perform() {
  DateTime now(DateTime::kInit_Now);
  DBDateTimeKey key;
  key.Set(now, false);
  ResetPerformPush();
  Push(key);
  return 0;
}

// ---- RCGetFileSize -------------------------------------------------------------

RCGetFileSize::RCGetFileSize(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCGetFileSize::RCGetFileSize(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                             uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCGetFileSize::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCGetFileSize(c, capacity, buffer, length));
      },
      "GetFileSize");
}

void RCGetFileSize::Call(const DBFileUser& fileUser, int64_t& size) {
  DBFile* file = fileUser.GetDBFile();
  ResetCallPush();
  Push(int32_t(file ? file->mRemoteFileId : 0));
  if (Send().code != 0) return;
  int64_t length = 0;
  if (Pop(length) && !PopFailed()) size = length;
}

int32_t RCGetFileSize::Perform() {
  int32_t id = 0;
  Pop(id);
  int64_t length = 0;
  if (!PopFailed()) {
    if (DBFileUser* user = RCHostTimeStampFindHostFileUser(id)) {
      DBFile* file = user->GetDBFile();
      if (file && file->IsOpen() && file->PlatformGetEOF(&length).code != 0) length = 0;
    }
  }
  ResetPerformPush();
  Push(length);
  return 0;
}

// ---- RCGetCalcGuestCount ----------------------------------------------------------

RCGetCalcGuestCount::RCGetCalcGuestCount(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCGetCalcGuestCount::RCGetCalcGuestCount(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCGetCalcGuestCount::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCGetCalcGuestCount(c, capacity, buffer, length));
      },
      "GetGuestCount");
}

void RCGetCalcGuestCount::Call(const DBFileUser& fileUser, uint32_t& count) {
  DBFile* file = fileUser.GetDBFile();
  ResetCallPush();
  Push(int32_t(file ? file->mRemoteFileId : 0));
  if (Send().code != 0) return;
  uint32_t guests = 0;
  if (Pop(guests) && !PopFailed()) count = guests;
}

int32_t RCGetCalcGuestCount::Perform() {
  int32_t id = 0;
  Pop(id);
  uint32_t guests = 0;
  if (!PopFailed()) {
    DBFileUser* user = RCHostTimeStampFindHostFileUser(id);
    if (auto* host = dynamic_cast<NetHostInternalFileUser*>(user)) {
      guests = host->CalcGuestCount();
    }
  }
  ResetPerformPush();
  Push(guests);
  return 0;
}

}  // namespace Velmar
