// Input masks.  The mask is compiled once into a flat list of fragments with
// links between the group markers and, for each fragment, the fewest data
// characters the rest of the mask still needs; a reading then walks the
// fragments with an explicit history (one level per step) and a stack of
// backtracks (a level count and a fragment), so trying another alternative
// costs no copying.
#include "Velmar/DBEngine/Scan/DBMaskRegex.h"

#include <algorithm>

#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

namespace {

constexpr char16_t kDBMaskEllipsis = 0x2026;
constexpr char16_t kDBMaskDownArrow = 0x2193;
constexpr char16_t kDBMaskUpArrow = 0x2191;
constexpr char16_t kDBMaskOpenGuillemet = 0x00AB;
constexpr char16_t kDBMaskCloseGuillemet = 0x00BB;
constexpr int kDBMaskLang = Locale::kType_English;

bool DBMaskIsEscapable(char16_t c) {
  switch (c) {
    case u'#': case u'.': case u'?': case u'@': case u'[': case u'\\': case u']':
    case u'{': case u'|': case u'}': case kDBMaskOpenGuillemet: case kDBMaskCloseGuillemet:
    case kDBMaskEllipsis: case kDBMaskUpArrow: case kDBMaskDownArrow:
      return true;
    default:
      return false;
  }
}

bool DBMaskIsDigit(char16_t c) {
  const unsigned cat = Unicode::GetCategory(c);
  return cat == Unicode::kCat_DecimalDigit || cat == Unicode::kCat_LetterNumber ||
         cat == Unicode::kCat_OtherNumber;
}

bool DBMaskIsLetter(char16_t c) {
  const unsigned cat = Unicode::GetCategory(c);
  return cat == Unicode::kCat_Upper || cat == Unicode::kCat_Lower || cat == Unicode::kCat_Title ||
         cat == Unicode::kCat_Modifier || cat == Unicode::kCat_OtherLetter;
}

char16_t DBMaskLower(char16_t c) { return Unicode::FoldCase(c, Unicode::kCaseDirection_Lower, kDBMaskLang); }

Error DBMaskSyntaxError(int32_t code, size_t position) {
  DBScanError scan;
  scan.SetScanError(code, uint32_t(position), uint32_t(position));
  Error err;
  err.Set(scan);
  return err;
}

}  // namespace

bool DBMaskFragment::IsDataFragment() const {
  switch (GetBaseType()) {
    case kAny: case kDigit: case kLetter: case kLowerLetter: case kUpperLetter: case kRange:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// History

void DBRegexHistory::Reset() {
  mFragment.assign(1, 0);
  mDataPos.assign(1, 0);
  mClassMismatches.assign(1, 0);
  mOptionals.assign(1, 0);
  mLiteralAdjustments.assign(1, 0);
}

void DBRegexHistory::Push() {
  mFragment.push_back(mFragment.back());
  mDataPos.push_back(mDataPos.back());
  mClassMismatches.push_back(mClassMismatches.back());
  mOptionals.push_back(mOptionals.back());
  mLiteralAdjustments.push_back(mLiteralAdjustments.back());
}

void DBRegexHistory::Pop() {
  mFragment.pop_back();
  mDataPos.pop_back();
  mClassMismatches.pop_back();
  mOptionals.pop_back();
  mLiteralAdjustments.pop_back();
}

void DBRegexHistory::RestoreBacktrack(const DBBackTrack& bt) {
  while (mFragment.size() > bt.mLevels) Pop();
  mFragment.back() = bt.mFragment;
}

void DBRegexHistory::NextDataGrapheme(const TextBuffer& data) {
  const unsigned next = data.NextGrapheme(mDataPos.back());
  mDataPos.back() = next == TextBuffer::kNotFound ? data.GetLength() : next;
}

// ---------------------------------------------------------------------------
// Building the fragments

Error DBMaskRegex::SetRegex(const Text& mask) {
  mMask.Set(mask);
  const std::u16string chars = mask.GetBuffer().Chars();
  mMaskChars.assign(chars.begin(), chars.end());
  mFragments.clear();
  mBestResult = kNoMatch;
  mBest = DBRegexHistory();

  const size_t length = mMaskChars.size();
  if (length > 0xFFFF) return DBMaskSyntaxError(1200, 0xFFFF);
  uint32_t modifier = 0;
  std::vector<size_t> groups;  // indexes of open "[" and "{" fragments
  Error err;
  for (size_t i = 0; i < length && err.code == 0; ++i) {
    const char16_t c = mMaskChars[i];
    const auto pos = uint16_t(i);
    auto innermostIs = [&](uint32_t type) {
      return !groups.empty() && mFragments[groups.back()].mType == type;
    };
    switch (c) {
      case u'#': mFragments.emplace_back(DBMaskFragment::kDigit | modifier, pos); break;
      case u'@': mFragments.emplace_back(DBMaskFragment::kAny | modifier, pos); break;
      case u'?': mFragments.emplace_back(DBMaskFragment::kLetter | modifier, pos); break;
      case kDBMaskUpArrow: mFragments.emplace_back(DBMaskFragment::kUpperLetter | modifier, pos); break;
      case kDBMaskDownArrow: mFragments.emplace_back(DBMaskFragment::kLowerLetter | modifier, pos); break;
      case u'.': break;
      case u'\\':
        if (i + 1 < length && DBMaskIsEscapable(mMaskChars[i + 1])) {
          ++i;
          mFragments.emplace_back(DBMaskFragment::kLiteral | modifier, uint16_t(i));
        } else {
          mFragments.emplace_back(DBMaskFragment::kLiteral | modifier, pos);
        }
        break;
      case u'[':
        groups.push_back(mFragments.size());
        mFragments.emplace_back(DBMaskFragment::kChoiceStart, pos);
        break;
      case u']':
        if (!innermostIs(DBMaskFragment::kChoiceStart)) {
          err = DBMaskSyntaxError(1207, i);
          break;
        }
        groups.pop_back();
        mFragments.emplace_back(DBMaskFragment::kChoiceEnd, pos);
        break;
      case u'{':
        groups.push_back(mFragments.size());
        mFragments.emplace_back(DBMaskFragment::kOptionalStart, pos);
        break;
      case u'}':
        if (!innermostIs(DBMaskFragment::kOptionalStart)) {
          err = DBMaskSyntaxError(1207, i);
          break;
        }
        mFragments[groups.back()].mLink = int32_t(mFragments.size());
        groups.pop_back();
        mFragments.emplace_back(DBMaskFragment::kOptionalEnd, pos);
        break;
      case u'|':
        if (!innermostIs(DBMaskFragment::kChoiceStart)) {
          err = DBMaskSyntaxError(1200, i);
          break;
        }
        mFragments.emplace_back(DBMaskFragment::kAlternativeEnd, pos);
        mFragments.emplace_back(DBMaskFragment::kAlternativeStart, pos);
        break;
      case kDBMaskEllipsis: {
        if (!innermostIs(DBMaskFragment::kChoiceStart) || mFragments.empty() ||
            mFragments.back().mType != DBMaskFragment::kLiteral) {
          err = DBMaskSyntaxError(1200, i);
          break;
        }
        size_t end = i + 1;
        if (end < length && mMaskChars[end] == u'\\' && end + 1 < length) ++end;
        if (end >= length) {
          err = DBMaskSyntaxError(1200, i);
          break;
        }
        if (end + 1 >= length) {
          err = DBMaskSyntaxError(1200, end);
          break;
        }
        mFragments.back().mType = DBMaskFragment::kRange | modifier;
        mFragments.back().mRangeEnd = uint16_t(end);
        i = end;
        break;
      }
      case kDBMaskOpenGuillemet:
        if (modifier == 0) {
          modifier = DBMaskFragment::kModifierRight;
        } else if (modifier == DBMaskFragment::kModifierLeft) {
          modifier = 0;
        } else {
          err = DBMaskSyntaxError(1200, i);
        }
        break;
      case kDBMaskCloseGuillemet:
        if (modifier == 0) {
          modifier = DBMaskFragment::kModifierLeft;
        } else if (modifier == DBMaskFragment::kModifierRight) {
          modifier = 0;
        } else {
          err = DBMaskSyntaxError(1200, i);
        }
        break;
      default:
        mFragments.emplace_back(DBMaskFragment::kLiteral | modifier, pos);
        break;
    }
  }
  if (err.code == 0 && !groups.empty()) err = DBMaskSyntaxError(1207, length);
  if (err.code != 0) {
    mFragments.clear();
    return err;
  }

  // Links of the choices, from the last fragment to the first.
  {
    std::vector<int32_t> alternatives, choiceEnds;
    for (size_t k = mFragments.size(); k-- > 0;) {
      DBMaskFragment& f = mFragments[k];
      switch (f.GetBaseType()) {
        case DBMaskFragment::kChoiceEnd:
          alternatives.push_back(-1);
          choiceEnds.push_back(int32_t(k));
          break;
        case DBMaskFragment::kAlternativeStart:
          f.mLink = alternatives.back();
          alternatives.back() = int32_t(k);
          break;
        case DBMaskFragment::kAlternativeEnd:
          f.mLink = choiceEnds.back();
          break;
        case DBMaskFragment::kChoiceStart:
          f.mLink = alternatives.back();
          alternatives.pop_back();
          choiceEnds.pop_back();
          break;
        default:
          break;
      }
    }
  }

  // The fewest data characters needed from each fragment to the end: the
  // shortest alternative of a choice, nothing of an optional part.
  {
    std::vector<uint16_t> afterChoice, shortestOther, afterOptional;
    uint16_t next = 0;  // the count of the fragment that follows
    for (size_t k = mFragments.size(); k-- > 0;) {
      DBMaskFragment& f = mFragments[k];
      uint16_t count = next;
      switch (f.GetBaseType()) {
        case DBMaskFragment::kAny: case DBMaskFragment::kDigit: case DBMaskFragment::kLetter:
        case DBMaskFragment::kLowerLetter: case DBMaskFragment::kUpperLetter: case DBMaskFragment::kRange:
          count = uint16_t(std::min<uint32_t>(next + 1u, 0xFFFF));
          break;
        case DBMaskFragment::kChoiceEnd:
          afterChoice.push_back(next);
          shortestOther.push_back(0xFFFF);
          break;
        case DBMaskFragment::kAlternativeStart:
          shortestOther.back() = std::min(shortestOther.back(), next);
          break;
        case DBMaskFragment::kAlternativeEnd:
          count = afterChoice.back();
          break;
        case DBMaskFragment::kChoiceStart:
          count = std::min(next, shortestOther.back());
          afterChoice.pop_back();
          shortestOther.pop_back();
          break;
        case DBMaskFragment::kOptionalEnd:
          afterOptional.push_back(next);
          break;
        case DBMaskFragment::kOptionalStart:
          count = afterOptional.back();
          afterOptional.pop_back();
          break;
        default:
          break;
      }
      f.mMinData = count;
      next = count;
    }
  }
  return Error();
}

// ---------------------------------------------------------------------------
// Reading

int32_t DBMaskRegex::Match(const Text& data) {
  mHistory.Reset();
  mBest = DBRegexHistory();
  mBestResult = kNoMatch;
  mBacktracks.clear();
  Matcher(data.GetBuffer());
  return mBestResult;
}

void DBMaskRegex::Matcher(const TextBuffer& data) {
  const unsigned length = data.GetLength();
  const size_t count = mFragments.size();
  DBRegexHistory& h = mHistory;
  for (;;) {
    const uint32_t pos = h.mDataPos.back();
    const size_t index = h.mFragment.back();
    if (pos >= length) {
      SaveBetterMatch();
      if (!Backtrack()) return;
      continue;
    }
    if (index >= count) {
      if (!Backtrack()) return;
      continue;
    }
    const DBMaskFragment& f = mFragments[index];
    const char16_t c = *data.GetPointer(pos, 1);
    bool use = false;  // otherwise: the next fragment at the same position
    switch (f.GetBaseType()) {
      case DBMaskFragment::kOptionalStart:
        mBacktracks.push_back(h.SaveBacktrack(uint16_t(f.mLink)));
        ++h.mOptionals.back();
        break;
      case DBMaskFragment::kOptionalEnd:
      case DBMaskFragment::kChoiceEnd:
        break;
      case DBMaskFragment::kChoiceStart:
      case DBMaskFragment::kAlternativeStart:
        if (f.mLink != -1) mBacktracks.push_back(h.SaveBacktrack(uint16_t(f.mLink)));
        break;
      case DBMaskFragment::kAlternativeEnd:
        h.Push();
        h.mFragment.back() = uint16_t(f.mLink);
        continue;
      case DBMaskFragment::kLiteral: {
        const char16_t literal = mMaskChars[f.mPosition];
        if (DBMaskLower(c) != DBMaskLower(literal)) {
          ++h.mLiteralAdjustments.back();
        } else {
          if (c != literal) ++h.mLiteralAdjustments.back();
          use = true;
        }
        break;
      }
      case DBMaskFragment::kAny:
        use = true;
        break;
      case DBMaskFragment::kDigit:
        use = DBMaskIsDigit(c);
        if (!use) ++h.mClassMismatches.back();
        break;
      case DBMaskFragment::kLetter:
      case DBMaskFragment::kLowerLetter:
      case DBMaskFragment::kUpperLetter: {
        use = DBMaskIsLetter(c);
        if (!use) {
          ++h.mClassMismatches.back();
        } else if (f.GetBaseType() != DBMaskFragment::kLetter) {
          const unsigned wanted = f.GetBaseType() == DBMaskFragment::kLowerLetter ? Unicode::kCat_Lower
                                                                                  : Unicode::kCat_Upper;
          if (Unicode::GetCategory(c) != wanted) ++h.mLiteralAdjustments.back();
        }
        break;
      }
      case DBMaskFragment::kRange:
        use = c >= mMaskChars[f.mPosition] && c <= mMaskChars[f.mRangeEnd];
        if (!use) ++h.mClassMismatches.back();
        break;
      default:
        break;
    }
    h.Push();
    h.mFragment.back() = uint16_t(index + 1);
    if (use) h.NextDataGrapheme(data);
  }
}

uint32_t DBMaskRegex::RankOf(const DBRegexHistory& h) const {
  const size_t index = h.mFragment.back();
  const uint32_t needed = index < mFragments.size() ? mFragments[index].mMinData : 0;
  return needed + h.mClassMismatches.back();
}

void DBMaskRegex::SaveBetterMatch() {
  const uint32_t rank = RankOf(mHistory);
  const int32_t result = rank == 0 ? kCompleteMatch : kPartialMatch;
  bool better = result > mBestResult;
  if (!better && result == mBestResult) {
    const uint32_t bestRank = RankOf(mBest);
    if (rank != bestRank) {
      better = rank < bestRank;
    } else if (mHistory.mOptionals.back() != mBest.mOptionals.back()) {
      better = mHistory.mOptionals.back() < mBest.mOptionals.back();
    } else {
      better = mHistory.mLiteralAdjustments.back() < mBest.mLiteralAdjustments.back();
    }
  }
  if (better) {
    mBestResult = result;
    mBest = mHistory;
  }
}

bool DBMaskRegex::Backtrack() {
  while (!mBacktracks.empty()) {
    const DBBackTrack bt = mBacktracks.back();
    mBacktracks.pop_back();
    mHistory.RestoreBacktrack(bt);
    if (mBestResult != kCompleteMatch ||
        mBest.mClassMismatches.back() >= mHistory.mClassMismatches.back())
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Output

void DBMaskRegex::ApplyMask(const Text& data, Text& out) const {
  out.Set(u"", 0);
  if (mBestResult == kNoMatch) return;
  const TextBuffer& buffer = data.GetBuffer();
  const unsigned length = buffer.GetLength();
  std::u16string result;
  const size_t levels = mBest.GetLevels();
  uint16_t previous = 0;
  for (size_t level = 0; level + 1 < levels; ++level) {
    const uint16_t mismatches = mBest.mClassMismatches[level];
    if (mismatches > previous) {
      result += u'_';
      previous = mismatches;
      continue;
    }
    previous = mismatches;
    const size_t index = mBest.mFragment[level];
    if (index >= mFragments.size()) continue;
    const DBMaskFragment& f = mFragments[index];
    const uint32_t pos = mBest.mDataPos[level];
    const char16_t c = pos < length ? *buffer.GetPointer(pos, 1) : char16_t(0);
    switch (f.GetBaseType()) {
      case DBMaskFragment::kLiteral:
        result += mMaskChars[f.mPosition];
        break;
      case DBMaskFragment::kAny: case DBMaskFragment::kDigit: case DBMaskFragment::kLetter:
      case DBMaskFragment::kRange:
        if (!f.HasModifier() && c != 0) result += c;
        break;
      case DBMaskFragment::kLowerLetter:
        if (!f.HasModifier() && c != 0) result += DBMaskLower(c);
        break;
      case DBMaskFragment::kUpperLetter:
        if (!f.HasModifier() && c != 0)
          result += Unicode::FoldCase(c, Unicode::kCaseDirection_Upper, kDBMaskLang);
        break;
      default:
        break;
    }
  }
  // What the data did not reach: decoration and blanks outside optional parts.
  int depth = 0;
  for (size_t index = mBest.mFragment.back(); index < mFragments.size(); ++index) {
    const DBMaskFragment& f = mFragments[index];
    switch (f.GetBaseType()) {
      case DBMaskFragment::kOptionalStart:
        ++depth;
        break;
      case DBMaskFragment::kOptionalEnd:
        if (depth > 0) --depth;
        break;
      case DBMaskFragment::kLiteral:
        if (depth == 0) result += mMaskChars[f.mPosition];
        break;
      default:
        if (depth == 0 && f.IsDataFragment()) result += u'_';
        break;
    }
  }
  out.Set(result.data(), unsigned(result.size()));
}

void DBMaskRegex::ExtractDataOnly(const Text& data, Text& out) const {
  out.Set(u"", 0);
  if (mBestResult == kNoMatch) return;
  const TextBuffer& buffer = data.GetBuffer();
  const unsigned length = buffer.GetLength();
  std::u16string result;
  uint16_t previous = 0;
  for (size_t level = 0; level < mBest.GetLevels(); ++level) {
    const uint16_t mismatches = mBest.mClassMismatches[level];
    const bool fitted = mismatches == previous;
    previous = mismatches;
    const size_t index = mBest.mFragment[level];
    if (!fitted || index >= mFragments.size() || !mFragments[index].IsDataFragment()) continue;
    const uint32_t pos = mBest.mDataPos[level];
    const char16_t c = pos < length ? *buffer.GetPointer(pos, 1) : char16_t(0);
    if (c != 0) result += c;
  }
  out.Set(result.data(), unsigned(result.size()));
}

}  // namespace Velmar
