#include "storage/Keyed/TempCharStream.h"

namespace Velmar {

namespace {
const HBKey<2> kTempCharStreamValueKey(uint8_t(1));
}  // namespace

TempCharStream::TempCharStream() : HBCharIStream(mTempPosition, kTempCharStreamValueKey) {}

TempCharStream::~TempCharStream() {
  if (mOut) mOut->Flush();
  mOut.reset();
}

HBCharOStream& TempCharStream::GetWriteStream() {
  if (!mOut) mOut = std::make_unique<HBCharOStream>(mTempPosition, kTempCharStreamValueKey);
  return *mOut;
}

bool TempCharStream::FlushWriteStream() {
  bool ok = true;
  if (mOut) {
    mOut->Flush();
    ok = mOut->good();
    mOut.reset();
  }
  Reposition(mTempPosition, kTempCharStreamValueKey);
  return ok;
}

}  // namespace Velmar
