// Recovery of damaged catalogs: what every catalog and every member has in
// common (the member area, the key list, the count, the serial counter,
// the checked-out flags, the orderings, modification counts, folder bits).
//
// Recovery never stops at bad data: a damaged entry is deleted or
// rewritten, logged (category 151) and counted, and the walk goes on.  A
// repair whose commit fails is logged with the commit's error and counted
// as a failure, never as repaired.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {

// Message numbers of the recovery log (category 151).
constexpr int32_t kRecoverCatalogBegins = 7;
constexpr int32_t kRecoverMember = 53;
constexpr int32_t kRecoverModCount = 101;
constexpr int32_t kRecoverModCountCode = 8478;
constexpr int32_t kRecoverInvalidKey = 82;
constexpr int32_t kRecoverInvalidKeyCode = 8468;
constexpr int32_t kRecoverCount = 86;
constexpr int32_t kRecoverOrdering = 96;
constexpr int32_t kRecoverMemberRepaired = 98;
constexpr int32_t kRecoverMemberRepairedCode = 8476;
constexpr int32_t kRecoverFolders = 149;
constexpr int32_t kRecoverFoldersCode = 8496;

unistring DBCatalogRecoverNumber(uint64_t v) {
  unistring out;
  unistring::Internal<uint64_t>::NumToString(out, v);
  return out;
}

// A member key as the log shows it.
unistring DBCatalogRecoverKeyText(const HBAbstractKey& key) {
  if (key.IsValidSerialKey()) return DBCatalogRecoverNumber(key.GetSerialKeyValue());
  const uint8_t* b = key.GetBytes();
  if (b[0] == 5 && b[1] == 4)
    return DBCatalogRecoverNumber((uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) |
                                  (uint32_t(b[4]) << 8) | b[5]);
  if (b[0] == 3 && b[1] == 2) return DBCatalogRecoverNumber((uint32_t(b[2]) << 8) | b[3]);
  unistring text;
  key.InternalKeyToText(text);
  return text;
}

// Rewrites a modification count that is a node or not a serial key.
bool DBCatalogRecoverModCount(HBPosition& node) {
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  const uint32_t kind = node.Get(KModCount, bytes + 1, size, 255);
  bool bad = kind == HBPosition::kHierarchyEntry;
  if (kind == HBPosition::kDataEntry && size > 0) {
    bytes[0] = uint8_t(size);
    bad = size > 10 || !HBAbstractKey::IsValid(bytes) ||
          !HBAbstractKey::FromBytes(bytes).IsValidSerialKey();
  }
  if (!bad) return false;
  node.Delete(KModCount);
  HBKey<16> one;
  one.IncrementSerialKey(1);
  node.Put(KModCount, one);
  return true;
}

bool DBCatalogRecoverPosition(const HBAbstractKey& key, uint32_t& position) {
  const uint8_t* b = key.GetBytes();
  if (b[0] != 5 || b[1] != 4) return false;
  position = (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
  return true;
}

}  // namespace

// ===== catalogs =====

bool DBCatalog::Recover(Task& task, int32_t number, RecoverInfo& info) {
  unistring title;
  if (number != 0) title = DBResourceHook::GetResourceString(129, number, 1);
  return Recover(task, title, info);
}

bool DBCatalog::DoRecover(Task&, RecoverInfo& info) {
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return false;
  const bool rewritten = DBCatalogRecoverModCount(pos);
  if (rewritten) info.Log(kRecoverModCount, kRecoverModCountCode, unistring());
  pos.Disassociate();
  Release();
  if (rewritten) info.AddRepaired();
  return rewritten;
}

bool DBCatalog::Recover(Task& task, const unistring& title, RecoverInfo& info) {
  if (!title.empty()) task.Reset(0, 0, 0, &title);
  DBFile* file = mFileUser ? mFileUser->GetDBFile() : nullptr;
  HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
  if (file == nullptr || temp == nullptr) return false;
  HBPosition dbRoot(file), tempRoot(temp);
  HBKey<255> path;
  GetKeyPath(path);
  if (dbRoot.Get(path) == HBPosition::kNoEntry) return false;
  const unistring name = GetCatalogName();
  info.Log(kRecoverCatalogBegins, 0, name);
  bool repaired = false;
  tempRoot.CopyFrom(dbRoot, path, path, false);
  HBKey<255> modified(path);
  modified.Append(KModified);
  if (tempRoot.Get(modified) != HBPosition::kNoEntry && tempRoot.Delete(modified)) repaired = true;
  ClearCachedData();

  uint32_t found = 0;
  HBPosition items;
  const bool haveItems = SetupNodePos(items, KItems);
  HBPosition index;
  if (haveItems && SetupNodePos(index, KIndex)) {
    HBPosition list;
    if (!(mFlags & kBundle)) {
      index.Delete(KList);
      index.PutNode(KList);
      list.GetAnchor(index, KList);
      repaired = true;
    }
    // Every entry directly under KItems: a member when its key is a member
    // key, else deleted.
    std::vector<HBKey<255>> invalid;
    items.GetBegin();
    HBKey<255> k;
    uint32_t step = 0;
    while (items.GetNext(k) != HBPosition::kNoEntry && task.Continue(step++)) {
      if (k.GetLength() <= 8 && ValidateMemberKey(k)) {
        ++found;
        if (!(mFlags & kBundle)) list.PutNode(k);
      } else {
        invalid.push_back(k);
      }
    }
    for (const HBKey<255>& bad : invalid) {
      items.Delete(bad);
      info.Log(kRecoverInvalidKey, kRecoverInvalidKeyCode, unistring());
      repaired = true;
    }
    uint8_t b[8] = {};
    uint32_t size = 0;
    uint32_t stored = 0;
    if (index.Get(KCount, b, size, sizeof b) == HBPosition::kDataEntry && size == 4)
      stored = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if (stored != found) {
      info.Log(kRecoverCount, 0,
               std::vector<unistring>{DBCatalogRecoverNumber(stored),
                                      DBCatalogRecoverNumber(found), name});
      repaired = true;
    }
    const uint8_t count[4] = {uint8_t(found >> 24), uint8_t(found >> 16), uint8_t(found >> 8),
                              uint8_t(found)};
    index.Put(KCount, count, 4);

    HBKey<255> last(KBegin);
    items.GetEnd();
    HBKey<255> lastEntry;
    if (items.GetPrev(lastEntry) != HBPosition::kNoEntry) last = lastEntry;
    uint8_t ser[256] = {};
    size = 0;
    const uint32_t kind = index.Get(KSerNum, ser + 1, size, 32);
    bool serOk = false;
    HBKey<64> serKey;
    if (kind == HBPosition::kDataEntry && size > 0 && size <= 32) {
      ser[0] = uint8_t(size);
      if (HBAbstractKey::IsValid(ser)) {
        serKey = HBAbstractKey::FromBytes(ser);
        serOk = ValidateMemberKey(serKey) && !(serKey < last);
      }
    }
    if (!serOk) {
      if (found == 0) {
        if (index.Delete(KSerNum)) repaired = true;
      } else {
        index.Delete(KSerNum);
        index.Put(KSerNum, last);
        repaired = true;
      }
    }
    size = 0;
    if (index.Get(KCatalogFlags, b, size, sizeof b) != HBPosition::kNoEntry) {
      uint64_t flags = 0;
      if (size == 8)
        for (int i = 0; i < 8; ++i) flags = (flags << 8) | b[i];
      flags &= ~uint64_t(1);
      index.Delete(KCatalogFlags);
      if (flags != 0) {
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(flags >> (56 - 8 * i));
        index.Put(KCatalogFlags, b, 8);
      }
      repaired = true;
    }
    list.Disassociate();
    index.Disassociate();
    Release();
  }
  if (haveItems) {
    items.Disassociate();
    Release();
  }
  ClearCachedData();
  mCatalogFlagsLoaded = false;

  SetAccessMode(1);
  Open(true);
  HBPosition workItems;
  const bool haveWorkItems = SetupNodePos(workItems, KItems);
  for (DBMemberOrdering* ordering : mOrderings) {
    if (!task.Continue(0)) break;
    ordering->MixInRecover(task, workItems, info);
    repaired = true;
  }
  if (haveWorkItems) {
    workItems.Disassociate();
    Release();
  }
  if (DoRecover(task, info)) repaired = true;

  task.Reset(0, found, 0, nullptr);
  if (DBMemberIterator* it = MakeIterator(kKeyOrder)) {
    it->SetAccessCheck(false);
    int64_t i = 0;
    while (it->Next(1) && task.Continue(i++)) {
      std::unique_ptr<DBCatalogMember> member(MakeMember(it->GetCurrentKey()));
      if (!member || member->Open(true).code != 0) continue;
      if (member->DoRecover(task, info)) {
        Error err = member->Commit(true, nullptr);
        if (err.code == 0) {
          info.Log(kRecoverMemberRepaired, kRecoverMemberRepairedCode, unistring());
          repaired = true;
        } else {
          // The repair did not reach the file: reported with its error.
          info.Log(kRecoverMemberRepaired, err.code, unistring());
          info.AddFailed();
        }
      } else {
        member->Abort();
      }
    }
    delete it;
  }
  DoPostMemberRecover(task, info);

  Error err = Commit(true, nullptr);
  if (err.code != 0) {
    info.Log(kRecoverCatalogBegins, err.code, name);
    info.AddFailed();
  }
  dbRoot.CopyFrom(tempRoot, path, path, false);
  SetAccessMode(0);
  ClearCachedData();
  return repaired;
}

bool DBCatalog::RecoverBalancedFolders(Task& task, RecoverInfo& info) {
  HBPosition list;
  if (!GetDataPos(list, KCustomList, true)) return false;
  std::unique_ptr<DBCatalogMember> member(MakeMember(KUnknown));
  if (!member) {
    list.Disassociate();
    Release();
    return false;
  }
  uint32_t depth = 0;
  bool deletedEnd = false;
  std::vector<std::pair<HBKey<255>, HBKey<16>>> entries;
  list.GetBegin();
  HBKey<255> entry;
  while (list.GetNext(entry) != HBPosition::kNoEntry) {
    uint8_t bytes[256] = {};
    uint32_t size = 0;
    HBKey<16> key;
    HBPosition probe(list);
    if (probe.Get(entry, bytes + 1, size, 255) == HBPosition::kDataEntry && size > 0 &&
        size <= 8) {
      bytes[0] = uint8_t(size);
      if (HBAbstractKey::IsValid(bytes)) key = HBAbstractKey::FromBytes(bytes);
    }
    entries.push_back({entry, key});
  }
  int64_t step = 0;
  for (auto& [at, key] : entries) {
    if (!task.Continue(step++)) break;
    member->SetKey(key);
    const uint64_t state = member->GetFolderState();
    if (state & DBCatalogMember::kFolder) {
      ++depth;
    } else if (state & DBCatalogMember::kFolderEnd) {
      if (depth == 0) {
        member->Delete(nullptr);
        member->Commit(false, nullptr);
        list.Delete(at);
        deletedEnd = true;
      } else {
        --depth;
      }
    }
  }
  const bool repaired = depth > 0 || deletedEnd;
  for (uint32_t i = 0; i < depth; ++i) {
    std::unique_ptr<DBCatalogMember> end(MakeMember(KUnknown));
    end->SetKey(KNull);
    if (end->Create(nullptr).code != 0) continue;
    end->SetFolderState(DBCatalogMember::kFolderEnd);
    end->SetName(DBCatalogMember::FolderEndName);
    end->Commit(false, nullptr);
  }
  if (repaired) {
    info.AddRepaired();
    info.Log(kRecoverFolders, kRecoverFoldersCode, unistring());
  }
  list.Disassociate();
  Release();
  return repaired;
}

void DBCatalog::RebuildNameListKeys(Task& task, const unistring& title, RecoverInfo& info) {
  M_DBNameList* names = dynamic_cast<M_DBNameList*>(this);
  if (names == nullptr) return;
  if (!title.empty()) task.Reset(0, 0, 0, &title);
  DBFile* file = mFileUser ? mFileUser->GetDBFile() : nullptr;
  if (file == nullptr) return;
  HBPosition dbRoot(file);
  HBKey<255> path;
  GetKeyPath(path);
  if (dbRoot.Get(path) == HBPosition::kNoEntry) return;
  info.Log(kRecoverCatalogBegins, 0, GetCatalogName());
  SetAccessMode(2);
  HBPosition items;
  if (SetupNodePos(items, KItems)) {
    names->MixInRecover(task, items, info);
    items.Disassociate();
    Release();
  }
  SetAccessMode(0);
  ClearCachedData();
}

// ===== members =====

bool DBCatalogMember::DoRecover(Task&, RecoverInfo& info) {
  bool repaired = false;
  HBPosition node;
  if (SetupNodePos(node, GetDataPosKey())) {
    HBKey<255> catalogPath;
    if (mCatalog) mCatalog->GetCatalogKeyPath(catalogPath);
    if (catalogPath != KRelationCatalog) {
      // No account name reaches the log.
      const bool accounts = catalogPath == KUserAccounts || catalogPath == KAuthFiles;
      const unistring name =
          accounts ? DBResourceHook::GetResourceString(129, 55, 1) : GetName();
      info.Log(53, 0,
               std::vector<unistring>{GetCatalogName(), name, DBCatalogRecoverKeyText(mKey)});
    }
    if (DBCatalogRecoverModCount(node)) {
      info.Log(kRecoverModCount, kRecoverModCountCode, unistring());
      mModified = true;
      repaired = true;
    }
    node.Disassociate();
    Release();
  }
  uint64_t flags = GetMemberFlags();
  if ((flags & (kFolder | kFolderEnd)) == (kFolder | kFolderEnd)) {
    const uint64_t state = GetName() == FolderEndName ? (flags & 0x1F & ~kFolder)
                                                      : (flags & 0x1F & ~kFolderEnd);
    SetFolderState(state);
    repaired = true;
    flags = GetMemberFlags();
  }
  if ((flags & kFolderEnd) && GetName().empty()) {
    SetName(FolderEndName);
    repaired = true;
  }
  if (flags & kCheckedOut) {
    SetMemberFlags(flags & ~kCheckedOut);
    repaired = true;
  }
  if (repaired) info.AddRepaired();
  return repaired;
}

bool DBCatalogMember::RecoverName(RecoverInfo&, M_DBNameList* names) {
  if (!GetName().empty()) return false;
  unistring name = DBResourceHook::GetResourceString(129, 104, 1);
  if (SetName(name).code == 12) {
    DBCatalogUniqueName unique(100, KNull, KNull, names, nullptr);
    unique.MakeName(name, false, false);
    SetName(name);
  }
  return true;
}

// ===== orderings =====

void DBMemberOrdering::MixInRecover(Task& task, HBPosition&, RecoverInfo& info) {
  HBPosition index;
  if (mCatalog->GetDataPos(index, KNull, false)) {
    const HBAbstractKey& listKey = GetOrderedListKey();
    const int32_t n = listKey == KCustomList ? 1 : listKey == KTypeList ? 3
                      : listKey == KGlobal   ? 0
                                             : 2;
    info.Log(kRecoverOrdering, 0,
             std::vector<unistring>{mCatalog->GetCatalogName(),
                                    DBResourceHook::GetResourceString(150, n, 1)});
    index.Delete(listKey);
    index.PutNode(listKey);
    index.Disassociate();
    mCatalog->Release();
  }
  DBMemberIterator* it = mCatalog->MakeIterator(DBCatalog::kKeyOrder);
  if (it == nullptr) return;
  it->SetAccessCheck(false);
  int64_t step = 0;
  while (it->Next(1) && task.Continue(step++)) {
    DBCatalogMember* member = it->GetCurrentMember();
    if (member) Update(*member, false, &info);
  }
  delete it;
}

void M_DBCustomList::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) {
  HBPosition list;
  if (!PositionList(list)) return;
  info.Log(kRecoverOrdering, 0,
           std::vector<unistring>{mCatalog->GetCatalogName(),
                                  DBResourceHook::GetResourceString(150, 1, 1)});
  MixInRecover_RemoveMissing(task, items, info, list);
  MixInRecover_Pack(task, items, info, list);
  ReleaseList(list);
  MixInRecover_AddMissing(task);
}

void M_DBCustomList::MixInRecover_RemoveMissing(Task& task, HBPosition& items, RecoverInfo&,
                                                HBPosition& list) {
  std::vector<HBKey<255>> doomed;
  list.GetBegin();
  HBKey<255> entry;
  int64_t step = 0;
  while (list.GetNext(entry) != HBPosition::kNoEntry && task.Continue(step++)) {
    uint8_t bytes[257] = {};
    uint32_t size = 0;
    HBPosition probe(list);
    uint32_t position = 0;
    bool keep = probe.Get(entry, bytes + 1, size, 256) == HBPosition::kDataEntry &&
                DBCatalogRecoverPosition(entry, position) && size > 0 && size <= 255;
    if (keep) {
      bytes[0] = uint8_t(size);
      keep = HBAbstractKey::IsValid(bytes);
      if (keep) {
        HBKey<255> member;
        member = HBAbstractKey::FromBytes(bytes);
        keep = mCatalog->ValidateMemberKey(member) &&
               items.Get(member) != HBPosition::kNoEntry;
      }
    }
    if (!keep) doomed.push_back(entry);
  }
  for (const HBKey<255>& k : doomed) list.Delete(k);
}

void M_DBCustomList::MixInRecover_Pack(Task& task, HBPosition&, RecoverInfo&, HBPosition& list) {
  std::vector<uint32_t> positions;
  list.GetBegin();
  HBKey<255> entry;
  while (list.GetNext(entry) != HBPosition::kNoEntry) {
    uint32_t p = 0;
    if (DBCatalogRecoverPosition(entry, p)) positions.push_back(p);
  }
  uint32_t counter = 1;
  for (uint32_t p : positions) {
    if (!task.Continue(counter)) break;
    if (p != counter) {
      list.CopyFrom(list, HBInt32Key(p), HBInt32Key(counter), false);
      list.Delete(HBInt32Key(p));
    }
    ++counter;
  }
}

void M_DBCustomList::MixInRecover_AddMissing(Task& task) {
  DBMemberIterator* it = mCatalog->MakeIterator(DBCatalog::kKeyOrder);
  if (it == nullptr) return;
  it->SetAccessCheck(false);
  int64_t step = 0;
  while (it->Next(1) && task.Continue(step++)) {
    DBCatalogMember* member = it->GetCurrentMember();
    if (member) Update(*member, false, nullptr);
  }
  delete it;
}

}  // namespace Velmar
