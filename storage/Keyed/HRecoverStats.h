// Velmar::HRecoverStats: the counts of one recovery of a damaged database
// file (HPosInfo::RecoverFile).
//
// Every page of the damaged file that the scan meets lands in at most one
// of the first five counts or in "pages found"; every page found is later
// either rebuilt, dropped as a duplicate or counted as unpinnable (the
// rebuild re-reads it) or bad (it no longer reads as it did in the scan).
// Index pages are not counted anywhere: recovery never trusts them.
#pragma once

#include <cstdint>

namespace Velmar {

struct HRecoverStats {
  // Data pages with an invalid first key path or a bad slot matrix, and
  // pages whose physical level is neither a data, index nor free level.
  uint32_t mBadPages = 0;
  // Data pages whose links and free space are all zero.
  uint32_t mZeroHeaderPages = 0;
  // Pages dropped by the rebuild because their data overlaps data already
  // written (among pages with the same first path, all but the newest).
  uint32_t mDuplicatePages = 0;
  // Pages that failed to pin, in either pass.
  uint32_t mUnpinnablePages = 0;
  // Free pages met by the scan.
  uint32_t mFreePages = 0;
  // Data pages accepted by the scan.
  uint32_t mPagesFound = 0;
  // Data pages of the damaged file written into the new file.
  uint32_t mPagesRebuilt = 0;
};

}  // namespace Velmar
