// The name list, custom list and digest index of a catalog.
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"

#include <cstring>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/Support/Locale/LanguageInternational.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// A member key stored as an entry value: at most 8 value bytes, well
// formed; anything else reads as no key.
bool DBOrderingReadMemberKey(HBPosition& list, const HBAbstractKey& entry, HBAbstractKey& out) {
  out.Clear();
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  if (list.Get(entry, bytes + 1, size, 255) != HBPosition::kDataEntry) return false;
  if (size == 0 || size > 8) return false;
  bytes[0] = uint8_t(size);
  if (!HBAbstractKey::IsValid(bytes)) return false;
  out = HBAbstractKey::FromBytes(bytes);
  return true;
}

// The position of a custom-list entry key: one 4-byte sub-key.
bool DBOrderingPosition(const HBAbstractKey& k, uint32_t& v) {
  const uint8_t* b = k.GetBytes();
  if (b[0] != 5 || b[1] != 4) return false;
  v = (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
  return true;
}

}  // namespace

DBMemberOrdering::DBMemberOrdering(DBCatalog* catalog) : mCatalog(catalog) {
  if (mCatalog) mCatalog->AddMemberOrdering(this);
}

bool DBMemberOrdering::PositionList(HBPosition& position) const {
  return mCatalog && mCatalog->GetDataPos(position, GetOrderedListKey(), true);
}

void DBMemberOrdering::ReleaseList(HBPosition& position) const {
  position.Disassociate();
  mCatalog->Release();
}

bool DBMemberOrdering::FindOrderedKey(const HBAbstractKey& memberKey,
                                      HBAbstractKey& entryKey) const {
  HBPosition list;
  if (!PositionList(list)) return false;
  list.GetBegin();
  HBKey<255> k;
  HBKey<16> value;
  bool found = false;
  while (list.GetNext(k) != HBPosition::kNoEntry) {
    if (DBOrderingReadMemberKey(list, k, value) && value == memberKey) {
      entryKey = k;
      found = true;
      break;
    }
  }
  ReleaseList(list);
  return found;
}

bool DBMemberOrdering::HasEntryFor(const HBAbstractKey& entryKey,
                                   const HBAbstractKey& memberKey) const {
  HBPosition list;
  if (!PositionList(list)) return false;
  HBKey<16> value;
  const bool found = DBOrderingReadMemberKey(list, entryKey, value) && value == memberKey;
  ReleaseList(list);
  return found;
}

// ===== name list =====

M_DBNameList::M_DBNameList(DBCatalog* catalog) : DBMemberOrdering(catalog) {}

const HBAbstractKey& M_DBNameList::GetOrderedListKey() const { return KNameList; }

void M_DBNameList::MakeNameKey(const unistring& name, HBAbstractKey& out) {
  out.Clear();
  if (name.empty()) return;
  out.SetTextKeyValue(name, Locale::kType_Catalog, 210);
}

bool M_DBNameList::Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) {
  HBKey<255> nameKey;
  const unistring name = deleting ? unistring() : member.GetName();
  if (!deleting) MakeNameKey(name, nameKey);
  const HBAbstractKey& memberKey = member.GetKey();
  HBKey<255> joined(nameKey);
  if (joined.IsEmpty())
    joined = memberKey;
  else
    joined.ConjoinData(memberKey.GetBytes() + 1);
  HBKey<255> present;
  bool has = false;
  // The walk over the whole list is the last resort: an unrenamed member
  // sits under its own name key, and a member never committed has no entry
  // (outside recovery, which rebuilds from damaged lists).
  if (!deleting && !nameKey.IsEmpty() && HasEntryFor(nameKey, memberKey)) {
    present = nameKey;
    has = true;
  } else if (!deleting && !nameKey.IsEmpty() && HasEntryFor(joined, memberKey)) {
    present = joined;
    has = true;
  } else if (!(member.IsNew() && !deleting && recover == nullptr)) {
    has = FindOrderedKey(memberKey, present);
  }
  HBPosition list;
  if (!PositionList(list)) return false;
  bool changed = false;
  if (has) {
    if (!deleting && (present == nameKey || present == joined)) {
      ReleaseList(list);
      return false;
    }
    list.Delete(present);
    changed = true;
    if (deleting) {
      ReleaseList(list);
      return true;
    }
  } else if (deleting) {
    ReleaseList(list);
    return false;
  }
  if (list.Get(nameKey) == HBPosition::kNoEntry) {
    list.Put(nameKey, memberKey);
  } else {
    if (recover && (mCatalog->GetConstructionFlags() & DBCatalog::kLogDuplicateNames))
      recover->Log(62, 0, name);
    list.Put(joined, memberKey);
  }
  changed = true;
  ReleaseList(list);
  return changed;
}

bool M_DBNameList::GetKeyByName(const unistring& name, HBAbstractKey& memberKey,
                                bool noAccessCheck, bool noFolders) const {
  memberKey.Clear();
  HBPosition list;
  if (!PositionList(list)) return false;
  HBKey<255> nameKey;
  MakeNameKey(name, nameKey);
  HBKey<16> candidate;
  bool found = false;
  if (!nameKey.IsEmpty() && DBOrderingReadMemberKey(list, nameKey, candidate))
    found = !noFolders || (mCatalog->GetFolderState(candidate) & 1) == 0;
  // Members whose names collate alike follow the plain entry, each under
  // the name key with its own member key joined on.
  HBKey<255> entry(nameKey);
  for (;;) {
    if (!found) {
      HBKey<255> next(entry);
      if (list.GetNext(next) == HBPosition::kNoEntry ||
          !DBOrderingReadMemberKey(list, next, candidate)) {
        found = false;
        break;
      }
      entry = next;
      if (next.GetLength() <= nameKey.GetLength()) break;
      HBKey<255> joined(nameKey);
      joined.ConjoinData(candidate.GetBytes() + 1);
      const bool hack = Catalog_International::Version12v2HackKeyCompare(
          nameKey.GetBytes(), next.GetBytes(), candidate.GetBytes());
      if (noFolders && next == joined)
        found = (mCatalog->GetFolderState(candidate) & 1) == 0 || hack;
      else
        found = next == joined || hack;
      if (!found) break;
    }
    if (!found || noAccessCheck || mCatalog->HasAccessToMember(candidate)) break;
    found = false;
  }
  ReleaseList(list);
  if (found) memberKey = candidate;
  return found;
}

bool M_DBNameList::IsNameUnique(const unistring& name, const HBAbstractKey& memberKey) const {
  HBKey<16> found;
  if (GetKeyByName(name, found, true, false)) return found == memberKey;
  return true;
}

// ===== custom list =====

M_DBCustomList::M_DBCustomList(DBCatalog* catalog) : DBMemberOrdering(catalog) {}

const HBAbstractKey& M_DBCustomList::GetOrderedListKey() const { return KCustomList; }

bool M_DBCustomList::Update(const DBCatalogMember& member, bool deleting, RecoverInfo*) {
  HBKey<255> entry;
  // A member never committed has no position yet: no walk for it.
  const bool has = !(member.IsNew() && !deleting) && FindOrderedKey(member.GetKey(), entry);
  if (has && !deleting) return false;
  if (!has && deleting) return false;
  HBPosition list;
  if (!PositionList(list)) return false;
  if (has) {
    list.Delete(entry);
    uint32_t at = 0;
    if (DBOrderingPosition(entry, at)) {
      for (uint32_t p = at + 1;; ++p) {
        HBInt32Key from(p), to(p - 1);
        HBKey<16> value;
        if (!DBOrderingReadMemberKey(list, from, value)) break;
        list.Put(to, value);
        list.Delete(from);
      }
    }
    ReleaseList(list);
    return true;
  }
  uint32_t last = 0;
  list.GetEnd();
  HBKey<255> k;
  if (list.GetPrev(k) != HBPosition::kNoEntry) DBOrderingPosition(k, last);
  const uint32_t position = last + 1;
  list.Put(HBInt32Key(position), member.GetKey());
  ReleaseList(list);
  if (member.IsNew() && mInsertionOffset < 0) ShiftItemPosition(position, mInsertionOffset);
  return true;
}

void M_DBCustomList::ShiftItemPosition(uint32_t position, int32_t delta) {
  if (delta == 0 || position == 0) return;
  HBPosition list;
  if (!PositionList(list)) return;
  HBKey<16> moved;
  if (!DBOrderingReadMemberKey(list, HBInt32Key(position), moved)) {
    ReleaseList(list);
    return;
  }
  uint32_t freed = position;
  const uint32_t steps = delta < 0 ? uint32_t(-(int64_t)delta) : uint32_t(delta);
  for (uint32_t i = 0; i < steps; ++i) {
    if (delta < 0 && freed == 1) break;
    const uint32_t next = delta > 0 ? freed + 1 : freed - 1;
    HBKey<16> value;
    if (!DBOrderingReadMemberKey(list, HBInt32Key(next), value)) break;
    list.Put(HBInt32Key(freed), value);
    freed = next;
  }
  list.Put(HBInt32Key(freed), moved);
  ReleaseList(list);
  mCatalog->MarkModified();
}

void M_DBCustomList::ShiftItemPosition(DBMemberIterator& iterator, uint32_t index,
                                       int32_t delta) {
  uint32_t from = index;
  int64_t to = int64_t(index) + delta;
  if (iterator.ChecksAccess() || iterator.HasFilters()) {
    from = iterator.GetTrueIndexFromIndex(index);
    to = iterator.GetTrueIndexFromIndex(to < 0 ? 0 : uint32_t(to));
  }
  ShiftItemPosition(from, int32_t(to - int64_t(from)));
}

void M_DBCustomList::RebuildOrdering(DBMemberIterator& iterator, bool reverse) {
  HBPosition list;
  if (!PositionList(list)) return;
  list.DeleteBelow();
  const bool checked = iterator.SetAccessCheck(false);
  iterator.RemoveFilters();
  iterator.Reset(reverse ? 1 : 0);
  uint32_t position = 0;
  while (reverse ? iterator.Prev(1) : iterator.Next(1))
    list.Put(HBInt32Key(++position), iterator.GetCurrentKey());
  iterator.SetAccessCheck(checked);
  ReleaseList(list);
  mCatalog->MarkModified();
}

// ===== digest index =====

M_DBCrcIndex::M_DBCrcIndex(DBCatalog* catalog) : DBMemberOrdering(catalog) {}

const HBAbstractKey& M_DBCrcIndex::GetOrderedListKey() const { return KGlobal; }

bool M_DBCrcIndex::Update(const DBCatalogMember& member, bool deleting, RecoverInfo*) {
  HBPosition list;
  if (!PositionList(list)) return false;
  bool changed = false;
  if (!member.IsNew()) {
    list.GetBegin();
    HBKey<255> digest;
    bool done = false;
    while (!done && list.GetNext(digest) != HBPosition::kNoEntry) {
      HBPosition node;
      if (!node.GetAnchor(list, digest)) continue;
      node.GetBegin();
      HBKey<255> k;
      while (node.GetNext(k) != HBPosition::kNoEntry) {
        if (k != member.GetKey()) continue;
        node.Delete(k);
        node.GetBegin();
        HBKey<255> any;
        if (node.GetNext(any) == HBPosition::kNoEntry) list.Delete(digest);
        changed = true;
        done = true;
        break;
      }
    }
  }
  if (!deleting) {
    uint8_t bytes[17];
    uint32_t size = 0;
    if (member.GetMemberData(KCount, bytes, size, sizeof bytes) && size == 16) {
      HBKey<255> k;
      k.Set(bytes, 16);
      k.Append(member.GetKey());
      list.Put(k, nullptr, 0);
      changed = true;
    }
  }
  ReleaseList(list);
  return changed;
}

bool M_DBCrcIndex::GetFirstKeyByCRC(const CRC& digest, HBAbstractKey& memberKey) const {
  memberKey.Clear();
  HBPosition list;
  if (!PositionList(list)) return false;
  HBKey<32> k;
  k.Set(digest.mBytes, 16);
  HBPosition node;
  bool found = false;
  if (node.GetAnchor(list, k)) {
    node.GetBegin();
    HBKey<255> first;
    if (node.GetNext(first) != HBPosition::kNoEntry && first.GetLength() <= 8) {
      memberKey = first;
      found = true;
    }
  }
  ReleaseList(list);
  return found;
}

}  // namespace Velmar
