// The key encoders of field indexes and sort orders.
//
// MakeSortIndexKey is the one place that decides how a value of each data
// type becomes a key; every other encoder here picks an iterator, a
// locale and a key kind and calls it.  Collation bytes come from the
// locale's key builder, always built "to sort" (not to match): index
// keys and sort keys are the same kind of key, and a level-one key asks
// the builder for its primary level only.
#include "Velmar/DBEngine/Find/DBMetaTree.h"

#include <cstring>
#include <utility>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Find/DBFixPtKey.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

const HBKey<3> DBMetaTree::KNullEntry({0x02, 0x01, 0x01, 0x00});
const HBKey<3> DBMetaTree::KInvalidEntry({0x03, 0x02, 0xFE, 0xFF});
const HBKey<3> DBMetaTree::KTooLongEntry({0x03, 0x02, 0xFF, 0x80});

namespace {

void DBMetaTreeReservedKey(HBAbstractKey& key, const HBAbstractKey& reserved, bool invert) {
  key = reserved;
  if (invert) key.Invert();
}

bool DBMetaTreeDateKey(HBAbstractKey& key, TextIterator& iterator, uint8_t dataType,
                       bool descending) {
  DateTime value;
  const int32_t parsed = value.Set(iterator);
  if (parsed == DateTime::kParse_NotSet) {
    DBMetaTreeReservedKey(key, DBMetaTree::KNullEntry, descending);
    return true;
  }
  if (parsed == DateTime::kParse_Invalid) {
    DBMetaTreeReservedKey(key, DBMetaTree::KInvalidEntry, descending);
    return true;
  }
  const bool hasDate = value.hasDate != 0;
  const bool hasTime = value.timeStyle != DateTime::kTimeStyle_None;
  const bool clockTime = value.timeStyle == DateTime::kTimeStyle_ClockTime ||
                         value.timeStyle == DateTime::kTimeStyle_TimeOfDay;
  bool fits = false;
  bool complete = true;
  switch (dataType) {
    case DBField::kDate:
      fits = hasDate && !hasTime;
      break;
    case DBField::kTime:
      fits = !hasDate && hasTime;
      break;
    default:  // timestamp
      if (hasDate) {
        fits = true;
      } else if (clockTime) {
        fits = true;
        value.SetDate(1, 1, 1, false);
      }
      complete = hasDate && clockTime;
      break;
  }
  if (!fits) {
    // A value of the wrong kind is invalid in either direction.
    key = DBMetaTree::KInvalidEntry;
    return true;
  }
  DBDateTimeKey dateKey;
  dateKey.Set(value, descending);
  key = dateKey;
  return complete;
}

bool DBMetaTreeTextKey(HBAbstractKey& key, TextIterator& iterator, const International& intl,
                       int32_t kind, bool descending, bool levelOne) {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t maximum = 0;
  const TextBuffer& buffer = iterator.GetTextBuffer();
  switch (kind) {
    case DBMetaTree::kSortKey:
      start = iterator.GetWordRange().start;
      end = buffer.GetLength();
      maximum = DBMetaTree::kMaxSortKeyBytes;
      break;
    case DBMetaTree::kValueKey:
    case DBMetaTree::kValueSortKey:
      start = std::as_const(iterator).GetStart();
      end = std::as_const(iterator).GetEnd();
      maximum = kind == DBMetaTree::kValueKey ? DBMetaTree::kMaxIndexKeyBytes
                                              : DBMetaTree::kMaxSortKeyBytes;
      break;
    case DBMetaTree::kWordKey:
      start = iterator.GetWordRange().start;
      end = iterator.GetWordRange().end;
      maximum = DBMetaTree::kMaxIndexKeyBytes;
      break;
    default:
      break;
  }
  end = end > buffer.GetLength() ? buffer.GetLength() : end;
  if (maximum == 0 || start >= end) {
    DBMetaTreeReservedKey(key, DBMetaTree::KNullEntry, descending);
    return true;
  }
  uint8_t* bytes = key.GetBytes();
  uint32_t m = maximum;
  const bool whole = intl.MakeKey(bytes + 3, m, buffer, start, end - start, false, levelOne ? 1 : 0);
  if (m == 0) {
    DBMetaTreeReservedKey(key, DBMetaTree::KInvalidEntry, descending);
    return true;
  }
  bytes[0] = uint8_t(m + 2);
  bytes[1] = uint8_t(m + 1);
  bytes[2] = 0x01;
  if (descending) key.Invert();
  return whole;
}

}  // namespace

bool DBMetaTree::MakeSortIndexKey(HBAbstractKey& key, TextIterator& iterator, uint8_t dataType,
                                  const International& intl, int32_t kind, bool descending,
                                  bool levelOne) {
  switch (dataType) {
    case DBField::kText:
      return DBMetaTreeTextKey(key, iterator, intl, kind, descending, levelOne);
    case DBField::kNumber: {
      FixPt number(FixPt::kMinPrecision);
      number.Set(iterator);
      if (number.IsEmpty()) {
        DBMetaTreeReservedKey(key, KNullEntry, descending);
      } else if (!number.IsValid()) {
        DBMetaTreeReservedKey(key, KInvalidEntry, descending);
      } else {
        DBFixPtKey numberKey;
        numberKey.Set(number, descending);
        key = numberKey;
      }
      return true;
    }
    case DBField::kDate:
    case DBField::kTime:
    case DBField::kTimeStamp:
      return DBMetaTreeDateKey(key, iterator, dataType, descending);
    default:
      DBMetaTreeReservedKey(key, KInvalidEntry, descending);
      return true;
  }
}

namespace {

// The value key of the iterator's first value, or KNullEntry.
void DBMetaTreeFirstValueKey(HBAbstractKey& key, TextIterator& iterator, const DBField& field,
                             bool levelOne) {
  if (!iterator.GetNextValue()) {
    key = DBMetaTree::KNullEntry;
    return;
  }
  const International& intl =
      Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
  DBMetaTree::MakeSortIndexKey(key, iterator, field.GetDataType(), intl, DBMetaTree::kValueKey,
                               false, levelOne);
}

// A value's text as something a TextIterator walks: values hold their
// text either as a plain string or as a styled text.
[[maybe_unused]] TextBuffer DBMetaTreeWalkable(const unistring& text) { return TextBuffer(text); }
[[maybe_unused]] const Text& DBMetaTreeWalkable(const Text& text) { return text; }

// The conventions a text is walked with: the locale's own, or the index
// language's when the locale has none.
const International& DBMetaTreeWalkInternational(const Locale& locale, const DBField& field) {
  if (const International* own = locale.GetInternational()) return *own;
  return Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
}

}  // namespace

void DBMetaTree::MakeIndexKey(HBAbstractKey& key, const DBData& value, const DBField& field) {
  const auto& text = DBMetaTreeWalkable(value.GetAsText());
  TextIterator iterator(text, DBMetaTreeWalkInternational(value.GetLocale(), field));
  DBMetaTreeFirstValueKey(key, iterator, field, false);
}

void DBMetaTree::MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const DBField& field) {
  const Locale locale = DBFileUser::GetLocale(field.GetFileUser());
  TextIterator iterator(text, DBMetaTreeWalkInternational(locale, field));
  DBMetaTreeFirstValueKey(key, iterator, field, false);
}

void DBMetaTree::MakeLevelOneIndexKey(HBAbstractKey& key, const TextBuffer& text,
                                      const DBField& field) {
  const Locale locale = DBFileUser::GetLocale(field.GetFileUser());
  TextIterator iterator(text, DBMetaTreeWalkInternational(locale, field));
  DBMetaTreeFirstValueKey(key, iterator, field, true);
}

bool DBMetaTree::MakeIndexKey(HBAbstractKey& key, TextIterator& iterator, const DBField& field,
                              bool valueKey) {
  const International& intl =
      Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
  return MakeSortIndexKey(key, iterator, field.GetDataType(), intl, valueKey ? kValueKey : kWordKey,
                          false, false);
}

bool DBMetaTree::MakeLevelOneIndexKey(HBAbstractKey& key, TextIterator& iterator,
                                      const DBField& field, bool valueKey) {
  const International& intl =
      Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
  return MakeSortIndexKey(key, iterator, field.GetDataType(), intl, valueKey ? kValueKey : kWordKey,
                          false, true);
}

void DBMetaTree::ConvertToIndexKeyFragment(HBAbstractKey& key) {
  uint8_t* bytes = key.GetBytes();
  if (bytes[0] < 2) return;
  uint32_t n = bytes[1];
  if (n + 1 != bytes[0]) return;  // not a single-sub-key key
  uint8_t* data = bytes + 2;
  if (n > 0 && data[0] == 0x01) {
    std::memmove(data, data + 1, n - 1);
    --n;
  }
  if (n > 1 && data[0] == 0 && data[1] == 0) {
    // An empty first level: what remains is the next level, one byte per
    // weight, up to its separator.
    std::memmove(data, data + 2, n - 2);
    n -= 2;
    for (uint32_t i = 0; i < n; ++i) {
      if (data[i] == 0) {
        n = i;
        break;
      }
    }
  } else {
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      if (data[i] == 0 && data[i + 1] == 0) {
        n = i;
        break;
      }
    }
  }
  bytes[0] = uint8_t(n + 1);
  bytes[1] = uint8_t(n);
}

void MakeSortKey(HBAbstractKey& key, const DBData& value, const DBField& field,
                 Locale::Type localeType, int32_t kind, bool descending) {
  if (localeType == 0) localeType = Locale::Type(field.GetIndexLanguage());
  const International& fixed = Locale::FixedInternationals(localeType);
  const International* walk = &fixed;
  if (field.GetDataType() != DBField::kText && value.GetLocale().GetInternational())
    walk = value.GetLocale().GetInternational();
  const auto& text = DBMetaTreeWalkable(value.GetAsText());
  TextIterator iterator(text, *walk);
  if (iterator.GetNextValue() && iterator.GetNextWord()) {
    DBMetaTree::MakeSortIndexKey(key, iterator, field.GetDataType(), fixed, kind, descending,
                                 false);
    return;
  }
  key = DBMetaTree::KNullEntry;
  if (descending) key.Invert();
}

}  // namespace Velmar
