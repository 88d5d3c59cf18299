// The finders of a date-time search term.
//
// Terms whose values form one stretch of date-time keys become key matches
// or key ranges that an index answers; day-of-week terms and single values
// with gaps (a month in any year) become a pattern finder that tests each
// value and skips ahead through the index.
#include <memory>

#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Scan/DBTimeParser.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"

namespace Velmar {

void DBTimeRegex::AddFinder(DBDataType type, const DBFieldSpec& field, DBFindRow& row) const {
  auto key = [](const DateTime& value) {
    DBDateTimeKey k;
    k.Set(value, false);
    return HBKey<255>(k);
  };
  auto range = [&](const HBAbstractKey& low, const HBAbstractKey& high, uint8_t flags) {
    auto finder = std::make_unique<DBFinder>(field, low, high);
    finder->mScope = DBFinder::kValueScope;
    finder->mFlags = flags;
    return finder;
  };
  auto match = [&](DBFinder::FindKind kind, const HBAbstractKey& low) {
    auto finder = std::make_unique<DBFinder>(field, kind);
    finder->mScope = DBFinder::kValueScope;
    finder->mLowKey = low;
    return finder;
  };
  std::unique_ptr<DBFinder> finder;
  const bool exact = mEnd.IsExactMatch(type);
  const bool contiguous = mEnd.IsRangeMatch(type);
  if (mDayOfWeek || (mKind == kEqual && !exact && !contiguous)) {
    finder = std::make_unique<DBFinder>(field, DBFinder::kTimePattern);
    finder->mScope = DBFinder::kValueScope;
    finder->SetTimePattern(std::make_unique<DBTimeRegex>(*this));
  } else {
    constexpr uint8_t kLow = DBFinder::kIncludeLow;
    constexpr uint8_t kHigh = DBFinder::kIncludeHigh;
    switch (mKind) {
      case kEqual:
        finder = exact ? match(DBFinder::kKeyMatch, key(mEnd.mBegin))
                       : range(key(mEnd.mBegin), key(mEnd.mEnd), kLow | kHigh);
        break;
      case kLess:
        finder = range(DBMetaTree::KNullEntry, key(mEnd.mBegin), 0);
        break;
      case kLessEqual:
        finder = range(DBMetaTree::KNullEntry, key(mEnd.mEnd), kHigh);
        break;
      case kGreater:
        finder = range(key(mEnd.mEnd), DBMetaTree::KInvalidEntry, 0);
        break;
      case kGreaterEqual:
        finder = range(key(mEnd.mBegin), DBMetaTree::KInvalidEntry, kLow);
        break;
      case kRange: {
        const bool beginOpen = (mBegin.mFlags & DBTimePattern::kOpen) != 0;
        const bool endOpen = (mEnd.mFlags & DBTimePattern::kOpen) != 0;
        finder = range(beginOpen ? HBKey<255>(DBMetaTree::KNullEntry) : key(mBegin.mBegin),
                       endOpen ? HBKey<255>(DBMetaTree::KInvalidEntry) : key(mEnd.mEnd),
                       uint8_t((beginOpen ? 0 : kLow) | (endOpen ? 0 : kHigh)));
        break;
      }
      case kDuplicates:
        finder = std::make_unique<DBFinder>(field, DBFinder::kDuplicates);
        break;
      case kDuplicatesButFirst:
        finder = std::make_unique<DBFinder>(field, DBFinder::kLaterDuplicates);
        break;
      case kEmpty:
      case kEmptyExact:
        finder = match(DBFinder::kKeyMatch, DBMetaTree::KNullEntry);
        break;
      case kNonEmpty:
        finder = match(DBFinder::kKeyMismatch, DBMetaTree::KNullEntry);
        break;
      case kInvalid:
        finder = match(DBFinder::kKeyMatch, DBMetaTree::KInvalidEntry);
        break;
      default:
        return;
    }
    finder->mScope = DBFinder::kValueScope;
  }
  row.OnlyAdd(finder.release());
}

void DBTimeParser::AddFinders(const DBFieldSpec& field, DBFindRow& row) const {
  for (const DBTimeRegex& term : mTerms) term.AddFinder(mType, field, row);
}

}  // namespace Velmar
