// Walking a catalog's lists with access checks and filters; name filters,
// type filters and unique names.
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"

namespace Velmar {

namespace {

bool DBMemberIteratorValue(HBPosition& position, const HBAbstractKey& entry,
                           HBAbstractKey& memberKey) {
  memberKey.Clear();
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  if (position.Get(entry, bytes + 1, size, 255) != HBPosition::kDataEntry) return false;
  if (size == 0 || size > 8) return false;
  bytes[0] = uint8_t(size);
  if (!HBAbstractKey::IsValid(bytes)) return false;
  memberKey = HBAbstractKey::FromBytes(bytes);
  return true;
}

}  // namespace

DBMemberIterator::DBMemberIterator(DBCatalogMember* member, const HBAbstractKey& listKey)
    : mCatalog(member ? member->GetCatalog() : nullptr),
      mMember(member),
      mListKey(listKey),
      mAllAccessible(mCatalog == nullptr || !mCatalog->HasAccessControl()) {}

DBMemberIterator::~DBMemberIterator() {
  RemoveFilters();
  delete mMember;
}

bool DBMemberIterator::SetAccessCheck(bool check) {
  const bool was = !mAllAccessible;
  mAllAccessible = !check;
  return was;
}

void DBMemberIterator::RemoveFilters() {
  for (DBMemberFilter* f : mFilters) delete f;
  mFilters.clear();
}

bool DBMemberIterator::MemberSatisfiesFilters(const HBAbstractKey& memberKey) const {
  for (const DBMemberFilter* f : mFilters)
    if (!f->MemberSatisfiesFilter(memberKey)) return false;
  return true;
}

bool DBMemberIterator::IsVisible(const HBAbstractKey& memberKey) const {
  if (!mAllAccessible && !mCatalog->HasAccessToMember(memberKey)) return false;
  return MemberSatisfiesFilters(memberKey);
}

void DBMemberIterator::SetupIteratedListPos(HBPosition& position) const {
  position.Disassociate();
  if (mCatalog == nullptr) return;
  if (mListKey == KList && (mCatalog->GetConstructionFlags() & DBCatalog::kBundle)) {
    if (mCatalog->SetupNodePos(position, KItems)) mCatalog->Release();
  } else if (mCatalog->GetDataPos(position, mListKey, true)) {
    mCatalog->Release();
  }
}

HBPosition& DBMemberIterator::GetIteratedListPos() {
  const bool open = mCatalog && mCatalog->IsOpen();
  if (mListPosSet && open == mCatalogWasOpen && mListPos.IsValid(true)) return mListPos;
  mCatalogWasOpen = open;
  SetupIteratedListPos(mListPos);
  mListPosSet = true;
  mListPos.GetBegin();
  mIndex = 0;
  mValid = false;
  return mListPos;
}

bool DBMemberIterator::Step(HBPosition& position, HBAbstractKey& memberKey, bool forward) const {
  HBKey<255> k;
  const uint32_t kind = forward ? position.GetNext(k) : position.GetPrev(k);
  if (kind == HBPosition::kNoEntry) return false;
  memberKey = k;
  return true;
}

bool DBOrderedListIterator::Step(HBPosition& position, HBAbstractKey& memberKey,
                                 bool forward) const {
  HBKey<255> entry;
  const uint32_t kind = forward ? position.GetNext(entry) : position.GetPrev(entry);
  if (kind == HBPosition::kNoEntry) return false;
  // An entry whose value is not a member key is stepped over as one that
  // nobody may see.
  HBPosition probe(position);
  if (!DBMemberIteratorValue(probe, entry, memberKey)) memberKey.Clear();
  return true;
}

bool DBMemberIterator::GetNextKey(HBAbstractKey& out) {
  return Step(GetIteratedListPos(), out, true);
}

bool DBMemberIterator::GetPrevKey(HBAbstractKey& out) {
  return Step(GetIteratedListPos(), out, false);
}

bool DBOrderedListIterator::GetNextKey(HBAbstractKey& out) {
  return Step(GetIteratedListPos(), out, true);
}

bool DBOrderedListIterator::GetPrevKey(HBAbstractKey& out) {
  return Step(GetIteratedListPos(), out, false);
}

bool DBMemberIterator::FindKeyByIndex(HBPosition& position, uint32_t index,
                                      HBAbstractKey& out) const {
  out.Clear();
  if (index == 0) return false;
  position.GetBegin();
  HBKey<16> k;
  uint32_t seen = 0;
  while (Step(position, k, true)) {
    if (k.IsEmpty() || !IsVisible(k)) continue;
    if (++seen == index) {
      out = k;
      return true;
    }
  }
  return false;
}

bool DBMemberIterator::FindIndexByKey(HBPosition& position, const HBAbstractKey& key,
                                      uint32_t& index) const {
  index = 0;
  position.GetBegin();
  HBKey<16> k;
  uint32_t seen = 0;
  while (Step(position, k, true)) {
    const bool visible = !k.IsEmpty() && IsVisible(k);
    if (visible) ++seen;
    if (k == key) {
      index = visible ? seen : 0;
      return true;
    }
  }
  return false;
}

uint32_t DBMemberIterator::FindTrueIndexFromIndex(HBPosition& position, uint32_t index) const {
  if (mAllAccessible && mFilters.empty()) return index;
  position.GetBegin();
  HBKey<16> k;
  uint32_t seen = 0, all = 0;
  while (Step(position, k, true)) {
    ++all;
    if (!k.IsEmpty() && IsVisible(k) && ++seen == index) return all;
  }
  return all;
}

uint32_t DBMemberIterator::FindNumberAccessible() const {
  HBPosition position;
  SetupIteratedListPos(position);
  position.GetBegin();
  HBKey<16> k;
  uint32_t n = 0;
  while (Step(position, k, true))
    if (!k.IsEmpty() && mCatalog->HasAccessToMember(k) && MemberSatisfiesFilters(k)) ++n;
  return n;
}

void DBMemberIterator::Reset(IteratorPosition position) {
  HBPosition& list = GetIteratedListPos();
  if (position == 0) {
    list.GetBegin();
    mIndex = 0;
  } else {
    list.GetEnd();
    mIndex = int32_t(FindNumberAccessible() + 1);
  }
  mValid = false;
  mCurrentKey.Clear();
}

bool DBMemberIterator::Next(uint32_t n) {
  uint32_t counted = 0;
  HBKey<16> k;
  for (;;) {
    mValid = GetNextKey(k);
    if (!mValid) break;
    mCurrentKey = k;
    if (!k.IsEmpty() && IsVisible(k) && ++counted >= n) break;
  }
  if (mIndex != -1) mIndex = mValid ? mIndex + int32_t(n) : -1;
  return mValid;
}

bool DBMemberIterator::Prev(uint32_t n) {
  uint32_t counted = 0;
  HBKey<16> k;
  for (;;) {
    mValid = GetPrevKey(k);
    if (!mValid) break;
    mCurrentKey = k;
    if (!k.IsEmpty() && IsVisible(k) && ++counted >= n) break;
  }
  if (mIndex != -1) mIndex = mValid ? mIndex - int32_t(n) : -1;
  return mValid;
}

bool DBMemberIterator::Get(uint32_t index) {
  HBKey<16> k;
  mValid = FindKeyByIndex(GetIteratedListPos(), index, k);
  mCurrentKey = k;
  mIndex = mValid ? int32_t(index) : -1;
  return mValid;
}

bool DBMemberIterator::Get(const HBAbstractKey& memberKey) {
  uint32_t index = 0;
  mValid = FindIndexByKey(GetIteratedListPos(), memberKey, index);
  mCurrentKey = memberKey;
  mIndex = index == 0 ? -1 : int32_t(index);
  return mValid;
}

bool DBMemberIterator::GetFromCurrent(uint32_t index) {
  const bool open = mCatalog && mCatalog->IsOpen();
  if (mListPosSet && open == mCatalogWasOpen && mListPos.IsValid(true) && mIndex != -1) {
    const uint32_t c = uint32_t(mIndex);
    if (c < index) return Next(index - c);
    if (c > index && c - index < index) return Prev(c - index);
    if (c == index) return mValid;
  }
  return Get(index);
}

void DBMemberIterator::SetIteratorAt(const HBAbstractKey& memberKey) {
  mCurrentKey = memberKey;
  mValid = GetIteratedListPos().Get(memberKey) != HBPosition::kNoEntry;
  mIndex = -1;
}

DBCatalogMember* DBMemberIterator::GetCurrentMember() {
  if (mMember == nullptr) return nullptr;
  mMember->SetKey(mValid ? static_cast<const HBAbstractKey&>(mCurrentKey) : KNull);
  return mMember;
}

DBCatalogMember* DBMemberIterator::GetIndexedMember(uint32_t index) {
  HBKey<16> k;
  GetKeyByIndex(index, k);
  if (mMember) mMember->SetKey(k);
  return mMember;
}

bool DBMemberIterator::GetKeyByIndex(uint32_t index, HBAbstractKey& out) {
  HBPosition copy(GetIteratedListPos());
  return FindKeyByIndex(copy, index, out);
}

bool DBMemberIterator::GetIndexByKey(const HBAbstractKey& key, uint32_t& index) {
  HBPosition copy(GetIteratedListPos());
  return FindIndexByKey(copy, key, index);
}

uint32_t DBMemberIterator::GetTrueIndexFromIndex(uint32_t index) {
  HBPosition copy(GetIteratedListPos());
  return FindTrueIndexFromIndex(copy, index);
}

// ----- filters -----

DBNameFilter::DBNameFilter(DBCatalog* catalog, const unistring& text)
    : DBMemberFilter(catalog), mText(text) {
  mText.Lowercase(0);
}

void DBNameFilter::FilterByText(const unistring& text) {
  mText = text;
  mText.Lowercase(0);
}

unistring DBNameFilter::GetMemberName(const HBAbstractKey& memberKey) const {
  unistring name = mCatalog->GetMemberName(memberKey);
  if (!name.empty()) return name;
  DBCatalogMember* member = mCatalog->MakeMember(memberKey);
  if (member == nullptr) return name;
  name = member->GetName();
  delete member;
  return name;
}

bool DBNameFilter::MemberSatisfiesFilter(const HBAbstractKey& memberKey) const {
  if (mCatalog->GetFolderState(memberKey) & 0x3) return true;
  if (mText.empty()) return true;
  unistring name = GetMemberName(memberKey);
  name.Lowercase(0);
  return name.find(mText) != unistring::npos;
}

bool DBTypeFilter::MemberSatisfiesFilter(const HBAbstractKey& memberKey) const {
  const uint64_t s = mCatalog->GetFolderState(memberKey);
  switch (mType) {
    case 0:
      return (s & 0x3) == 0;
    case 1:
      return (s & 0x1) != 0;
    case 2:
      return (s & 0x2) == 0;
    default:
      return false;
  }
}

// ----- unique names -----

void DBUniqueName::RequestNewName(unistring& name) {
  name = DBResourceHook::GetResourceString(129, 105, 1);
}

void DBUniqueName::MakeName(unistring& name, bool useResourceSeparator, bool truncate) {
  const unistring separator =
      useResourceSeparator ? DBResourceHook::GetResourceString(129, 103, 1) : unistring(u" ");
  size_t baseLength = name.size();
  if (truncate && name.size() > mMaxLength) {
    name.resize(mMaxLength);
    baseLength = mMaxLength;
  }
  uint32_t attempt = 0;
  // Each round changes the name; a name that cannot become unique within
  // the possible numbers is replaced by RequestNewName's, so the loop ends.
  for (uint32_t round = 0; !IsUniqueName(name); ++round) {
    if (round > 100000) {
      RequestNewName(name);
      break;
    }
    const size_t at = separator.empty() ? unistring::npos : name.rfind(separator);
    bool placed = false;
    int64_t candidate = 0;
    if (at != unistring::npos) {
      const size_t after = at + separator.size();
      if (after == name.size()) {
        candidate = 2;
        placed = true;
      } else {
        int start = int(after);
        const int m = name.ExtractTrailingNumber(start);
        if (size_t(start) == after) {
          candidate = int64_t(m) + 1;
          placed = true;
        }
      }
      if (placed) {
        unistring digits;
        unistring::Internal<int64_t>::NumToString(digits, candidate);
        if (attempt == 99) {
          if (name.size() > mMaxLength / 2u) {
            name.resize(baseLength / 2);
            name += digits;
          }
          attempt = 0;
        } else {
          name.resize(after);
          name += digits;
        }
      }
    }
    if (!placed) {
      name += separator;
      if (!useResourceSeparator) name += u"2";
    }
    if (name.size() > mMaxLength) {
      if (truncate && baseLength > 0) {
        --baseLength;
        name.resize(baseLength);
      } else {
        RequestNewName(name);
      }
    }
    ++attempt;
  }
}

bool DBCatalogUniqueName::IsUniqueName(const unistring& name) {
  if (mList1 && !mList1->IsNameUnique(name, mIgnore1)) return false;
  if (mList2) return mList2->IsNameUnique(name, mIgnore2);
  return true;
}

void DBCatalogUniqueName::AppendNameWithIndex(unistring& name, uint32_t index) {
  if (index <= 1) return;
  unistring tail(u" ");
  unistring digits;
  unistring::Internal<uint32_t>::NumToString(digits, index);
  tail += digits;
  name.TruncatingAppend(tail, 97);
}

bool DBCatalogUniqueDisplayName::IsUniqueName(const unistring& name) {
  if (mUsed == nullptr) return true;
  mFound = mUsed->find(name);
  return mFound == mUsed->end();
}

}  // namespace Velmar
