// libFuzzer target: page images and keys read from arbitrary bytes.
//
// A page image from disk goes through FromDiskFmt (strict and tolerant),
// then every read-only page operation, the slot-matrix check (with and
// without repair) and the disk form; nothing may read or write outside the
// page.  A page that reads strictly and passes the check must give the
// same disk form after a second round trip.  The same bytes, read as a key,
// go through the key operations that take stored keys.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target HPage_fuzz
//   build/fuzz/HPage_fuzz -max_total_time=60 CORPUS
//
// Seed CORPUS with page images written by the engine (any data or index
// page of a database file, 4096 bytes each).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace {

void Exercise(Velmar::HPage& p) {
  using Velmar::HSlotPos;
  std::vector<uint8_t> out(Velmar::kPageSize);
  p.ToDiskFmt(out.data());
  uint8_t key[258];
  p.FirstLeaf(key);
  p.LastLeaf(key);
  int guard = 0;
  for (HSlotPos leaf = p.FirstLeaf(); !leaf.IsNone() && guard < 5000;
       leaf = p.FindNextLeaf(leaf), ++guard) {
    p.FullPath(leaf, key);
    uint8_t value[4096];
    Velmar::BlobProxy sink(value, sizeof value);
    p.GetSlotData(leaf, &sink);
    (void)p.FindPreviousLeaf(leaf);
    (void)p.IsContinuation(leaf);
  }
  (void)p.DumpText(nullptr, 3, "fuzz");
  char text[200];
  const char* message = nullptr;
  (void)p.VerifySlotMatrixOnPage(&message, text, sizeof text, false, Velmar::kPageSize, nullptr,
                                 nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Keys: the bytes as a stored key, in a buffer of exactly L + 1 bytes.
  {
    size_t keySize = size_t(data[0]) + 1 <= size ? size_t(data[0]) + 1 : 0;
    if (keySize != 0) {
      std::unique_ptr<uint8_t[]> k(new uint8_t[keySize]);
      std::memcpy(k.get(), data, keySize);
      const auto& key = Velmar::HBAbstractKey::FromBytes(k.get());
      Velmar::HBKey<255> dst;
      (void)key.GetSerialKeyValue();
      (void)key.IsValidSerialKey();
      (void)key.SubKeyCount();
      (void)key.Hash();
      (void)Velmar::CompareKeys(key, Velmar::KBegin);
      (void)Velmar::CompareFullKeys(k.get(), Velmar::KEnd.GetBytes());
      Velmar::HBAbstractKey::TruncateSerialKey(key, dst);
      key.ExtractLast(dst);
      if (dst.CopyValid(key, 255)) {
        dst.Append(key);
        dst.Prepend(key);
        dst.IncrementRawKey();
      }
      char hex[600];
      Velmar::HConvertKeyToHex(hex, k.get(), sizeof hex);
    }
  }
  // Pages.
  std::vector<uint8_t> image(Velmar::kPageSize, 0);
  std::memcpy(image.data(), data, size < image.size() ? size : image.size());
  for (bool tolerant : {false, true}) {
    auto p = std::make_unique<Velmar::HPage>();
    std::memcpy(p->GetImage(), image.data(), Velmar::kPageSize);
    p->SwapDiskOrder();
    p->SetDataAreaSize(uint16_t((data[0] & 1) ? Velmar::kPlainDataSize
                                              : Velmar::kPlainDataSize -
                                                    Velmar::kEncryptedTrailerSize));
    bool usable = p->FromDiskFmt(tolerant);
    Exercise(*p);
    if (usable && !tolerant &&
        p->VerifySlotMatrixOnPage(nullptr, nullptr, 0, false, Velmar::kPageSize, nullptr, nullptr)) {
      std::vector<uint8_t> once(Velmar::kPageSize), twice(Velmar::kPageSize);
      p->ToDiskFmt(once.data());
      auto q = std::make_unique<Velmar::HPage>();
      std::memcpy(q->GetImage(), once.data(), Velmar::kPageSize);
      q->SwapDiskOrder();
      q->SetDataAreaSize(p->GetDataAreaSize());
      if (!q->FromDiskFmt(false)) std::abort();
      q->ToDiskFmt(twice.data());
      uint32_t used = Velmar::kPageHeaderSize + p->GetUsedSize();
      if (std::memcmp(once.data(), twice.data(), used) != 0) std::abort();
    }
  }
  return 0;
}
