// Velmar::RCPerformScriptOnHost (opcode 30, "Perform Script on Server")
// and Velmar::RCSendPSOSRetToClient (opcode 105, "Send PSOS result to
// client"): a script of a hosted file run on the host, and its result sent
// back later when the guest asked for a callback.
//
// The guest sends the script, its parameter and whether it waits.  A
// waiting call is answered with the script's result; a call with a
// callback id is answered at once, and the host sends the result with
// opcode 105 when the script ends (through PSOSCallBack, on a serial
// queue).  A result that cannot be delivered is kept as a finished entry
// and expires 600 seconds after the script ended.
//
// Wire layouts (push order; the receiver pops in reverse):
//   30 request: [callback id, callback file-user id (uint32 each), only
//       for a host of version 9 or later]; parameter (text); script key
//       (byte string); no-wait flag (uint16).
//   30 reply: error text; result text; error code (uint16).
//   105 request: error text; result text; error code (uint16); callback id.
// An error text carries the error's details as tokens separated by
// carriage returns: "DBLockError", key, level, lock type, names...;
// "DBFileError", inner code, path (user-entry form), message...;
// "ErrorString", message...; anything else gives the plain code.
//
// The host application supplies the script runs: StartScript and
// AbortScript of the engine answer 3 and do nothing.
//
// Thread-safety: the run maps are guarded by their own mutexes; the run id
// counter is atomic.  ScriptFinished only posts to the waiting thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBData;
class DBFileUser;
class NetGuestFile;
class RCConnection;

class RCPerformScriptOnHost : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 30;
  static constexpr uint32_t kBufferSize = 2000034;
  // The longest parameter, result or error text (characters).
  static constexpr size_t kMaxText = 1000000;
  // Seconds an undelivered result is kept.
  static constexpr uint32_t kResultLifetime = 600;

  // What the host keeps of a run whose result goes back by callback.
  struct ClientInfor {
    uint32_t mSessionId = 0;
    uint32_t mHostFileId = 0;
    RCConnection* mConnection = nullptr;
    uint32_t mCallBackFileUserId = 0;
    uint32_t mCallBackId = 0;
    bool mFinished = false;
    uint32_t mFinishSeconds = 0;  // uptime seconds
    unistring mResult;
    Error mError;
  };

  // The message that ends a waiting run.
  class ScriptFinishedMsg : public Msg {
   public:
    ScriptFinishedMsg(const unistring& result, const Error& error)
        : Msg(1), mResult(result), mError(error) {}
    unistring mResult;
    Error mError;
  };

  // A client call of the file user's host.
  explicit RCPerformScriptOnHost(const DBFileUser& fileUser);
  // A received call.
  RCPerformScriptOnHost(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                        uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Client: runs the script of `scriptKey` on the host.  Without `noWait`
  // `result` receives the script's result (a temporary DBData the caller
  // owns; null otherwise).  513 for a parameter over 1,000,000
  // characters (nothing sent); 3 for a reply without content.
  Error Call(const HBAbstractKey& scriptKey, bool noWait, const DBData* parameter,
             DBData*& result, uint32_t callBackFileUserId, uint32_t callBackId);
  // Host: runs the script for the calling guest (see the file comment).
  int32_t Perform() override;
  // The host application's script run (the engine's: 3).
  virtual Error StartScript(uint32_t runId, bool noWait, DBFileUser& fileUser,
                            NetGuestFile& guest, const HBAbstractKey& scriptKey,
                            const unistring& parameter);
  virtual void AbortScript(uint32_t runId);

  // The end of a run for a waiting guest: its thread gets the result.
  static void ScriptFinished(uint32_t runId, const unistring& result, const Error& error);
  // The end of a run with a callback: sends the result when the guest is
  // there, else keeps it as finished.
  static void SendScriptResultToClient(uint32_t runId, const unistring& result,
                                       const Error& error);
  // A delivery that failed: the result is kept as a finished entry.
  static void HandleSendPSOSRetFailure(uint32_t sessionId, uint32_t hostFileId,
                                       uint32_t callBackFileUserId, uint32_t callBackId,
                                       const unistring& result, const Error& error);
  // Drops the finished entries older than 600 s and sends the others
  // that can be delivered.
  static void UpdateCallBackMap();
  // Ends every waiting run and every pending callback with `error`.
  static void AllScriptFailure(const Error& error);
  // The number of kept callback entries (for diagnostics and tests).
  static size_t CountCallBackEntries();

  // The error text of an error, and its reading back (see the file
  // comment); `transaction` supplies the lock user of a lock error.
  static unistring MakeErrorText(const Error& error);
  static Error PopExtendedError(RCTransaction& transaction, int32_t code);
  // The tokens from position `first` (1-based) on, joined with carriage
  // returns; empty when there are none.
  static unistring AllTokensAfter(const std::vector<unistring>& tokens, size_t first);

  // Uptime seconds of the expiry of kept results; tests replace it.
  using SecondsSource = uint32_t (*)();
  static SecondsSource SetSecondsSource(SecondsSource source);

  static std::atomic<uint32_t> sNextSID;
  static std::map<uint32_t, std::weak_ptr<MsgQ>> sSIDtoMsgQMap;
  static std::mutex sSIDtoMsgQMutex;
  static std::map<uint32_t, ClientInfor> sSIDtoClientInforMap;
  static std::mutex SSIDtoClientInforMutex;

 private:
  Error PerformRun(unistring& result);
  // The host's version of the file (client calls; 0 on the host).
  int32_t mHostVersion = 0;
};

class RCSendPSOSRetToClient : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 105;
  static constexpr uint32_t kBufferSize = 2000026;

  // A host call to the guest of `guest`: its connection, its session id
  // and the file's id in the header.
  explicit RCSendPSOSRetToClient(NetGuestFile& guest);
  RCSendPSOSRetToClient(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                        uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Host: sends the result of callback `callBackId`; the send's error.  A
  // result over 1,000,000 characters is not sent whole: `error` becomes
  // 736 and the result goes empty.
  Error Call(uint32_t callBackId, const unistring& result, Error& error);
  // Guest: hands the result to the file user that queued the callback
  // script, or to its session while that file user does not exist; the
  // result value is lent for that call (the receiver copies what it keeps).
  int32_t Perform() override;
  // The file user of the header's file on this connection (null: none).
  DBFileUser* PerformPopAddition(DBSession& session);
};

}  // namespace Velmar
