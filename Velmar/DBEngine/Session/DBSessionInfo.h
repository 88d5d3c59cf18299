// Velmar::DBSessionInfo: the session information of one engine thread.
//
// Kept in the thread's storage (Thread::GetThreadStorage<DBSessionInfo>)
// and handed down to threads started from it.  The global-access flag is
// set while a record-access calculation is evaluated.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

class DBSessionInfo : public Thread::Storage {
 public:
  std::unique_ptr<Thread::Storage> CopyToChildThread() const override {
    auto copy = std::make_unique<DBSessionInfo>();
    copy->mSessionID = mSessionID;
    copy->mGlobalAccess = mGlobalAccess;
    return copy;
  }

  uint32_t mSessionID = 0;
  bool mGlobalAccess = false;
  // The host session's summary settings of the guest this thread serves
  // (the host serves many guests at once, so they are held per thread).
  uint8_t mSummaryOpDefault = 1;
  uint8_t mAllowSummaryDisable = 1;
  uint8_t mSummariesEnabled = 1;
  uint8_t mCacheNaNSummaries = 1;
};

}  // namespace Velmar
