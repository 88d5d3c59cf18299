#include "Velmar/DBEngine/Controller/DocumentPrefs.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// A key item: a length byte and that many bytes.  A length of 6 or more
// keeps the first five bytes, skips the rest and fails the stream.
void DocumentPrefsGetKey(HBCharIStream& in, HBKey<5>& key) {
  unsigned char bytes[6] = {};
  in.Get(bytes, 6);
  if (!in.good()) {
    key.Clear();
    return;
  }
  key = HBAbstractKey::FromBytes(bytes);
}

void DocumentPrefsPutKey(HBCharOStream& out, const HBAbstractKey& key) {
  out.write(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

// Another group follows: the stream is good and not at its end.
bool DocumentPrefsMore(HBCharIStream& in) {
  return in.good() && in.peek() != std::char_traits<char>::eof();
}

}  // namespace

void DocumentPrefs::Initialize() {
  mFlags = 0x403;
  mOptionByte = 1;
  mOptionBool = true;
  mFirstWindowOpenScript.Clear();
  mLastWindowCloseScript.Clear();
  mStartLayout = KIndex;
  mPrintType = 1;
  mOptionShort = 0;
  mThumbnailFlags = 1;
  mOptionLong = 512;
  mWindowOpenScript.Clear();
  mWindowCloseScript.Clear();
  mMediaPlayerScript.Clear();
  mTransactionScript.Clear();
  mTransactionFieldName.clear();
  mOptionPair1 = 0;
  mOptionPair2 = 0;
  mIconType = 100;
  mIconScale = 1;
}

bool DocumentPrefs::Read(HBPosition& position, const HBAbstractKey& key) {
  HBCharIStream in(position, key);
  if (!in.good()) {
    Initialize();
    return false;
  }
  uint8_t optionByte = 0, optionBool = 0;
  in.Get(mFlags);
  in.Get(optionByte);
  in.Get(optionBool);
  mOptionByte = optionByte;
  mOptionBool = optionBool != 0;
  DocumentPrefsGetKey(in, mFirstWindowOpenScript);
  DocumentPrefsGetKey(in, mLastWindowCloseScript);
  DocumentPrefsGetKey(in, mStartLayout);
  in.Get(mPrintType);
  in.Get(mOptionShort);
  if (!in.good()) {
    Initialize();
    return false;
  }

  in.Get(mThumbnailFlags);
  in.Get(mOptionLong);
  if (!in.good()) {
    mThumbnailFlags = 1;
    mOptionLong = 512;
    return true;
  }

  if (!DocumentPrefsMore(in)) return true;
  DocumentPrefsGetKey(in, mWindowOpenScript);
  DocumentPrefsGetKey(in, mWindowCloseScript);
  if (!in.good()) {
    mWindowOpenScript.Clear();
    mWindowCloseScript.Clear();
    return true;
  }
  if (!DocumentPrefsMore(in)) return true;
  in.Get(mOptionPair1);
  in.Get(mOptionPair2);
  if (!in.good()) {
    mOptionPair1 = 0;
    mOptionPair2 = 0;
    return true;
  }
  if (!DocumentPrefsMore(in)) return true;
  DocumentPrefsGetKey(in, mMediaPlayerScript);
  if (!in.good()) return true;
  if (!DocumentPrefsMore(in)) return true;
  in.Get(mIconType);
  if (!in.good()) {
    mIconType = 100;
    return true;
  }
  if (!DocumentPrefsMore(in)) return true;
  in.Get(mIconScale);
  if (!in.good()) {
    mIconScale = 1;
    return true;
  }
  if (!DocumentPrefsMore(in)) return true;
  DocumentPrefsGetKey(in, mTransactionScript);
  if (!in.good()) return true;
  if (!DocumentPrefsMore(in)) return true;
  unistring name;
  in.Get(name);
  if (!in.fail()) mTransactionFieldName = name;
  return true;
}

void DocumentPrefs::Write(HBPosition& position, const HBAbstractKey& key) const {
  HBCharOStream out(position, key);
  out.Put(mFlags);
  out.Put(static_cast<uint8_t>(mOptionByte & 0xFF));
  out.Put(static_cast<uint8_t>(mOptionBool ? 1 : 0));
  DocumentPrefsPutKey(out, mFirstWindowOpenScript);
  DocumentPrefsPutKey(out, mLastWindowCloseScript);
  DocumentPrefsPutKey(out, mStartLayout);
  out.Put(mPrintType);
  out.Put(mOptionShort);
  out.Put(mThumbnailFlags);
  out.Put(mOptionLong);
  DocumentPrefsPutKey(out, mWindowOpenScript);
  DocumentPrefsPutKey(out, mWindowCloseScript);
  out.Put(mOptionPair1);
  out.Put(mOptionPair2);
  DocumentPrefsPutKey(out, mMediaPlayerScript);
  out.Put(mIconType);
  out.Put(mIconScale);
  DocumentPrefsPutKey(out, mTransactionScript);
  out.Put(mTransactionFieldName);
  out.Flush();
}

int32_t DocumentPrefs::GetLineBreakOption() const {
  const bool asian = (mFlags & kAsianText) != 0;
  const bool roman = (mFlags & kRomanText) != 0;
  if (asian && roman) return 0;
  if (asian) return 1;
  if (roman) return 2;
  return 3;
}

bool DocumentPrefs::operator==(const DocumentPrefs& o) const {
  return mFlags == o.mFlags && mOptionByte == o.mOptionByte && mOptionBool == o.mOptionBool &&
         mFirstWindowOpenScript == o.mFirstWindowOpenScript &&
         mLastWindowCloseScript == o.mLastWindowCloseScript && mStartLayout == o.mStartLayout &&
         mPrintType == o.mPrintType && mOptionShort == o.mOptionShort &&
         mThumbnailFlags == o.mThumbnailFlags && mOptionLong == o.mOptionLong &&
         mWindowOpenScript == o.mWindowOpenScript && mWindowCloseScript == o.mWindowCloseScript &&
         mMediaPlayerScript == o.mMediaPlayerScript && mTransactionScript == o.mTransactionScript &&
         mTransactionFieldName == o.mTransactionFieldName && mOptionPair1 == o.mOptionPair1 &&
         mOptionPair2 == o.mOptionPair2 && mIconType == o.mIconType && mIconScale == o.mIconScale;
}

}  // namespace Velmar
