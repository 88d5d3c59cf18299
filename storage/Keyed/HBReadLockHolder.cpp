#include "storage/Keyed/HBReadLockHolder.h"

#include "storage/Keyed/HBFile.h"

namespace Velmar {

void HBReadLockHolder::Release() {
  if (!mFile) return;
  HBFile* file = mFile;
  mFile = nullptr;
  file->ReaderRelease(false);
}

void HBWriteLockHolder::Release() {
  if (!mFile) return;
  HBFile* file = mFile;
  mFile = nullptr;
  file->WriterRelease(false);
}

}  // namespace Velmar
