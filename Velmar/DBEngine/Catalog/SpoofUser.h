// Velmar::SpoofUser: the per-thread record through which a host thread acts
// for a remote guest.
//
// The remote-call dispatcher sets the guest id and connection while a
// guest's call runs on the thread and clears them afterwards; the host's
// file user (NetHostInternalFileUser) reads them to answer privileges and
// state with the guest's values.  A guest id of 0 means the thread acts for
// nobody.  Obtain it with Thread::CurrentThread()->GetThreadStorage<
// SpoofUser>() (made with guest id 0 on first use); threads started from a
// spoofed thread inherit a copy, so work handed on keeps acting for the
// same guest.
//
// Thread-safety: one record per thread, touched only by its thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

class RCConnection;

class SpoofUser : public Thread::Storage {
 public:
  std::unique_ptr<Thread::Storage> CopyToChildThread() const override {
    auto copy = std::make_unique<SpoofUser>();
    copy->mGuestID = mGuestID;
    copy->mConnection = mConnection;
    return copy;
  }

  bool IsActive() const { return mGuestID != 0; }
  uint32_t GetGuestID() const { return mGuestID; }
  RCConnection* GetConnection() const { return mConnection; }
  void Set(uint32_t guestId, RCConnection* connection) {
    mGuestID = guestId;
    mConnection = connection;
  }
  void Clear() { Set(0, nullptr); }

  // The calling thread's record.
  static SpoofUser& Current() { return Thread::CurrentThread()->GetThreadStorage<SpoofUser>(); }

 private:
  uint32_t mGuestID = 0;
  RCConnection* mConnection = nullptr;
};

// Makes the calling thread act for a guest for the holder's lifetime and
// restores what it acted for before.
class SpoofUserHolder {
 public:
  SpoofUserHolder(uint32_t guestId, RCConnection* connection)
      : mRecord(SpoofUser::Current()), mSavedID(mRecord.GetGuestID()), mSavedConnection(mRecord.GetConnection()) {
    mRecord.Set(guestId, connection);
  }
  ~SpoofUserHolder() { mRecord.Set(mSavedID, mSavedConnection); }
  SpoofUserHolder(const SpoofUserHolder&) = delete;
  SpoofUserHolder& operator=(const SpoofUserHolder&) = delete;

 private:
  SpoofUser& mRecord;
  uint32_t mSavedID;
  RCConnection* mSavedConnection;
};

}  // namespace Velmar
