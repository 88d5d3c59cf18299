// libFuzzer target: record-id lists read from arbitrary stored entries.
//
// The input is cut into entries written below a fresh anchor of a real
// database file: two bytes of record id (big-endian, 32 and up), one byte of value
// length, then that many value bytes (cut at the input's end).  Values of
// any length reach the node loader, not only the empty and 4n-byte values
// a writer makes.  Then:
//   - the list's count equals the sum of the counts of its nodes, each
//     loaded on its own;
//   - a walk by one row at a time meets that many ids, strictly ascending,
//     each one set and at the offset the walk gave it;
//   - the list written back (an id removed and added again) is read back
//     with the same ids, and every entry of the node it rewrote is an empty
//     value or 1 to 124 whole words that stay inside the node.
//
// Build and run (bounded): scripts/fuzz DBBitmap_fuzz
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace {

Velmar::HBFile* gBitmapFuzzFile = nullptr;

void BitmapFuzzSetup() {
  char tmpl[] = "/tmp/corvane_bitmap_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  Velmar::HBEngine::Startup(false, Velmar::HCacheMgr::kMinFrames * Velmar::HCacheMgr::kKBPerFrame * 4,
                            nullptr, false, false, false);
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(std::string(tmpl) + "/lists.db");
  gBitmapFuzzFile = new Velmar::HBFile(path);
  if (gBitmapFuzzFile->CreateOpen(nullptr, nullptr).code != 0) std::abort();
}

// The ids of a list in ascending order, walked one row at a time.
std::vector<uint64_t> BitmapFuzzWalk(const Velmar::DBAbstractRidList& list, int64_t count) {
  std::vector<uint64_t> ids;
  Velmar::DBRow row(Velmar::KBegin);
  while (list.GetRidRelative(1, row)) {
    if (!row.IsKnownKey()) __builtin_trap();
    const uint64_t id = row.GetRid().GetSerialKeyValue();
    if (!ids.empty() && id <= ids.back()) __builtin_trap();
    ids.push_back(id);
    if (int64_t(ids.size()) > count) __builtin_trap();
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (BitmapFuzzSetup(), true);
  (void)ready;
  using namespace Velmar;
  if (size > 1 << 14) return 0;

  HBKey<255> anchor;
  anchor.Set("fuzz", 4);
  {
    HBPosition root(gBitmapFuzzFile);
    root.Delete(anchor);
  }
  {
    HBPosition p(gBitmapFuzzFile, anchor);
    size_t i = 0;
    while (i + 3 <= size) {
      // Record id 0 is no record (its key is KBegin): no entry reaches it.
      uint64_t id = uint64_t(data[i]) << 8 | data[i + 1];
      if (id < 32) id += 32;
      size_t length = data[i + 2];
      i += 3;
      if (length > size - i) length = size - i;
      p.Put(HBSerialKey<9>(id), length ? data + i : nullptr, uint32_t(length));
      i += length;
    }
  }

  std::vector<uint64_t> ids;
  {
    DBRidList list(gBitmapFuzzFile, anchor, false);
    const int64_t count = list.GetCount();
    // Each node on its own: ids below 65536 + one node lie in 18 nodes.
    int64_t byNodes = 0;
    for (uint64_t base = 0; base < 65536 + DBBitmap::kIds; base += DBBitmap::kIds) {
      HBPosition p(gBitmapFuzzFile, anchor);
      DBBitmap node;
      node.Load(p, HBSerialKey<9>(base));
      byNodes += node.GetCount();
    }
    if (byNodes != count) __builtin_trap();

    ids = BitmapFuzzWalk(list, count);
    if (int64_t(ids.size()) != count) __builtin_trap();
    for (size_t n = 0; n < ids.size(); n += 1 + ids.size() / 64) {
      DBRow row{HBSerialKey<9>(ids[n])};
      if (!list.IsSet(row.GetRid()) || !list.GetRowOffset(row)) __builtin_trap();
      if (row.GetOffset() != int64_t(n + 1)) __builtin_trap();
    }
    // Writing back: the nodes the loader accepted are stored in the
    // writer's form.
    if (!ids.empty()) {
      if (!list.Remove(HBSerialKey<9>(ids.front()))) __builtin_trap();
      list.Add(HBSerialKey<9>(ids.front()));
    }
    list.Flush(true);
  }
  {
    DBRidList again(gBitmapFuzzFile, anchor, false);
    if (BitmapFuzzWalk(again, again.GetCount()) != ids) __builtin_trap();
  }
  if (!ids.empty()) {
    HBPosition p(gBitmapFuzzFile, anchor);
    p.GetBegin();
    HBKey<255> key;
    uint8_t value[HBPosition::kMaxDataSize];
    uint32_t length = 0;
    const uint64_t node = ids.front() / DBBitmap::kIds;
    while (p.GetNext(key, value, length, sizeof value) != 0) {
      const uint64_t first = key.GetSerialKeyValue();
      if (first / DBBitmap::kIds != node) continue;  // not rewritten
      if (length % 4 != 0 || length > DBBitmap::kBytes) __builtin_trap();
      if (length && (first % 32 != 0 || first % DBBitmap::kIds + length * 8 > DBBitmap::kIds))
        __builtin_trap();
    }
  }
  return 0;
}
