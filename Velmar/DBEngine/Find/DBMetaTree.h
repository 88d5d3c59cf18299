// Velmar::DBMetaTree: field values as index and sort keys.
//
// Every field index and every sort order keeps its entries in the keyed
// block storage ordered by key.  The static encoders here turn a field
// value into one key (a single sub-key) whose bytes compare in the order
// the values must sort:
//
//   text       [m + 2][m + 1][01][m collation bytes of the index language]
//   number     DBFixPtKey
//   date, time, timestamp
//              DBDateTimeKey
//   empty      KNullEntry     02 01 01 (sorts before every text key)
//   invalid    KInvalidEntry  03 02 FE FF (after every ascending key)
//   cut        KTooLongEntry  03 02 FF 80 (marks an index whose value key
//                             had to be cut)
//
// A descending key is the ascending one inverted (every data byte
// complemented, then FF FF), except numbers and date-times, whose layouts
// carry the direction themselves.  These bytes are stored in database
// files: the layouts must never change.  Index building calls the encoders
// once per value and word of every record; they work in the caller's
// 256-byte key and do not allocate per character or digit.
//
// A row (DBRow) carries the Path of the bin that holds it in an order tree.
//
// Thread-safety: the encoders keep no state; the International and the
// iterator belong to the calling thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBData;
class DBField;
class International;
class TextBuffer;
class TextIterator;

class DBMetaTree {
 public:
  // A bin path: a nullable, owned key buffer.  Null means unset.  Copying
  // copies the key; assigning an unset path frees the buffer.
  class Path {
   public:
    Path() = default;
    Path(const Path& other) {
      if (other.mKey) mKey = std::make_unique<HBKey<255>>(*other.mKey);
    }
    Path& operator=(const Path& other) {
      if (this == &other) return *this;
      if (!other.mKey) {
        mKey.reset();
      } else if (mKey) {
        *mKey = *other.mKey;
      } else {
        mKey = std::make_unique<HBKey<255>>(*other.mKey);
      }
      return *this;
    }
    Path(Path&&) noexcept = default;
    Path& operator=(Path&&) noexcept = default;

    // Allocates the buffer when needed and copies `key`.
    void SetBinPath(const HBAbstractKey& key) {
      if (!mKey) mKey = std::make_unique<HBKey<255>>();
      *mKey = key;
    }
    // Copies `key` and appends `last` as a further sub-key.
    void SetBinPath(const HBAbstractKey& key, const HBAbstractKey& last) {
      SetBinPath(key);
      mKey->Append(last);
    }
    void Clear() { mKey.reset(); }
    bool IsSet() const { return mKey != nullptr; }
    // REQUIRES: IsSet().
    const HBAbstractKey& GetKey() const { return *mKey; }

   private:
    std::unique_ptr<HBKey<255>> mKey;
  };

  // Which part of a text the key covers, and how long it may be.
  enum MakeKeyType : int32_t {
    kSortKey = 0,       // from the current word to the end of the text; 200 bytes
    kValueKey = 1,      // the current value (line); 218 bytes, index mode
    kWordKey = 2,       // the current word; 218 bytes, index mode
    kValueSortKey = 3,  // the current value; 200 bytes
  };
  // Most collation bytes of a sort key and of an index key.
  static constexpr uint32_t kMaxSortKeyBytes = 200;
  static constexpr uint32_t kMaxIndexKeyBytes = 218;

  static const HBKey<3> KNullEntry;     // 02 01 01
  static const HBKey<3> KInvalidEntry;  // 03 02 FE FF
  static const HBKey<3> KTooLongEntry;  // 03 02 FF 80

  // The key of the iterator's current value (or word, for kWordKey and
  // kSortKey) read as `dataType` (1 text, 2 number, 3 date, 4 time,
  // 5 timestamp).  Text collates with `intl`; `levelOne` keeps the first
  // collation level only.  Returns false when the key is not complete: a
  // text cut at its kind's maximum (the cut key is still written), or a
  // timestamp that lacked a date or a clock time.
  // REQUIRES: `key` holds 255 bytes after its length byte.
  static bool MakeSortIndexKey(HBAbstractKey& key, TextIterator& iterator, uint8_t dataType,
                               const International& intl, int32_t kind, bool descending,
                               bool levelOne);

  // The value key of the first value of a field value or of a text (read
  // with the locale of the field's file), in the field's index language.
  // KNullEntry when there is no first value.
  static void MakeIndexKey(HBAbstractKey& key, const DBData& value, const DBField& field);
  static void MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const DBField& field);
  static void MakeLevelOneIndexKey(HBAbstractKey& key, const TextBuffer& text,
                                   const DBField& field);
  // The value key (valueKey true) or word key of the iterator's current
  // value or word.  Returns MakeSortIndexKey's answer.
  static bool MakeIndexKey(HBAbstractKey& key, TextIterator& iterator, const DBField& field,
                           bool valueKey);
  static bool MakeLevelOneIndexKey(HBAbstractKey& key, TextIterator& iterator,
                                   const DBField& field, bool valueKey);

  // Turns a text key, in place, into the first-level fragment that finders
  // match as a key prefix: the type byte and every level after the first
  // are dropped.
  static void ConvertToIndexKeyFragment(HBAbstractKey& key);
};

// The sort key of a whole field value; locale type 0 means the field's
// index language.  KNullEntry (inverted when descending) for a value
// without a word.
void MakeSortKey(HBAbstractKey& key, const DBData& value, const DBField& field,
                 Locale::Type localeType, int32_t kind, bool descending);

}  // namespace Velmar
