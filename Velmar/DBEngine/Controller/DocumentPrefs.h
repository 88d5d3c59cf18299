// Velmar::DocumentPrefs: the document preferences of a database file.
//
// One small record per file, stored under KStatus + KDefaults as a
// big-endian byte stream of nineteen items: the option flags, the
// file-level trigger scripts, the start layout, print, thumbnail and icon
// settings, the window-transaction field name, and a few values this
// system keeps and writes back without interpreting them.  Each file user
// holds one copy.  Items 1-8 form the first block, which every record has;
// items 9-10 the second; later items were added one group at a time and
// may be missing from older records.
//
// Reading never fails its caller: a missing or damaged first block gives
// the defaults (and Read answers false); a damaged later group takes that
// group's defaults and ends the reading; groups beyond the end of the
// record keep the values this object held before the call.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class HBPosition;

class DocumentPrefs {
 public:
  // Bits of mFlags.
  static constexpr uint32_t kAsianText = 0x1;
  static constexpr uint32_t kRomanText = 0x2;
  static constexpr uint32_t kSmartQuotes = 0x8;
  static constexpr uint32_t kNoQuestionableUnderline = 0x10;
  static constexpr uint32_t kSwitchToStartLayout = 0x40;
  static constexpr uint32_t kSharedWithClients = 0x80;
  static constexpr uint32_t kAskSystemFormats = 0x200;
  static constexpr uint32_t kUseSystemFormats = 0x400;
  static constexpr uint32_t kPublishedToWeb = 0x1000;
  static constexpr uint32_t kNoCatalogMods = 0x2000;
  static constexpr uint32_t kHideToolbars = 0x4000;

  DocumentPrefs() { Initialize(); }

  // Every field to its default.  The transaction field name is reset too,
  // so a re-read of a file without a record keeps no stale name.
  void Initialize();
  // Reads the record under `key` below the position; true when the first
  // block was read whole.
  bool Read(HBPosition& position, const HBAbstractKey& key);
  // Writes all nineteen items, replacing the value under `key`.
  void Write(HBPosition& position, const HBAbstractKey& key) const;

  // The line-break option of a window: Roman alone 2, Asian alone 1, both
  // 0, neither 3.
  int32_t GetLineBreakOption() const;

  bool operator==(const DocumentPrefs& other) const;

  uint32_t mFlags;
  uint32_t mOptionByte;
  bool mOptionBool;
  HBKey<5> mFirstWindowOpenScript;
  HBKey<5> mLastWindowCloseScript;
  HBKey<5> mStartLayout;
  uint16_t mPrintType;
  uint16_t mOptionShort;
  uint16_t mThumbnailFlags;
  uint32_t mOptionLong;
  HBKey<5> mWindowOpenScript;
  HBKey<5> mWindowCloseScript;
  HBKey<5> mMediaPlayerScript;
  HBKey<5> mTransactionScript;
  unistring mTransactionFieldName;
  uint16_t mOptionPair1;
  uint16_t mOptionPair2;
  int16_t mIconType;
  int16_t mIconScale;
};

}  // namespace Velmar
