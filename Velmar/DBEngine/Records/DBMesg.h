// Engine messages: Velmar::DBMesgAddr, Velmar::DBMesg and Velmar::DBMesgList.
//
// An engine message tells a session that something changed in a file (a
// record, an index, a catalog, the file's status) or that another user asks
// something of it (release a lock, close the file).  It is a small byte
// buffer in one marshalled form, used inside the process and on a host's
// back channel alike:
//
//   offset 0  BE u32 address session id
//          4  BE u32 reply address session id
//          8  BE u32 code (low byte: the kind; higher bits: flags)
//         12  BE u16 item count
//         14  BE u16 offset of the last item's length word
//         16  items: each its data bytes followed by a BE u16 data length
//
// Items are pushed in order and popped from the last one backwards.  Every
// message but the end marker (kind 17) carries a 32-bit file id as its first
// item; package kinds (16, 32, ..., 112) then carry text, sender name and a
// 32-bit value, all other kinds a key.
//
// Received bytes are checked before they are trusted: SetAndUnmarshall
// refuses (and counts) data longer than the buffer, shorter than a header,
// whose length-word chain leaves the used part, whose item count disagrees,
// or whose key item is not a whole key.  Pops never read outside the used
// part.
//
// Thread-safety: a message belongs to one thread or one list at a time.
// DBMesgList is safe from any thread; its processing is serialised by the
// caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBSession;
class HBAbstractKey;
class RCConnection;

class DBMesgAddr {
 public:
  DBMesgAddr() = default;
  DBMesgAddr(uint32_t sessionId, RCConnection* connection) { Set(sessionId, connection); }
  DBMesgAddr(const DBMesgAddr& other) { Set(other.mSessionId, other.mConnection); }
  DBMesgAddr& operator=(const DBMesgAddr& other) {
    if (this != &other) Set(other.mSessionId, other.mConnection);
    return *this;
  }
  ~DBMesgAddr() { SetConnection(nullptr); }

  void Set(uint32_t sessionId, RCConnection* connection) {
    mSessionId = sessionId;
    SetConnection(connection);
  }
  void Set(const DBSession& session);
  // Takes a reference on the new connection and releases the old one.
  void SetConnection(RCConnection* connection);

  uint32_t GetSessionID() const { return mSessionId; }
  RCConnection* GetConnection() const { return mConnection; }

  // The wire form: 4 bytes, the session id big-endian.  Read leaves no
  // connection.
  void Write(uint8_t* out4) const;
  void Read(const uint8_t* in4);

  // The same object, or the same session id over the same connection.
  bool IsSame(const DBMesgAddr& other) const {
    return this == &other || (mSessionId == other.mSessionId && mConnection == other.mConnection);
  }

  static const DBMesgAddr sNoAddress;

 private:
  uint32_t mSessionId = 0;
  RCConnection* mConnection = nullptr;
};

// Message kinds and flags.
enum : uint32_t {
  kDBMesgRecordChange = 1,
  kDBMesgCatalogChange = 2,
  kDBMesgCatalogsChanged = 3,
  kDBMesgIndexChange = 5,
  kDBMesgFieldDataChange = 6,
  kDBMesgLayoutChange = 7,
  kDBMesgRecordLockConflict = 16,
  kDBMesgEndMarker = 17,
  kDBMesgTableLockConflict = 32,
  kDBMesgCloseStandby = 48,
  kDBMesgCloseRequest = 64,
  kDBMesgCloseRequest2 = 80,
  kDBMesgDisconnect = 96,
  kDBMesgDisconnect2 = 112,

  kDBMesgFlagList0 = 0x100,
  kDBMesgFlagList1 = 0x200,
  kDBMesgFlagList2 = 0x400,
  kDBMesgFlagHostFileId = 0x800,
  kDBMesgFlagSender = 0x1000,
  kDBMesgFlagDropGuestFile = 0x2000,

  kDBMesgHeaderSize = 16,
  kDBMesgSmallCapacity = 96,
  kDBMesgLargeCapacity = 800,
  kDBMesgEndMarkerCapacity = 32,
  kDBMesgMaxTextUnits = 300,
};

// A kind that carries a package (text, sender name, value): 16, 32, ... 112.
inline bool DBMesgIsPackageKind(uint32_t kind) {
  return kind >= 16 && kind <= 112 && (kind % 16) == 0;
}

// Counters of message life; the engine controller reports them.
struct DBMesgStats {
  std::atomic<uint64_t> constructed{0};
  std::atomic<uint64_t> copies{0};
  std::atomic<uint64_t> destroyed{0};
  std::atomic<uint64_t> copiesDestroyed{0};
  std::atomic<uint64_t> queued{0};
  std::atomic<uint64_t> deletedWithList{0};
  std::atomic<uint64_t> consumed{0};
  std::atomic<uint64_t> failures{0};
  // Received data refused by SetAndUnmarshall.
  std::atomic<uint64_t> malformed{0};
};

class DBMesg {
 public:
  explicit DBMesg(uint32_t capacity);
  DBMesg(const DBMesg& other);
  DBMesg& operator=(const DBMesg& other);
  ~DBMesg();

  // Back to no items; addresses and buffer kept.
  void Clear();

  DBMesgAddr& GetAddress() { return mAddress; }
  DBMesgAddr& GetReplyAddress() { return mReplyAddress; }
  uint32_t GetCode() const { return mCode; }
  void SetCode(uint32_t code) { mCode = code; }
  uint32_t GetKind() const { return mCode & 0xFF; }
  uint16_t GetItemCount() const { return mItemCount; }
  uint32_t GetLength() const { return mLength; }
  uint32_t GetCapacity() const { return mCapacity; }
  const uint8_t* GetBuffer() const { return mBuffer; }
  uint16_t GetPopIndex() const { return mPopIndex; }

  // Reserves an item of n bytes and returns its data space, or null (the
  // message unchanged) when it does not fit.
  uint8_t* PushBuffer(uint32_t n);
  bool Push(uint8_t v);
  bool Push(int16_t v);
  bool Push(uint16_t v);
  bool Push(int32_t v);
  bool Push(uint32_t v);
  bool Push(const HBAbstractKey& key);
  // The first 300 code units, big-endian.
  bool Push(const unistring& text);

  // Pop cursor on the last item.
  void Reset();
  // The current item's data and length, then one step back; null when the
  // message has no items.
  const uint8_t* PopBuffer(uint32_t& length);
  // Each reads the current item and steps back.  An item of the wrong size
  // gives 0 (false for the result).
  bool Pop(uint8_t& v);
  bool Pop(int16_t& v);
  bool Pop(uint16_t& v);
  bool Pop(int32_t& v);
  bool Pop(uint32_t& v);
  // REQUIRES: `key` has room for 255 bytes.  An item that is not one whole
  // key leaves the key empty and gives false.
  bool Pop(HBAbstractKey& key);
  bool Pop(unistring& text);
  bool PrevData(uint16_t& index);
  bool SetDataIndex(uint16_t index);

  uint16_t GetItemLen(uint32_t offset) const;
  void SetItemLen(uint32_t offset, uint16_t length);

  void Marshall();
  // Reads the header; both connections emptied; pop cursor reset.
  void UnMarshall();
  // Takes received bytes.  False (and counted as malformed; the message is
  // left empty) when they are not a well-formed message that fits.
  bool SetAndUnmarshall(RCConnection* connection, const uint8_t* bytes, uint32_t length);
  void SetReplyConnection(RCConnection* connection);
  void SetEndMarker(uint32_t sessionId, RCConnection* connection, const uint8_t* bytes,
                    uint32_t length);
  // Hands the buffer over (used bytes = GetLength()); the message is left
  // with capacity 0 and length 0.  The caller frees it with delete[].
  uint8_t* TakeBuffer();

  // Whether `bytes` hold a well-formed marshalled message (see above).
  static bool IsWellFormed(const uint8_t* bytes, uint32_t length);

  DBMesg* mNext = nullptr;
  bool IsCopy() const { return mCopy; }

  static DBMesgStats sStats;

 private:
  void StepBack();

  DBMesgAddr mAddress;
  DBMesgAddr mReplyAddress;
  uint32_t mCode = 0;
  uint16_t mItemCount = 0;
  uint16_t mLastOffset = kDBMesgHeaderSize;
  uint32_t mLength = kDBMesgHeaderSize;
  uint16_t mPopIndex = 0;
  uint16_t mPopOffset = kDBMesgHeaderSize;
  uint32_t mCapacity = 0;
  uint8_t* mBuffer = nullptr;
  bool mCopy = false;
};

// The text payload of package kinds and of the remote notify calls.
struct DBNotifyPkg {
  unistring mSenderName;
  unistring mText;
  uint32_t mValue = 0;
};

// A session's queue of messages.  Owns the messages in it.
class DBMesgList {
 public:
  // Returns true when the message is done (deleted), false to keep it.
  using Handler = std::function<bool(DBSession*, DBMesg*)>;

  DBMesgList() = default;
  ~DBMesgList();
  DBMesgList(const DBMesgList&) = delete;
  DBMesgList& operator=(const DBMesgList&) = delete;

  void AddMessage(DBMesg* msg);
  DBMesg* GetMessage();
  bool HasMessages() const;
  uint32_t CountMessages() const;
  // Puts two chains (first..last, either may be empty) in front of the
  // current contents, the first chain first.
  void MergeLists(DBMesg* first1, DBMesg* last1, DBMesg* first2, DBMesg* last2);
  // Processes one batch: see DBMesg.cpp.
  void ProcessMessages(const Handler& handler, DBSession* session);
  // With DBHandleMessage.
  void ProcessMessages(DBSession* session);

 private:
  mutable Mutex mMutex;
  DBMesg* mFirst = nullptr;
  DBMesg* mLast = nullptr;
};

}  // namespace Velmar
