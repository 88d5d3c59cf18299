// Velmar::RCDBTranInfo (opcode 103, "TransactInfo"): a transaction that
// spans several files of one host tells the host which of its files belong
// together, so that the host keeps them as one file set; and
// Velmar::RCSendAppleIdPasscodeEmail (opcode 104, "Send AppleId Mail on
// Server"): asks a host to mail a passcode for a sign-in with an Apple ID
// (this engine sends it, a host application performs it).
//
// A set already announced within 120 seconds (or a subset of it) is not
// announced again: the process's FileSetCache (gFileSetCache) keeps the
// last 128 sets.  A set of more than 1,023 files is never sent and never
// recorded as announced.
//
// Requests and replies (push order):
//   103: the file ids (int32 each), their count (uint32), the caller's
//        transaction number (uint32); reply: the result (uint32: 0 made,
//        21 refused by the file-set manager, 18 guest not logged in, 14
//        count and content disagree).
//   104: two texts of at most 100 characters (the Apple ID, the language
//        code); reply: the result (int16).
//
// Thread-safety: the cache's list and its last result have their own
// locks; any engine thread that commits a transaction may announce.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class RCConnection;

// The neutral path separator of file names that travel (U+E000).
extern const unistring kPathSep;

// One announced set: when it was last announced and its file ids.
class TFileSet {
 public:
  TFileSet();
  // Replaces the ids (duplicates count once) and stamps the set now.
  void Emplace(const std::vector<int32_t>& ids);
  bool Holds(int32_t id) const { return mIds.count(id) != 0; }
  size_t Size() const { return mIds.size(); }
  int64_t mTime = 0;

 private:
  std::unordered_set<int32_t> mIds;
};

class FileSetCache {
 public:
  static constexpr size_t kMaxSets = 128;
  static constexpr int64_t kQuietSeconds = 120;

  FileSetCache() = default;
  ~FileSetCache();
  FileSetCache(const FileSetCache&) = delete;
  FileSetCache& operator=(const FileSetCache&) = delete;

  // True when a set holding every id was announced within the last 120
  // seconds; otherwise records the ids as announced now and answers false.
  bool IsSubset(const std::vector<int32_t>& ids);
  void LastResult(const Error& result);
  Error GetLastResult();
  size_t CountSets();

  std::atomic<uint64_t> mSent{0};
  std::atomic<uint64_t> mSkipped{0};

  // Seconds since the epoch; tests replace the source.
  using Clock = int64_t (*)();
  static Clock SetClockForTesting(Clock clock);

 private:
  Mutex mListLock;
  Mutex mResultLock;
  Error mLastResult;
  uint32_t mTotalFiles = 0;
  std::list<TFileSet*> mSets;
};

extern FileSetCache gFileSetCache;

class RCDBTranInfo : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 103;
  static constexpr uint32_t kBufferSize = 4124;
  static constexpr uint32_t kMaxSentIds = 1023;
  static constexpr uint32_t kMaxHostIds = 1024;

  explicit RCDBTranInfo(const DBFileUser& fileUser);
  RCDBTranInfo(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Client: announces the files of `files` that live on the file user's
  // host (they are taken out of the list).  Always 0: the host's answer is
  // only kept as the cache's last result.
  static Error DBTranInfo(DBFileUser& fileUser, uint32_t transactionNumber,
                          std::vector<std::pair<int32_t, RCConnection*>>& files);
  // -1 (nothing sent) for more than 1,023 ids; else the host's result or
  // the send's error.
  Error Call(uint32_t transactionNumber, const std::vector<int32_t>& ids);
  int32_t Perform() override;
  // Host: makes the file set; 21 when the file-set manager refuses.
  static Error HostDBTranInfo(DBFileUser* fileUser, uint32_t unused,
                              const std::vector<int32_t>& ids);
};

class RCSendAppleIdPasscodeEmail : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 104;
  static constexpr uint32_t kMaxText = 100;

  RCSendAppleIdPasscodeEmail(RCConnection* connection, uint32_t bufferSize);
  Error Call(const unistring& appleId, const unistring& languageCode);
  int32_t Perform() override { return 0; }
  // The host application's mailing; the engine's answers 3.
  virtual Error SendMail(const unistring&, const unistring&, const unistring&) { return Error(3); }
  // Sent without a session.
  bool ValidTransaction() override { return true; }
};

}  // namespace Velmar
