#include "storage/Cache/HCacheCounters.h"

#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

HCacheMgrCounters::HCacheMgrCounters(const char* name) : QNCounterGroup(name) {}

ZADICounters::ZADICounters(const char* name) : QNCounterGroup(name) {}

HSubTxnCounters::HSubTxnCounters(const char* name) : QNCounterGroup(name) {
  mPagesCommit.mScale = 1024;
}

void SetCounterGroupEnabled(QNCounterGroup& group, bool on) {
  if (group.mEnabled == on) return;
  group.mEnabled = on;
  if (on) {
    gDebugger.RegCounterGroup(&group);
  } else {
    gDebugger.UnregCounterGroup(&group);
  }
}

}  // namespace Velmar
