#include "Velmar/Support/Text/StyleBuffer.h"

#include <algorithm>
#include <istream>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

namespace {

// What differs between the style kinds: how a default's mask is ORed in,
// the full mask, and how a record is written.
void OrMask(CharacterStyle& s, const CharacterStyle& d) { s.mMask.mBits |= d.mMask.mBits; }
void OrMask(ParagraphStyle& s, const ParagraphStyle& d) { s.mMask |= d.mMask; }
void OrMask(SpellingStyle& s, const SpellingStyle& d) { s.mValueSet |= d.mValueSet; }

void SetFullMask(CharacterStyle& s) { s.mMask.mBits = CharacterStyle::Mask::kAll; }
void SetFullMask(ParagraphStyle& s) { s.mMask = ParagraphStyle::kMaskAll; }
void SetFullMask(SpellingStyle& s) { s.mValueSet = 1; }

void ClearMask(CharacterStyle& s) { s.mMask.mBits = 0; }
void ClearMask(ParagraphStyle& s) { s.mMask = 0; }
void ClearMask(SpellingStyle& s) { s.mValueSet = 0; }

bool MaskIsEmpty(const CharacterStyle& s) { return s.mMask.mBits == 0; }
bool MaskIsEmpty(const ParagraphStyle& s) { return s.mMask == 0; }
bool MaskIsEmpty(const SpellingStyle& s) { return s.mValueSet == 0; }

// Drops from `out` what differs from `other` (all attributes compared).
void StripDifferences(CharacterStyle& out, const CharacterStyle& other) {
  out.StripDifferences(other, CharacterStyle::Mask::kAll);
}
void StripDifferences(ParagraphStyle& out, const ParagraphStyle& other) {
  out.StripDifferences(other, ParagraphStyle::kMaskAll);
}
void StripDifferences(SpellingStyle& out, const SpellingStyle& other) {
  if (out.mValue != other.mValue) out.mValueSet = 0;
}

void Strip(CharacterStyle& s, const CharacterStyle& d) { s.Strip(d); }
void Strip(ParagraphStyle& s, const ParagraphStyle& d) { s.Strip(d); }
void Strip(SpellingStyle& s, const SpellingStyle& d) {
  if (s.mValue == d.mValue) s.mValueSet = 0;
}

bool ReadRecord(SwapIStream& in, CharacterStyle& s) { return s.Read(in); }
bool ReadRecord(SwapIStream& in, ParagraphStyle& s) { return s.Read(in); }
bool ReadRecord(SwapIStream&, SpellingStyle&) { return false; }  // not stored

bool WriteRecord(SwapOStream& out, const CharacterStyle& s) { return s.Write(out); }
bool WriteRecord(SwapOStream& out, const ParagraphStyle& s) { return s.Write(out, false); }
bool WriteRecord(SwapOStream&, const SpellingStyle&) { return false; }  // not stored

uint32_t RecordLength(const CharacterStyle& s) { return s.FullSizeInBytes(); }
uint32_t RecordLength(const SpellingStyle&) { return 0; }
uint32_t RecordLength(const ParagraphStyle& s) {
  const uint32_t tabs = s.WritesTabs(false) ? static_cast<uint32_t>(std::min<size_t>(s.mTabs.size(), 255)) : 0;
  return 36 + 9 * tabs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookup

template <class S>
uint32_t StyleBuffer<S>::FindRun(uint32_t pos) const {
  auto it = std::upper_bound(mRuns.begin(), mRuns.end(), pos,
                             [](uint32_t p, const StyleRun& r) { return p < r.mStart; });
  const auto idx = static_cast<uint32_t>(it - mRuns.begin());
  return idx == 0 ? 0 : idx - 1;
}

template <class S>
uint32_t StyleBuffer<S>::FindValidRun(uint32_t pos) const {
  if (mRuns.empty()) return kNotFound;
  uint32_t i = FindRun(pos);
  if (i > 0 && !HasStyle(i)) --i;
  return HasStyle(i) ? i : kNotFound;
}

template <class S>
uint32_t StyleBuffer<S>::GetNextRunStart(uint32_t pos) const {
  if (mRuns.empty()) return kNotFound;
  const uint32_t i = FindRun(pos);
  return i + 1 < Size() ? mRuns[i + 1].mStart : kNotFound;
}

template <class S>
uint32_t StyleBuffer<S>::RunCount() const {
  if (mRuns.empty()) return 1;
  for (uint32_t i = Size(); i > 0; --i)
    if (HasStyle(i - 1)) return i;
  return 0;
}

template <class S>
S StyleBuffer<S>::Get(uint32_t pos) const {
  const uint32_t i = FindValidRun(pos);
  S out(i == kNotFound ? mDefault : StyleOf(i));
  out.mUseCount = 0;
  return out;
}

template <class S>
const S& StyleBuffer<S>::GetInsertionStyle(uint32_t pos, bool atParagraphStart) const {
  if (mRuns.empty()) return mDefault;
  const uint32_t c = FindValidRun(pos);
  if (c == kNotFound) return mDefault;
  if (c == 0 || pos != mRuns[c].mStart) return StyleOf(c);
  if (atParagraphStart && mRuns[c - 1].mStart != pos) return StyleOf(c);
  if (c + 1 < Size() && mRuns[c + 1].mStart == pos) return StyleOf(c);
  return HasStyle(c - 1) ? StyleOf(c - 1) : StyleOf(c);
}

template <class S>
bool StyleBuffer<S>::GetCommon(S& out, uint32_t pos, uint32_t count, bool atParagraphStart) const {
  if (mRuns.empty()) {
    out = mDefault;
    SetFullMask(out);
    return true;
  }
  if (count == 0) {
    out = GetInsertionStyle(pos, atParagraphStart);
    SetFullMask(out);
    return true;
  }
  uint32_t i = FindRun(pos);
  if (!HasStyle(i)) {
    out = mDefault;
    SetFullMask(out);
    return true;
  }
  out = StyleOf(i);
  SetFullMask(out);
  const uint64_t end = static_cast<uint64_t>(pos) + count;
  if (i + 1 >= Size() || mRuns[i + 1].mStart >= end) return true;
  for (uint32_t k = i + 1; k < Size(); ++k) {
    if (!HasStyle(k)) return false;
    StripDifferences(out, StyleOf(k));
    if (k + 1 >= Size() || mRuns[k + 1].mStart >= end) return false;
  }
  return false;
}

template <class S>
bool StyleBuffer<S>::HasEmptyRun(uint32_t pos) const {
  if (mRuns.empty()) return false;
  const uint32_t i = FindRun(pos);
  return i > 0 && mRuns[i - 1].mStart == pos && mRuns[i].mStart == pos;
}

// ---------------------------------------------------------------------------
// Primitives

template <class S>
uint32_t StyleBuffer<S>::AddStyleRef(const S& s) {
  for (uint32_t k = 0; k < mStyles.size(); ++k) {
    if (mStyles[k]->ConcreteEquality(s)) {
      ++mStyles[k]->mUseCount;
      return k;
    }
  }
  auto copy = std::make_unique<S>(s);
  copy->mUseCount = 1;
  mStyles.push_back(std::move(copy));
  return static_cast<uint32_t>(mStyles.size() - 1);
}

template <class S>
void StyleBuffer<S>::RemoveStyleRef(uint32_t index) {
  if (index == kNoStyleIndex || index >= mStyles.size()) return;
  if (mStyles[index]->mUseCount >= 2) {
    --mStyles[index]->mUseCount;
    return;
  }
  mStyles.erase(mStyles.begin() + index);
  for (StyleRun& r : mRuns)
    if (r.mStyleIndex != kNoStyleIndex && r.mStyleIndex > index) --r.mStyleIndex;
}

template <class S>
uint32_t StyleBuffer<S>::RemoveRunAt(uint32_t i) {
  if (i >= Size()) return 0;
  const bool wasLast = i + 1 == Size();
  RemoveStyleRef(mRuns[i].mStyleIndex);
  mRuns.erase(mRuns.begin() + i);
  if (i == 0 || wasLast) return 1;
  if (mRuns[i - 1].mStyleIndex == mRuns[i].mStyleIndex) {
    RemoveStyleRef(mRuns[i].mStyleIndex);
    mRuns.erase(mRuns.begin() + i);
    return 2;
  }
  return 1;
}

template <class S>
void StyleBuffer<S>::SplitRun(uint32_t i, uint32_t pos) {
  if (!HasStyle(i)) {
    mRuns[i].mStart = pos;
    return;
  }
  ++mStyles[mRuns[i].mStyleIndex]->mUseCount;
  InsertRunAt(i, mRuns[i]);
  mRuns[i + 1].mStart = pos;
}

template <class S>
bool StyleBuffer<S>::CombineWithPrevious(uint32_t i) {
  if (i == 0 || i >= Size()) return false;
  if (mRuns[i - 1].mStyleIndex != mRuns[i].mStyleIndex) return false;
  if (mRuns[i - 1].mStart == mRuns[i].mStart) return false;
  RemoveRunAt(i);
  return true;
}

template <class S>
bool StyleBuffer<S>::CombineWithNext(uint32_t i) {
  if (i + 1 >= Size()) return false;
  if (mRuns[i].mStyleIndex != mRuns[i + 1].mStyleIndex) return false;
  if (mRuns[i].mStart == mRuns[i + 1].mStart) return false;
  RemoveRunAt(i + 1);
  return true;
}

template <class S>
uint32_t StyleBuffer<S>::ReplaceRun(uint32_t i, const S& style, bool mergePrevious) {
  if (i > 0 && mergePrevious && RunEquals(i - 1, style)) return RemoveRunAt(i);
  if (RunEquals(i, style)) return 0;
  const S s(style);  // `style` may live in the table entry released below
  RemoveStyleRef(mRuns[i].mStyleIndex);
  mRuns[i].mStyleIndex = AddStyleRef(s);
  return 0;
}

template <class S>
uint32_t StyleBuffer<S>::AddRun(S s, uint32_t pos, const S& defaultStyle, bool mergeNext) {
  s.MergeDefault(defaultStyle);
  OrMask(s, defaultStyle);
  if (mRuns.empty()) {
    if (pos == 0) {
      mRuns.push_back({0, AddStyleRef(s)});
      return 0;
    }
    S d(mDefault);
    AddRun(d, 0, mDefault, true);
  }
  const uint32_t i = FindRun(pos);
  const uint32_t c = mRuns[i].mStart;
  if (pos == c) {
    ReplaceRun(i, s, true);
    return i;
  }
  if (pos > c) {
    if (RunEquals(i, s)) return i;
    if (mergeNext && i + 1 < Size() && RunEquals(i + 1, s)) {
      mRuns[i + 1].mStart = pos;
      return i;
    }
    InsertRunAt(i + 1, {pos, AddStyleRef(s)});
    return i + 1;
  }
  if (RunEquals(0, s)) {
    mRuns[0].mStart = pos;
  } else {
    InsertRunAt(0, {pos, AddStyleRef(s)});
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Range operations

template <class S>
void StyleBuffer<S>::AdjustRuns(uint32_t pos, int32_t delta, bool combine) {
  if (mRuns.empty()) return;
  const uint32_t i = FindRun(pos);
  const uint32_t first = (i > 0 && mRuns[i].mStart == pos) ? i : i + 1;
  if (delta != 0) {
    for (uint32_t k = first; k < Size(); ++k) mRuns[k].mStart += static_cast<uint32_t>(delta);
  }
  if (combine) CombineWithPrevious(first);
}

template <class S>
void StyleBuffer<S>::InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t count,
                                const S& inherit, bool mergeNext) {
  if (&src == this) return;
  if (src.mRuns.empty()) {
    AdjustRuns(pos, static_cast<int32_t>(count), true);
    return;
  }
  if (mRuns.empty()) AddRun(S(mDefault), 0, inherit, true);
  SplitRun(FindRun(pos), pos);
  AdjustRuns(pos, static_cast<int32_t>(count), false);
  uint32_t f = 0;
  for (uint32_t k = 0; k < src.Size(); ++k) {
    if (!src.HasStyle(k)) continue;
    f = AddRun(S(src.StyleOf(k)), pos + src.mRuns[k].mStart, inherit, mergeNext);
  }
  if (f < Size() && HasStyle(f)) CombineWithNext(f);
}

template <class S>
void StyleBuffer<S>::InsertRuns(const StyleBuffer& src, uint32_t pos, uint32_t srcStart,
                                uint32_t srcEnd, const S& inherit) {
  if (&src == this || src.mRuns.empty()) return;
  if (mRuns.empty()) AddRun(S(mDefault), 0, inherit, true);
  SplitRun(FindRun(pos), pos);
  AdjustRuns(pos, static_cast<int32_t>(srcEnd - srcStart), false);
  uint32_t f = 0;
  const uint32_t limit = src.RunCount();
  for (uint32_t k = src.FindRun(srcStart); k < limit && src.mRuns[k].mStart < srcEnd; ++k) {
    if (!src.HasStyle(k)) continue;
    const uint32_t start = src.mRuns[k].mStart;
    f = AddRun(S(src.StyleOf(k)), start < srcStart ? pos : pos + start - srcStart, inherit, true);
  }
  if (f + 1 < Size() && HasStyle(f + 1)) CombineWithPrevious(f + 1);
}

template <class S>
void StyleBuffer<S>::RemoveRuns(uint32_t pos, uint32_t count, bool keepInsertionRun) {
  if (count == 0 || mRuns.empty()) return;
  const uint32_t f = FindRun(pos);
  uint32_t first = f + 1;
  bool endsAtPos = false;
  if (keepInsertionRun) {
    endsAtPos = mRuns.back().mStart == pos;
    if (mRuns[f].mStart == pos) SplitRun(f, pos);
  } else if (mRuns[f].mStart == pos) {
    first = f;
  }
  const uint32_t e = pos + count;
  const uint32_t h = FindRun(e);
  if (h >= first && mRuns[h].mStart < e && (h + 1 == Size() || mRuns[h + 1].mStart > e))
    mRuns[h].mStart = e;
  while (first < Size() && mRuns[first].mStart < e) RemoveRunAt(first);
  for (uint32_t k = first; k < Size(); ++k) mRuns[k].mStart -= count;
  if (keepInsertionRun && endsAtPos && Size() >= 2) {
    const uint32_t l = Size() - 1;
    if (mRuns[l].mStart == pos && mRuns[l - 1].mStart != pos) {
      if (HasStyle(l))
        SplitRun(l, pos);
      else
        SplitRun(l - 1, pos);
    }
  }
}

template <class S>
void StyleBuffer<S>::RemoveEmptyRun(uint32_t pos) {
  if (Size() < 2) return;
  const uint32_t i = FindRun(pos);
  if (i > 0 && mRuns[i - 1].mStart == pos && mRuns[i].mStart == pos) RemoveRunAt(i - 1);
}

template <class S>
void StyleBuffer<S>::TruncateRuns(uint32_t length, bool dropLast) {
  if (mRuns.empty()) return;
  if (Size() > 1) {
    for (uint32_t k = Size() - 1; k >= 1; --k) {
      if (mRuns[k].mStart > length) {
        RemoveRunAt(k);
        if (k > Size()) k = Size();  // a merge may have removed more
        continue;
      }
      if (mRuns[k].mStart == length) {
        if (dropLast) {
          RemoveStyleRef(mRuns[k].mStyleIndex);
          mRuns[k].mStyleIndex = kNoStyleIndex;
        } else if (HasStyle(Size() - 1)) {
          mRuns.push_back({length, kNoStyleIndex});
        }
      }
      break;
    }
  }
  if (Size() == 1 && !HasStyle(0)) mRuns.clear();
}

template <class S>
void StyleBuffer<S>::Apply(const S& style, uint32_t pos, uint32_t count, const S* base,
                           ApplyOption option, bool atParagraphStart) {
  if (mRuns.empty()) AddRun(S(mDefault), 0, mDefault, true);
  uint32_t i = FindRun(pos);
  auto applied = [&](uint32_t k) {
    S copy(StyleOf(k));
    copy.Apply(style, base, option);
    return copy;
  };
  if (count == 0 && i > 0 && mRuns[i - 1].mStart == pos && mRuns[i].mStart == pos) {
    ReplaceRun(i - 1, applied(i - 1), true);
    return;
  }
  const bool inside = i < Size() && HasStyle(i) && mRuns[i].mStart < pos;
  int64_t end;
  if (count > 0) {
    const uint32_t stop = pos + count;
    uint32_t e = FindRun(stop);
    if (mRuns[e].mStart == stop) {
      end = static_cast<int64_t>(e) - 1;
    } else {
      SplitRun(e, stop);
      end = e;
    }
  } else {
    const uint32_t j = (i == 0 || inside || atParagraphStart) ? i : i - 1;
    SplitRun(j, pos);
    end = i;
  }
  if (inside) {
    SplitRun(i, pos);
    ++i;
    ++end;
  }
  const bool mergePrevious = count > 0 || !atParagraphStart;
  while (static_cast<int64_t>(i) <= end && i < Size() && HasStyle(i)) {
    const uint32_t removed = ReplaceRun(i, applied(i), mergePrevious);
    if (removed == 0) {
      ++i;
    } else {
      end = std::max<int64_t>(0, end - removed);
    }
  }
  if (end >= 0) CombineWithNext(static_cast<uint32_t>(end));
}

// ---------------------------------------------------------------------------
// Whole buffer

template <class S>
StyleBuffer<S>::StyleBuffer(const StyleBuffer& src, uint32_t start, uint32_t end)
    : mDefault(src.mDefault) {
  Set(src, start, end);
}

template <class S>
void StyleBuffer<S>::Set(const StyleBuffer& src) {
  if (&src == this) return;
  Clear();
  for (const auto& s : src.mStyles) {
    auto copy = std::make_unique<S>(*s);
    copy->mUseCount = s->mUseCount;
    copy->MergeDefault(mDefault);
    mStyles.push_back(std::move(copy));
  }
  mRuns = src.mRuns;
}

template <class S>
void StyleBuffer<S>::Set(const StyleBuffer& src, uint32_t start, uint32_t end) {
  if (&src == this) return;
  Clear();
  if (src.mRuns.empty()) return;
  const uint32_t limit = src.RunCount();
  for (uint32_t k = src.FindRun(start); k < limit && src.mRuns[k].mStart < end; ++k) {
    if (!src.HasStyle(k)) continue;
    const uint32_t s = src.mRuns[k].mStart;
    AddRun(S(src.StyleOf(k)), s < start ? 0 : s - start, mDefault, true);
  }
}

template <class S>
void StyleBuffer<S>::SetDefault(const S& s) {
  if (mDefault == s) return;
  mDefault = s;
  ClearMask(mDefault);
  for (auto& style : mStyles) style->MergeDefault(mDefault);
}

template <class S>
void StyleBuffer<S>::DefactorRuns() {
  if (mRuns.empty()) AddRun(S(mDefault), 0, mDefault, true);
  for (auto& style : mStyles) SetFullMask(*style);
}

template <class S>
void StyleBuffer<S>::StripDefault() {
  for (auto& style : mStyles) Strip(*style, mDefault);
  if (Size() == 1 && HasStyle(0) && MaskIsEmpty(StyleOf(0))) Clear();
}

template <class S>
void StyleBuffer<S>::CleanseForLayoutPaste() {
  if constexpr (std::is_same_v<S, ParagraphStyle>) {
    auto cleanse = [](ParagraphStyle& p) {
      p.mLeftMargin = 0;
      p.mFirstLineIndent = 0;
      p.mRightMargin = 0;
      p.mMask &= static_cast<uint16_t>(~(ParagraphStyle::kMaskLeftMargin |
                                         ParagraphStyle::kMaskFirstLineIndent |
                                         ParagraphStyle::kMaskRightMargin));
    };
    cleanse(mDefault);
    for (auto& style : mStyles) cleanse(*style);
  }
}

template <class S>
void StyleBuffer<S>::Clear() {
  mStyles.clear();
  mRuns.clear();
}

// ---------------------------------------------------------------------------
// Stored form

template <class S>
bool StyleBuffer<S>::ReadFromStream(SwapIStream& stream) {
  if constexpr (std::is_same_v<S, SpellingStyle>) {
    Clear();
    return false;  // spelling marks are not stored
  }
  std::istream& s = stream.GetIStream();
  uint32_t runCount = 0;
  stream.Get(runCount);
  Clear();
  if (!s || runCount == 0) return true;
  auto fail = [this] {
    Clear();
    return false;
  };
  // Nothing is reserved from the counts: a damaged count must not allocate;
  // the stream running dry ends the loop instead.
  for (uint32_t k = 0; k < runCount; ++k) {
    if (!s) return fail();
    StyleRun run{0, 0};
    stream.Get(run.mStart);
    stream.Get(run.mStyleIndex);
    if (!s) return fail();
    if (run.mStyleIndex == kNoStyleIndex) continue;
    // Runs out of order would break every bisection over the list.
    if (!mRuns.empty() && run.mStart < mRuns.back().mStart) return fail();
    mRuns.push_back(run);
  }
  uint32_t styleCount = 0;
  stream.Get(styleCount);
  if (!s) return fail();
  for (uint32_t k = 0; k < styleCount; ++k) {
    auto style = std::make_unique<S>();
    uint32_t useCount = 0;
    stream.Get(useCount);
    if (!s || !ReadRecord(stream, *style)) return fail();
    mStyles.push_back(std::move(style));
  }
  // Every run must name a style of the table read with it.  The use counts
  // are taken from the runs, not from the block: a damaged count would let
  // a style be deleted while runs still name it.
  for (auto& style : mStyles) style->mUseCount = 0;
  for (const StyleRun& run : mRuns) {
    if (run.mStyleIndex >= mStyles.size()) return fail();
    ++mStyles[run.mStyleIndex]->mUseCount;
  }
  return true;
}

template <class S>
bool StyleBuffer<S>::WriteToStream(SwapOStream& stream, bool stripDefault) const {
  if constexpr (std::is_same_v<S, SpellingStyle>) return false;  // spelling marks are not stored
  if (mRuns.empty() || mStyles.empty()) return true;
  stream.Put(RunCount());
  for (const StyleRun& run : mRuns) {
    if (run.mStyleIndex == kNoStyleIndex) break;
    stream.Put(run.mStart);
    stream.Put(run.mStyleIndex);
  }
  stream.Put(static_cast<uint32_t>(mStyles.size()));
  bool ok = static_cast<bool>(stream.GetOStream());
  for (const auto& style : mStyles) {
    stream.Put(style->mUseCount);
    if (stripDefault) {
      S copy(*style);
      Strip(copy, mDefault);
      ok = WriteRecord(stream, copy);
    } else {
      ok = WriteRecord(stream, *style);
    }
    if (!ok) break;
  }
  return ok;
}

template <class S>
uint32_t StyleBuffer<S>::GetWriteSizeInBytes() const {
  if (mRuns.empty()) return 0;
  uint32_t size = 8 + 8 * RunCount();
  for (const auto& style : mStyles) size += 8 + RecordLength(*style);
  return size;
}

template class StyleBuffer<CharacterStyle>;
template class StyleBuffer<ParagraphStyle>;
template class StyleBuffer<SpellingStyle>;

}  // namespace Velmar
