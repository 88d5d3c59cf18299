// The query-program interpreter and the instructions that only move keys
// and record-id lists inside a program.
#include "Velmar/DBEngine/Query/DBQueryProgram.h"

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Find/DBQuery.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/BloomFilter.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

// The debug bit of the file-missing messages.
constexpr unsigned kDBQueryProgramFileMissingBit = 61;

void DBQueryProgramFileMissing(const char* text) {
  if (gDebugger.IsPrintable(kDBQueryProgramFileMissingBit)) gDebugger.Log(std::string(text));
}

}  // namespace

DBQueryProgram::DBQueryProgram(const HBPosition& root) : HBPosition(root) {}

void DBQueryProgram::ReadKey(HBPosition& instruction, const HBAbstractKey& operand, uint32_t room,
                             HBKey<255>& out) {
  out.Clear();
  if (instruction.Get(operand, out, room) != kDataEntry) {
    out.Clear();
    return;
  }
  // A key cut to its room, or bytes that are no key, name nothing.
  if (!HBAbstractKey::IsValid(out.GetBytes())) out.Clear();
}

DBError DBQueryProgram::Execute(DBSession* session, RCTransaction* call) {
  (void)call;
  HBPosition instructions;
  if (!instructions.GetAnchor(*this, KInstructions)) return DBError(-1);
  // The instruction keys first: instructions may change the tree they lie
  // in, and the walk must not depend on the position's place.
  std::vector<HBKey<255>> keys;
  instructions.GetBegin();
  for (HBKey<255> key; instructions.GetNext(key) != kNoEntry;) keys.push_back(key);

  DBError result(0);
  for (const HBKey<255>& key : keys) {
    HBPosition instruction;
    if (!instruction.GetAnchor(instructions, key)) return DBError(-1);
    DBSession* runSession = session;
    int32_t fileId = 0;
    if (session == nullptr && instruction.InternalGetSwapped(KFileId, fileId)) {
      // A call from a guest: the file is the host's file of that id.
      NetHostSession* host = DBSession::GetNetHostSession(false);
      if (host == nullptr) return DBError(-1);
      DBFileUser* fileUser = host->GetFileUserRefFromID(uint32_t(fileId));
      if (fileUser == nullptr) return DBError(18);
      if (!fileUser->IsConnected() || fileUser->GetDBFile() == nullptr) {
        DBQueryProgramFileMissing("DBQueryProgram::Execute - file is not open - kFileMissing");
        return DBError(100);
      }
      // The guest the file user acts for is resolved by the host sessions
      // of the remote-call channel; without them no guest can be found.
      return DBError(18);
    }
    if (runSession == nullptr) runSession = DBSession::GetNetHostSession(false);

    uint8_t opcode[2] = {};
    uint32_t size = 0;
    if (instruction.Get(KOpcode, opcode, size, sizeof opcode) != kDataEntry || size != 1)
      return DBError(-1);
    const uint8_t code = opcode[0];
    // A host declines sorts while debug switch 92 is on: the client sorts.
    if (call && code == 14 && gDebugger.IsPrintable(92)) return DBError(3);
    auto perform = [&]() -> DBError {
      switch (code) {
        case 10: return SimpleFind(runSession, instruction);
        case 11: return Projection(runSession, instruction);
        case 14: return SortList(runSession, instruction);
        default: return DBError(-1);
      }
    };
    switch (code) {
      case 10:
      case 11:
      case 14:
        result = call ? RunAbortableOperationOnHost(perform, *call) : perform();
        break;
      case 12: result = JoinProjection(runSession, instruction); break;
      case 17: result = LookupValue(runSession, instruction); break;
      case 18: result = ExistsInIndex(runSession, instruction); break;
      case 19: result = CreateValueListEx(runSession, instruction); break;
      case 40: result = UploadMultiple(runSession, instruction); break;
      case 41: result = NodeExists(runSession, instruction); break;
      case 42: result = GetKey(runSession, instruction); break;
      case 50:
      case 51: result = DeleteTable(runSession, instruction, code == 51); break;
      case 1: result = QueryVersion(instruction); break;
      case 3:
      case 4: result = NodeManipulation(instruction, opcode[0]); break;
      case 5:
      case 6:
      case 7: result = CombineRidLists(instruction, opcode[0]); break;
      case 8: result = InvertRidList(instruction, runSession); break;
      case 13: result = JoinRidlist(instruction); break;
      default:
        // Summaries, lookups, value lists and the catalog and table
        // instructions are not part of this interpreter yet; any other
        // code is outside the table.
        result = DBError(-1);
        break;
    }
    if (result.code != 0) return result;
  }
  return result;
}

DBError DBQueryProgram::QueryVersion(HBPosition& instruction) {
  uint16_t version = 0;
  if (instruction.InternalGetSwapped(KSrc, version) && version == kVersion) return DBError(0);
  return DBError(5);
}

DBError DBQueryProgram::NodeManipulation(HBPosition& instruction, uint8_t code) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  if (code == 3 && !dest.IsEmpty()) {
    Delete(dest);
    return DBError(0);
  }
  if (code == 4 && !source.IsEmpty() && !dest.IsEmpty()) {
    HBPosition root(*this);
    return DBError(root.CopyFrom(root, source, dest, false) ? 0 : -1);
  }
  return DBError(-1);
}

DBError DBQueryProgram::CombineRidLists(HBPosition& instruction, uint8_t code) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  if (source.IsEmpty() || dest.IsEmpty()) return DBError(-1);
  if (source == dest) {
    // One list with itself: only the difference changes it.
    if (code == 7) DBRidList(*this, dest, false).Clear();
    return DBError(0);
  }
  DBRidList from(*this, source, false);
  DBRidList into(*this, dest, false);
  if (code == 5) into.AndRids(from);
  if (code == 6) into.OrRids(from);
  if (code == 7) into.DiffRids(into, from);
  return DBError(0);
}

DBError DBQueryProgram::InvertRidList(HBPosition& instruction, DBSession* session) {
  HBKey<255> dest, table;
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KTableKey, 6, table);
  int32_t fileId = 0;
  bool haveFile = instruction.InternalGetSwapped(KFileId, fileId);
  if (!haveFile || !DBTableAlias::IsBaseTable(table) || table == KUnknown || dest.IsEmpty() ||
      session == nullptr)
    return DBError(-1);
  DBFileUser* fileUser = session->GetFileUserRefFromID(uint32_t(fileId));
  if (fileUser == nullptr) {
    DBQueryProgramFileMissing("DBQueryProgram::InvertRidList - fileUser is null - kFileMissing");
    return DBError(100);
  }
  // The master list: every record of the table, in the database file.  A
  // table without one has no records.
  HBPosition root(fileUser->GetDBFile());
  HBKey<255> masterKey(table);
  masterKey.Append(KMasterList);
  DBRidList master(false);
  master.Initialize(root, masterKey, false);
  DBRidList list(*this, dest, false);
  if (master.IsDetached() || !master.IsValid()) {
    list.Clear();
  } else {
    list.InvertRids(master);
  }
  return DBError(0);
}

DBError DBQueryProgram::JoinRidlist(HBPosition&) { return DBError(-1); }

namespace {

// The file user of the instruction's file; 100 (with the instruction's
// kFileMissing message) when the session does not know it.
DBFileUser* DBQueryProgramFileUser(DBSession* session, int32_t fileId, const char* missing,
                                   DBError& error) {
  DBFileUser* user = session ? session->GetFileUserRefFromID(uint32_t(fileId)) : nullptr;
  if (user == nullptr) {
    if (missing) DBQueryProgramFileMissing(missing);
    error = DBError(100);
  }
  return user;
}

// The record keys directly below `node` of the program, in key order.
std::vector<HBKey<255>> DBQueryProgramKeysBelow(HBPosition& root, const HBAbstractKey& node) {
  std::vector<HBKey<255>> keys;
  HBPosition at;
  if (!at.GetAnchor(root, node)) return keys;
  at.GetBegin();
  for (HBKey<255> key; at.GetNext(key) != HBPosition::kNoEntry;) keys.push_back(key);
  return keys;
}

// The value under `key` as bytes; false when there is none.
bool DBQueryProgramBytes(HBPosition& at, const HBAbstractKey& key, std::string& out) {
  std::vector<char> buffer(HBPosition::kMaxDataSize);
  uint32_t size = 0;
  if (at.Get(key, buffer.data(), size, uint32_t(buffer.size())) != HBPosition::kDataEntry)
    return false;
  out.assign(buffer.data(), size);
  return true;
}

}  // namespace

DBError DBQueryProgram::SimpleFind(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, table, within;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KTableKey, 6, table);
  ReadKey(instruction, KMasterList, 256, within);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::SimpleFind - fileUser is null - kFileMissing", result);
  if (user == nullptr) return result;

  DBFind find(*user, table);
  find.SetLocalOnly(true);
  HBPosition requests;
  const bool haveRequests = requests.GetAnchor(*this, source);
  const bool omit = haveRequests && requests.Get(KBegin) != kNoEntry;
  auto* row = new DBFindRow(&find, omit);
  DBFieldCatalog* fields = user->GetFieldCatalog(table);
  for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, source)) {
    if (key == KBegin) continue;
    std::string bytes;
    if (!DBQueryProgramBytes(requests, key, bytes)) continue;
    std::istringstream in(bytes);
    SwapIStream stream(&in);
    auto finder =
        std::make_unique<DBFinder>(DBFieldSpec(table, KUnknown, 1), DBFinder::kKeyMatch);
    if (!finder->Read(stream)) continue;
    DBField field(fields, finder->mField.GetFieldKey());
    if (field.GetAccessLevel() < 2) {
      result = DBError(9);
      continue;
    }
    row->OnlyAdd(finder.release());
  }
  find.Add(row);
  if (result.code != 0) return result;

  DBRidList found(*this, dest, false);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  if (!within.IsEmpty()) {
    DBRidList candidates(*this, within, false);
    return DBError(find.Find(found, candidates, false, &task));
  }
  HBPosition root(user->GetDBFile());
  HBKey<255> masterKey(table);
  masterKey.Append(KMasterList);
  DBRidList master(false);
  master.Initialize(root, masterKey, false);
  return DBError(find.Find(found, master, true, &task));
}

DBError DBQueryProgram::Projection(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, list, table;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KProjList, 256, list);
  ReadKey(instruction, KTableKey, 6, table);
  // The client's Bloom filter: its length, then its bytes (a blob when
  // longer than a value holds).
  std::unique_ptr<BloomFilter> filter;
  uint32_t filterLength = 0;
  if (instruction.InternalGetSwapped(KOperand1, filterLength) && filterLength != 0 &&
      filterLength <= RCTransaction::kMaxContent) {
    std::vector<uint8_t> bytes(filterLength);
    BlobProxy sink(bytes.data(), filterLength);
    if (instruction.Get(KOperand2, sink) != kNoEntry)
      filter = std::make_unique<BloomFilter>(bytes.data(), int(filterLength));
  }
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      list.IsEmpty() || session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::Projection - fileUser is null - kFileMissing", result);
  if (user == nullptr) return result;
  std::vector<DBFieldSpec> specs;
  std::vector<DBJoinFieldInfo> infos;
  HBPosition fields;
  if (fields.GetAnchor(*this, list)) {
    for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, list)) {
      uint8_t info[2] = {};
      uint32_t size = 0;
      fields.Get(key, info, size, 2);
      specs.emplace_back(table, key, 1);
      infos.emplace_back(info[0], info[1]);
    }
  }
  DBRidList rows(*this, source, false);
  return DBError(LocalProjection(*user, specs, infos, table, rows, *this, dest, filter.get(),
                                 false));
}

DBError DBQueryProgram::JoinProjection(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, predicates, table, filterKey, mode;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KJoinPreds, 256, predicates);
  ReadKey(instruction, KTableKey, 6, table);
  ReadKey(instruction, KFilter, 256, filterKey);
  ReadKey(instruction, KOperand1, 32, mode);
  const DBFilterCalc::DBFilterType filterMode = mode == KTrue    ? DBFilterCalc::DBFilterType(2)
                                                : mode == KFalse ? DBFilterCalc::DBFilterType(3)
                                                                 : DBFilterCalc::DBFilterType(1);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      predicates.IsEmpty() || session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::JoinProjection - fileUser is null - kFileMissing", result);
  if (user == nullptr) return result;
  std::vector<DBJoinPred> preds;
  HBPosition stored;
  if (stored.GetAnchor(*this, predicates)) {
    for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, predicates)) {
      DBJoinPred pred;
      if (pred.Read(stored, key)) preds.push_back(pred);
    }
  }
  std::unique_ptr<DBFilterCalc> filter;
  if (!filterKey.IsEmpty()) filter = std::make_unique<DBFilterCalc>(user, *this, filterKey, filterMode);
  DBRidList out(*this, dest, false);
  return DBError(LocalJoinProjection(*user, preds, table, *this, source, out, filter.get()));
}

DBError DBQueryProgram::LookupValue(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, predicates, table, higher;
  ReadKey(instruction, KSrc, 32, source);
  ReadKey(instruction, KDest, 32, dest);
  ReadKey(instruction, KJoinPreds, 32, predicates);
  ReadKey(instruction, KTableKey, 6, table);
  ReadKey(instruction, KLookupHigher, 32, higher);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      predicates.IsEmpty() || session == nullptr)
    return DBError(0);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::LookupValue - file user is null - kFileMissing", result);
  if (user == nullptr) return result;
  std::vector<DBJoinPred> preds;
  HBPosition stored;
  if (stored.GetAnchor(*this, predicates)) {
    for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, predicates)) {
      DBJoinPred pred;
      if (pred.Read(stored, key)) preds.push_back(pred);
    }
  }
  HBSerialKey<9> found(KUnknown);
  const Error error =
      LocalLookupProjection(*user, preds, table, *this, source, higher == KTrue ? 2 : 1, found);
  if (error.code == 0) {
    HBPosition out;
    out.SetAnchor(*this, dest);
    out.Put(KBegin, found);
  }
  return DBError(error.code);
}

DBError DBQueryProgram::ExistsInIndex(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, table, fieldKey, excludeKey;
  ReadKey(instruction, KSrc, 32, source);
  ReadKey(instruction, KDest, 32, dest);
  ReadKey(instruction, KTableKey, 6, table);
  ReadKey(instruction, KFieldKey, 6, fieldKey);
  ReadKey(instruction, KExcludeRows, 32, excludeKey);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      table.IsEmpty() || fieldKey.IsEmpty() || session == nullptr)
    return DBError(0);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::ExistsinIndex - file user is null - kFileMissing", result);
  if (user == nullptr) return result;
  DBField field(user->GetFieldCatalog(table), fieldKey);
  // Whether a value occurs tells the value: only a guest that may read
  // the field may ask, as for finds.
  if (field.GetAccessLevel() < 2) return DBError(9);
  const Error built = field.BuildIndexIfMissing(DBIndexTree::kFlavorOption[DBIndexTree::kValueIndex]);
  if (built.code != 0) return DBError(built.code);
  HBPosition exclude;
  if (!excludeKey.IsEmpty() && !exclude.GetAnchor(*this, excludeKey)) exclude.Disassociate();
  bool found = false;
  for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, source)) {
    bool exists = true;
    const Error error = DBQuery::IsExisting(*user, table, fieldKey, key, exclude, exists);
    if (error.code != 0) return DBError(error.code);
    if (exists) {
      found = true;
      break;
    }
  }
  HBPosition out;
  out.SetAnchor(*this, dest);
  out.Put(KBegin, found ? KTrue : KFalse);
  return DBError(0);
}

namespace {

void DBQueryProgramAppendKey(std::string& out, const HBAbstractKey& key) {
  out.append(reinterpret_cast<const char*>(key.GetBytes()), size_t(key.GetBytes()[0]) + 1);
}

void DBQueryProgramAppendText(std::string& out, const unistring& text) {
  const std::string utf8 = std::string(text);
  const uint32_t n = uint32_t(utf8.size());
  const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out.append(length, 4);
  out += utf8;
}

}  // namespace

DBError DBQueryProgram::CreateValueListEx(DBSession* session, HBPosition& instruction) {
  HBKey<255> table, fieldKey, dest, table2, field2, prefix;
  ReadKey(instruction, KTableKey, 6, table);
  ReadKey(instruction, KFieldKey, 6, fieldKey);
  ReadKey(instruction, KDest, 256, dest);
  ReadKey(instruction, KOperand2, 6, table2);
  ReadKey(instruction, KOperand3, 6, field2);
  ReadKey(instruction, KPrefixKey, 221, prefix);
  uint8_t byValueByte = 0;
  uint32_t size = 0;
  instruction.Get(KOperand1, &byValueByte, size, 1);
  const bool byValue = size == 1 && byValueByte != 0;
  int32_t fileId = 0;
  instruction.InternalGetSwapped(KFileId, fileId);
  uint32_t limit = 0;
  instruction.InternalGetSwapped(KRowLimit, limit);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::CreateValueListEx - file user is null - kFileMissing",
      result);
  if (user == nullptr) return result;
  if (dest.IsEmpty() || table.IsEmpty() || fieldKey.IsEmpty()) return DBError(-1);
  const bool second = !table2.IsEmpty() && !field2.IsEmpty();

  Task task(186, 1, 0, 0, Task::DefaultHandler());
  task.Begin();
  DBField field(user->GetFieldCatalog(table), fieldKey);
  std::unique_ptr<DBField> secondField;
  if (second) secondField = std::make_unique<DBField>(user->GetFieldCatalog(table2), field2);
  // A value list shows the field's values (and the second field's): only
  // fields the caller may read, as for finds.
  if (field.GetAccessLevel() < 2 || (secondField && secondField->GetAccessLevel() < 2)) {
    task.End();
    return DBError(9);
  }
  const uint8_t kind = byValue ? DBIndexTree::kValueIndex : DBIndexTree::kWordIndex;
  Error error = field.BuildIndexIfMissing(DBIndexTree::kFlavorOption[kind]);
  Error status;
  std::shared_ptr<DBIndexSet> set;
  if (error.code == 0) {
    set = DBIndexSet::Create(*user, table, fieldKey, &status);
    if (!set) error = Error(status.code != 0 ? status.code : 107);
  }
  if (error.code != 0) {
    task.End();
    return DBError(error.code);
  }
  const uint8_t type = field.GetDataType();
  const Locale locale = type == DBField::kText
                            ? Locale(Locale::Type(field.GetIndexLanguage()))
                            : DBFileUser::GetLocale(user);
  const DBFieldSpec spec(table, fieldKey, 1);
  const DBFieldSpec secondSpec(table2, field2, 1);
  const bool hasPrefix = !prefix.IsEmpty();

  std::string stream;
  int64_t count = 0;
  bool more = false;
  HBPosition index;
  const bool haveIndex =
      DBIndexTree::GetIndexPosition(index, *user, set->GetTableKey(), fieldKey, kind);
  if (haveIndex && !(hasPrefix && limit == 0)) {
    HBKey<255> key;
    uint32_t at = HBPosition::kNoEntry;
    if (hasPrefix) {
      key = prefix;
      at = index.Get(key);
      if (at == HBPosition::kNoEntry) at = index.GetNext(key);
    } else {
      index.GetBegin();
      at = index.GetNext(key);
    }
    for (; at != HBPosition::kNoEntry; at = index.GetNext(key)) {
      // The reserved bins past KEnd are not entries of the list.
      if (key > KEnd) break;
      if (at != HBPosition::kHierarchyEntry || key == DBMetaTree::KNullEntry) continue;
      if (hasPrefix && !DBValueListData::PrefixMatches(type, prefix, key)) break;
      if (hasPrefix && limit != 0 && count == int64_t(limit)) {
        more = true;
        break;
      }
      if (!task.Continue(count)) {
        result = DBError(1);
        break;
      }
      // The entry's records, copied under the index's bin mutex so that
      // no record is read while another thread writes the bin.
      const HBKey<255> entry(key);
      std::vector<HBSerialKey<9>> rids;
      {
        DBIndexTree* tree = set->GetIndexTree();
        if (tree) tree->GrabBinMutex();
        DBRidList bin(index, entry, false);
        DBRidListIter ids(&bin);
        ids.Invalidate();
        for (HBSerialKey<9> rid; ids.NextRid(rid);) rids.push_back(rid);
        ids.Disassociate();
        bin.Disassociate();
        if (tree) tree->ReleaseBinMutex();
      }
      // The first record of the entry whose value shows the key.
      for (const HBSerialKey<9>& rid : rids) {
        DBRecordCursor cursor(*user, table, rid);
        unistring text;
        uint32_t start = 0;
        uint32_t length = 0;
        const bool shown =
            byValue ? DBQuery::FindValue(cursor, entry, spec, field, text, start, length, locale)
                    : DBQuery::FindWord(cursor, entry, spec, field, text, start, length, locale);
        if (!shown) continue;
        DBQueryProgramAppendKey(stream, rid);
        DBQueryProgramAppendKey(stream, entry);
        DBQueryProgramAppendText(stream, text);
        if (second) {
          DBData data;
          unistring other;
          if (cursor.GetData(data, secondSpec, secondField.get(), 0, 0xFFFF).code == 0)
            other = unistring(data.GetAsText().GetBuffer().Chars());
          DBQueryProgramAppendText(stream, other);
        }
        ++count;
        break;
      }
      // Put the walk back on the entry: reading its list moved nothing
      // of the index position, but be sure.
      index.Get(key);
    }
  }
  HBPosition out;
  out.SetAnchor(*this, dest);
  BlobProxy bytes(stream.data(), uint32_t(stream.size()));
  out.Put(KBegin, bytes);
  const int64_t stored = more ? -count : count;
  uint8_t number[8];
  for (int i = 0; i < 8; ++i) number[i] = uint8_t(uint64_t(stored) >> (56 - 8 * i));
  out.Put(KEnd, number, 8);
  task.End();
  return result;
}

namespace {

// The process's processor load as a percentage (the sampler keeps it as
// 0 to 255).
uint32_t DBQueryProgramSampleLoad() {
  return (uint32_t(CPUsage::GetInstance().Sampling()) * 100 + 127) / 255;
}

}  // namespace

std::atomic<DBQueryProgram::LoadSampler> DBQueryProgram::sHostLoadSampler{&DBQueryProgramSampleLoad};

DBError DBQueryProgram::SortList(DBSession* session, HBPosition& instruction) {
  if (sHostLoadSampler.load()() > 63) return DBError(3);
  HBKey<255> table, dest;
  ReadKey(instruction, KOperand2, 6, table);
  ReadKey(instruction, KDest, 32, dest);
  int32_t fileId = 0;
  instruction.InternalGetSwapped(KFileId, fileId);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(session, fileId, nullptr, result);
  if (user == nullptr) return result;
  if (dest.IsEmpty()) return DBError(-1);
  DBSortSpec spec;
  spec.Read(instruction, KOperand1);
  // A guest may sort only by fields it may read, as it may only find on
  // them: the order would tell their values.
  for (const DBSortSpec::Entry& entry : spec.GetEntries()) {
    for (const DBFieldSpec* field : {&entry.GetFieldSpec(), &entry.GetSummaryFieldSpec()}) {
      if (field->GetTableKey() == KUnknown) continue;
      DBField check(user->GetFieldCatalog(field->GetTableKey()), field->GetFieldKey());
      if (check.GetAccessLevel() < 2) return DBError(9);
    }
  }
  Error status;
  std::shared_ptr<DBResultSet> set = DBResultSet::Create(*user, table, KNull, nullptr, false, &status);
  if (!set) return DBError(status.code != 0 ? status.code : 106);
  if (set->GetStatus().code != 0) return DBError(set->GetStatus().code);
  set->LoadSet(instruction, KSrc, true);
  if (set->GetStatus().code != 0) return DBError(set->GetStatus().code);
  const Error sorted = set->Sort(spec, true, true, true);
  if (sorted.code != 0) return DBError(sorted.code);
  // The sorted order travels in the program: the set's tree is copied to
  // the destination node.
  set->FlushToDisk();
  Delete(dest);
  HBPosition root(*this);
  if (!root.CopyFrom(set->GetPosition(), KSorted, dest, false)) return DBError(-1);
  return DBError(0);
}

namespace {

// The sub-keys of a key path, each as a key of its own.
std::vector<HBKey<255>> DBQueryProgramSubKeys(const HBAbstractKey& path) {
  std::vector<HBKey<255>> parts;
  const uint8_t* bytes = path.GetBytes();
  const uint32_t end = uint32_t(bytes[0]) + 1;
  for (uint32_t at = 1; at < end && at + bytes[at] < end;) {
    HBKey<255> part;
    part.Append(bytes + at + 1, bytes[at]);
    parts.push_back(part);
    at += uint32_t(bytes[at]) + 1;
  }
  return parts;
}

// Whether a guest's path test (41) or key read (42) is one that catalog
// currency checks make: a member node [catalog][KItems][member], or the
// modification count or serial counter of a member
// ([catalog][KItems][member][KModCount]) or of a catalog's index
// ([catalog][KIndex][KModCount or KSerNum]).  Anything else would let a
// guest probe or read any node of the file.
bool DBQueryProgramIsCatalogCheckPath(const HBAbstractKey& path) {
  const std::vector<HBKey<255>> parts = DBQueryProgramSubKeys(path);
  const size_t n = parts.size();
  if (n >= 3 && parts[n - 2] == KItems) return true;
  if (n >= 3 && (parts[n - 1] == KModCount || parts[n - 1] == KSerNum)) {
    if (parts[n - 2] == KIndex) return true;
    if (n >= 4 && parts[n - 3] == KItems) return true;
  }
  return false;
}

// Whether a guest may write below the path (40): a catalog's member node
// [catalog][KItems], for a file user whose privileges give it the whole
// file, as editing the schema needs.
bool DBQueryProgramMayWriteCatalog(const DBFileUser& user, const HBAbstractKey& path) {
  const std::vector<HBKey<255>> parts = DBQueryProgramSubKeys(path);
  return parts.size() >= 2 && parts.back() == KItems && user.HasGlobalAccess();
}

}  // namespace

DBError DBQueryProgram::UploadMultiple(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest, deletions;
  ReadKey(instruction, KSrc, 32, source);
  ReadKey(instruction, KDest, 32, dest);
  ReadKey(instruction, KDelList, 32, deletions);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      session == nullptr)
    return DBError(0);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::UploadMultiple - fileUser was null - kFileMissing", result);
  if (user == nullptr) return DBError(100);
  if (!DBQueryProgramMayWriteCatalog(*user, dest)) return DBError(9);
  if (user->GetDBFile() == nullptr) return DBError(100);
  HBPosition fileRoot(user->GetDBFile());
  HBPosition target;
  if (!target.GetAnchor(fileRoot, dest)) target.SetAnchor(fileRoot, dest);
  HBPosition members;
  if (members.GetAnchor(*this, source)) {
    for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, source))
      (void)target.CopyFrom(members, key, key, false);
  }
  if (!deletions.IsEmpty()) {
    for (const HBKey<255>& key : DBQueryProgramKeysBelow(*this, deletions)) target.Delete(key);
  }
  return DBError(0);
}

DBError DBQueryProgram::NodeExists(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::NodeExists - fileUser was null - kFileMissing", result);
  if (user == nullptr || user->GetDBFile() == nullptr) return DBError(100);
  if (!DBQueryProgramIsCatalogCheckPath(source)) return DBError(9);
  HBPosition fileRoot(user->GetDBFile());
  const bool exists = fileRoot.Get(source) != kNoEntry;
  HBPosition out;
  if (!out.GetAnchor(*this, dest)) out.SetAnchor(*this, dest);
  out.Put(KBegin, exists ? KTrue : KFalse);
  return DBError(0);
}

DBError DBQueryProgram::GetKey(DBSession* session, HBPosition& instruction) {
  HBKey<255> source, dest;
  ReadKey(instruction, KSrc, 256, source);
  ReadKey(instruction, KDest, 256, dest);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || source.IsEmpty() || dest.IsEmpty() ||
      session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::GetKey - fileUser was null - kFileMissing", result);
  if (user == nullptr || user->GetDBFile() == nullptr) return DBError(100);
  if (!DBQueryProgramIsCatalogCheckPath(source)) return DBError(9);
  HBPosition fileRoot(user->GetDBFile());
  HBKey<255> value;
  if (fileRoot.Get(source, value, 256) == kDataEntry && HBAbstractKey::IsValid(value.GetBytes())) {
    HBPosition out;
    if (!out.GetAnchor(*this, dest)) out.SetAnchor(*this, dest);
    out.Put(KBegin, value);
  }
  return DBError(0);
}

DBError DBQueryProgram::DeleteTable(DBSession* session, HBPosition& instruction, bool truncate) {
  HBKey<255> table;
  ReadKey(instruction, KSrc, 256, table);
  int32_t fileId = 0;
  if (!instruction.InternalGetSwapped(KFileId, fileId) || table.IsEmpty() || session == nullptr)
    return DBError(-1);
  DBError result(0);
  DBFileUser* user = DBQueryProgramFileUser(
      session, fileId, "DBQueryProgram::DeleteTable - fileUser was null - kFileMissing", result);
  if (user == nullptr) return result;
  if (!truncate) return DBError(InternalDeleteTable(*user, table));
  uint32_t lockId = 0;
  instruction.InternalGetSwapped(KOperand1, lockId);
  DBLockUser lockUser(user, lockId);
  if (Thread* thread = Thread::CurrentThread()) {
    const SpoofUser& spoof = thread->GetThreadStorage<SpoofUser>();
    if (spoof.IsActive()) {
      DBLockUser guest(spoof.GetGuestID(), lockId, spoof.GetConnection(), lockUser.GetLockMgr());
      lockUser = guest;
    }
  }
  result = DBError(InternalTruncateTable(*user, table, lockUser));
  lockUser.SetConnection(nullptr);
  return result;
}

void DBQueryProgram::GetTarget(HBPosition& root, RCTransaction& call) {
  HBPosition instructions;
  if (!instructions.GetAnchor(root, KInstructions)) return;
  instructions.GetBegin();
  HBKey<255> first;
  if (instructions.GetNext(first) == kNoEntry) return;
  HBPosition instruction;
  if (!instruction.GetAnchor(instructions, first)) return;
  int32_t fileId = 0;
  if (instruction.InternalGetSwapped(KFileId, fileId)) call.SetStatFileID(uint32_t(fileId));
  HBKey<255> target;
  ReadKey(instruction, KTableKey, 6, target);
  if (target.IsEmpty()) return;
  HBKey<255> field;
  ReadKey(instruction, KFieldKey, 6, field);
  uint8_t opcode = 0;
  uint32_t size = 0;
  instruction.Get(KOpcode, &opcode, size, 1);
  if (field.IsEmpty() && opcode == 10) {
    HBKey<255> source;
    ReadKey(instruction, KSrc, 256, source);
    HBPosition requests;
    if (!source.IsEmpty() && requests.GetAnchor(root, source)) {
      for (const HBKey<255>& key : DBQueryProgramKeysBelow(root, source)) {
        if (key == KBegin) continue;
        std::string bytes;
        if (!DBQueryProgramBytes(requests, key, bytes)) continue;
        std::istringstream in(bytes);
        SwapIStream stream(&in);
        DBFinder finder(DBFieldSpec(target, KUnknown, 1), DBFinder::kKeyMatch);
        if (finder.Read(stream)) field = finder.mField.GetFieldKey();
        break;
      }
    }
  } else if (field.IsEmpty() && opcode == 11) {
    HBKey<255> list;
    ReadKey(instruction, KProjList, 256, list);
    if (!list.IsEmpty()) {
      std::vector<HBKey<255>> keys = DBQueryProgramKeysBelow(root, list);
      if (!keys.empty()) field = keys.front();
    }
  }
  if (!field.IsEmpty()) {
    target.Append(KCatalog);
    target.Append(KItems);
    target.Append(field);
  }
  call.SetStatKey(target);
}

namespace {

struct DBQueryProgramRunning {
  const RCConnection* mConnection = nullptr;
  std::weak_ptr<TaskHandler> mHandler;
};

std::mutex& DBQueryProgramRunningLock() {
  static std::mutex lock;
  return lock;
}

std::map<uint64_t, DBQueryProgramRunning>& DBQueryProgramRunningTable() {
  static std::map<uint64_t, DBQueryProgramRunning> table;
  return table;
}

}  // namespace

void DBQueryProgram::EnterRunningOperation(uint64_t callNumber, const RCConnection* connection,
                                           const std::shared_ptr<TaskHandler>& handler) {
  std::lock_guard<std::mutex> hold(DBQueryProgramRunningLock());
  DBQueryProgramRunningTable().emplace(callNumber, DBQueryProgramRunning{connection, handler});
}

void DBQueryProgram::LeaveRunningOperation(uint64_t callNumber) {
  std::lock_guard<std::mutex> hold(DBQueryProgramRunningLock());
  DBQueryProgramRunningTable().erase(callNumber);
}

bool DBQueryProgram::CancelRunningOperation(uint64_t callNumber, const RCConnection* connection) {
  std::shared_ptr<TaskHandler> handler;
  {
    std::lock_guard<std::mutex> hold(DBQueryProgramRunningLock());
    auto it = DBQueryProgramRunningTable().find(callNumber);
    if (it == DBQueryProgramRunningTable().end()) return false;
    // Call numbers are sequential and guessable: only the connection that
    // sent the call may cancel it.
    if (it->second.mConnection != connection) return false;
    handler = it->second.mHandler.lock();
  }
  if (!handler) return false;
  handler->SetAborted(true);
  return true;
}

std::shared_ptr<TaskHandler> DBQueryProgram::MakeRemoteTaskHandler(RCTransaction& call) {
  return std::make_shared<RemoteTaskHandler>(call);
}

bool DBQueryProgram::CallIsAborted(const RCTransaction& call) { return call.IsAborted(); }

uint64_t DBQueryProgram::CallNumber(const RCTransaction& call) { return call.GetTransactionID(); }

const RCConnection* DBQueryProgram::CallConnection(const RCTransaction& call) {
  return call.GetConnection();
}

TaskHandler* DBQueryProgram::SwapThreadTaskHandler(TaskHandler* handler) {
  Thread* thread = Thread::CurrentThread();
  if (thread == nullptr) return nullptr;
  TaskHandler* previous = thread->GetDefaultTaskHandler();
  thread->SetDefaultTaskHandler(handler);
  return previous;
}

void DBQueryProgram::ShowProgram(HBPosition&, RCConnection*, bool) {}

}  // namespace Velmar
