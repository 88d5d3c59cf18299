// Building the trigger tables of base tables from the fields' direct
// dependencies.
//
// A rebuild works in three temporary stores on the file user's temporary
// file: the closure store (a copy of the direct dependencies under KDirect,
// and the closure of every field under the field's key), the order store
// (one node per field keyed by the size of its closure, then its key) and
// two work lists that alternate while a closure grows.  A closure already
// computed is merged whole, so the cost follows the depth of chains rather
// than their number.  The trigger table is then written in the order of the
// order store: a field's closure is larger than that of each field it
// reads, so list numbers put every dependent after what it reads.
//
// Stored bytes are read defensively: a value that is not the expected
// one-byte type, or a trigger record that does not hold a whole key, is
// skipped (types) or read as a node (records), never read past its end.
#include "Velmar/DBEngine/Records/DBDepend.h"

#include <cstring>

#include "Velmar/DBEngine/Calc/DBCalcTree.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBDependAutoEnterBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x200;
constexpr uint32_t kDBDependCreationBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;

bool DBDependIsOccurrenceKey(const HBAbstractKey& key) {
  return (DBTableKeyFirstByte(key) & 0xF0) == 0xD0;
}

bool DBDependIsPacked(const HBAbstractKey& key) { return DBFieldSpec::IsPackedKey(key); }

// A one-byte value under `key`; false for anything else.
bool DBDependReadType(HBPosition& position, const HBAbstractKey& key, uint8_t& type) {
  uint8_t bytes[4] = {};
  uint32_t size = 0;
  if (position.Get(key, bytes, size, sizeof bytes) != HBPosition::kDataEntry || size != 1)
    return false;
  type = bytes[0];
  return true;
}

void DBDependWriteType(HBPosition& position, const HBAbstractKey& key, uint8_t type) {
  position.Put(key, &type, 1);
}

// A catalog's data position under a key, held while the object lives.  A
// catalog whose data is held keeps its cached copy when it commits, so the
// hold must end before any commit.
class DBDependDataPos {
 public:
  DBDependDataPos(const DBCatalogCommon& catalog, const HBAbstractKey& key, bool create)
      : mCatalog(catalog), mFound(catalog.GetDataPos(mPosition, key, create)) {}
  ~DBDependDataPos() { Done(); }
  DBDependDataPos(const DBDependDataPos&) = delete;
  DBDependDataPos& operator=(const DBDependDataPos&) = delete;
  bool Found() const { return mFound; }
  HBPosition& Get() { return mPosition; }
  void Done() {
    mPosition.Disassociate();
    if (mFound) mCatalog.Release();
    mFound = false;
  }

 private:
  const DBCatalogCommon& mCatalog;
  HBPosition mPosition;
  bool mFound;
};

// Calls fn(key, kind, type, hasType) for every entry directly under the
// anchor of `position`, in key order.  `fn` may write to other positions.
template <typename Fn>
void DBDependForEach(HBPosition& position, Fn fn) {
  position.GetBegin();
  HBKey<255> key;
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  for (uint32_t kind; (kind = position.GetNext(key, bytes, size, sizeof bytes)) !=
                      HBPosition::kNoEntry;) {
    const bool hasType = kind == HBPosition::kDataEntry && size == 1;
    fn(static_cast<const HBAbstractKey&>(key), kind, hasType ? bytes[0] : uint8_t(0), hasType);
  }
}

bool DBDependIsCalc(const DBField& field) { return field.GetFieldType() == DBField::kCalculated; }

bool DBDependIsSummaryKey(DBFieldCatalog& catalog, const HBAbstractKey& key) {
  if (DBDependIsPacked(key) || key >= KAll) return false;
  DBField f(&catalog, key);
  return f.GetFieldType() == DBField::kSummary;
}

// Option bits found while building reach the file: in an open catalog the
// member goes through its own open and commit, so that the catalog's commit
// writes it.
void DBDependSetOptions(DBField& field, uint32_t options) {
  if (field.GetOptions() == options) return;
  DBCatalog* catalog = field.GetCatalog();
  if (!field.IsOpen() && catalog != nullptr && catalog->IsOpen() && field.Open(false).code == 0) {
    field.OverrideOptions(options, true);
    if (field.Commit(true, nullptr).code == 0) return;
  }
  field.OverrideOptions(options, true);
}

void DBDependOverrideOptions(DBField& field, uint32_t add) {
  const uint32_t options = field.GetOptions();
  if ((options & add) == add) return;
  DBDependSetOptions(field, options | add);
}

}  // namespace

// ----- combining dependency types -----

uint8_t DBDepend::CombineFieldDependencies(uint8_t a, uint8_t b) {
  if (a == b) return a;
  if (a != 0 && b != 0) return (a == 2 || b == 2) ? 2 : 1;
  return 2;
}

uint8_t DBDepend::CombineExpansionDependencies(uint8_t a, uint8_t b) {
  if (b == 0) return 0;
  if (b == 2) return 2;
  return a;
}

// ----- trigger records -----

DBDepend::DBTriggerRec::DBTriggerRec() : mKey(KUnknown) {}

void DBDepend::DBTriggerRec::SetField(const DBField& field) {
  mKey = field.GetKey();
  const uint32_t options = field.GetOptions();
  mFlags = field.GetFieldType() & kKindMask;
  if (options & DBField::kUnstored) mFlags |= kUnstored;
  if (options & DBField::kGlobal) mFlags |= kGlobal;
}

void DBDepend::DBTriggerRec::SetRelational(const DBField& field) {
  SetField(field);
  mType = kRelationalType;
  mFlags |= kRelational;
}

void DBDepend::DBTriggerRec::Write(HBPosition& position, const HBAbstractKey& key) const {
  uint8_t bytes[260];
  bytes[0] = mType;
  bytes[1] = mFlags;
  std::memcpy(bytes + 2, mKey.GetBytes(), mKey.GetLength() + 1u);
  position.Put(key, bytes, mKey.GetLength() + 3u);
}

bool DBDepend::DBTriggerRec::ReadNext(HBPosition& position, HBAbstractKey& key) {
  uint8_t bytes[260] = {};
  uint32_t size = 0;
  const uint32_t kind = position.GetNext(key, bytes, size, sizeof bytes);
  if (kind == HBPosition::kNoEntry) return false;
  // A whole record: type, flags, a key whose length byte covers the rest.
  if (kind != HBPosition::kDataEntry || size < 3 || bytes[2] + 3u != size) {
    mType = kNodeType;
    mFlags = 0;
    mKey = KUnknown;
    return true;
  }
  mType = bytes[0];
  mFlags = bytes[1];
  mKey = HBAbstractKey::FromBytes(bytes + 2);
  return true;
}

// ----- construction -----

DBDepend::DBDepend(DBFieldCatalog& catalog, Task* task) : mCatalog(catalog), mTask(task) {}

DBDepend::~DBDepend() {
  mClosure.reset();
  mOrder.reset();
  mPosition.Disassociate();
}

// ----- the direct store -----

void DBDepend::WriteRelationalDependency(HBPosition& position, const HBAbstractKey& fieldKey,
                                         const HBAbstractKey& from, const HBAbstractKey& to) {
  HBKey<255> key;
  if (!key.Concat(KRelations, fieldKey, from)) return;
  HBKey<255> full;
  if (!full.Concat(key, to)) return;
  position.PutNode(full);
}

void DBDepend::UpdateDependencies(DBField& field, bool deleteOnly) {
  auto* catalog = dynamic_cast<DBFieldCatalog*>(field.GetCatalog());
  if (catalog == nullptr) return;
  DBDependDataPos held(*catalog, KDependencies, true);
  if (!held.Found()) return;
  HBPosition& store = held.Get();
  const HBAbstractKey& f = field.GetKey();
  HBKey<255> key;
  key.Concat(KRelations, f);
  store.Delete(key);
  key.Concat(KDirect, f);
  store.Delete(key);
  key.Concat(KValidation, f);
  store.Delete(key);
  if (deleteOnly) return;

  const bool shadow = catalog->IsShadow();
  if (!shadow) DBDependSetOptions(field, field.GetOptions() & ~kReadsOtherFiles);
  const uint32_t options = field.GetOptions();
  const uint8_t kind = field.GetFieldType();

  DBField::LookupDef lookup;
  if ((options & DBField::kAutoEnterLookup) && field.GetLookupDef(lookup))
    WriteRelationalDependency(store, f, lookup.mContextTable, lookup.mSource.GetTableKey());

  HBKey<255> direct;
  direct.Concat(KDirect, f);
  if (kind == DBField::kCalculated) {
    DBCalcTree tree(field, 0);
    tree.WriteDependencies(store);
  } else if (options & DBField::kAutoEnterCalc) {
    DBCalcTree tree(field, 1);
    tree.WriteDependencies(store);
  } else if (kind == DBField::kSummary) {
    DBField::SummaryDef summary;
    if (field.GetSummaryDef(summary) && summary.mSummarized.GetTableKey() == KUnknown) {
      HBKey<15> spec;
      summary.mSummarized.GetFieldSpecKey(spec);
      HBKey<255> entry;
      if (!spec.IsEmpty() && entry.Concat(direct, spec)) DBDependWriteType(store, entry, 0);
      if ((summary.mFlags & 0x01) && summary.mAux.GetFieldKey() != KUnknown &&
          !summary.mAux.GetFieldKey().IsEmpty()) {
        summary.mAux.GetFieldSpecKey(spec);
        if (!spec.IsEmpty() && entry.Concat(direct, spec)) DBDependWriteType(store, entry, 2);
      }
    }
  }

  if (options & kDBDependAutoEnterBits) {
    HBKey<255> entry;
    if (options & DBField::kSerialOnCommit) {
      entry.Concat(direct, KModification);
      DBDependWriteType(store, entry, 1);
    }
    if (options & kDBDependCreationBits) {
      entry.Concat(direct, KCreation);
      DBDependWriteType(store, entry, 1);
      const uint8_t choice = field.GetEntryVariable();
      if ((options & DBField::kAutoEnterVariable) && choice >= 5 && choice <= 9) {
        entry.Concat(direct, KModification);
        DBDependWriteType(store, entry, 1);
      }
    }
  }

  if (field.GetValidationOptions() & (DBField::kValidateCalc | DBField::kValidateCalcAlways)) {
    DBCalcTree tree(field, 2);
    tree.WriteDependencies(store);
  }

  if (!shadow && (field.GetOptions() & (DBField::kGlobal | DBField::kUnstored)) == 0)
    DBDependSetOptions(field, field.GetOptions() & ~kReadsOtherFiles);
}

bool DBDepend::FindDependency(HBPosition& position, const HBAbstractKey& listKey,
                              const HBAbstractKey& fieldKey, HBAbstractKey& out) {
  HBPosition list;
  if (!list.GetAnchor(position, listKey)) return false;
  bool found = false;
  DBDependForEach(list, [&](const HBAbstractKey& x, uint32_t kind, uint8_t, bool) {
    if (found || kind != HBPosition::kHierarchyEntry || x == fieldKey) return;
    HBPosition entries;
    if (entries.GetAnchor(list, x) && entries.Get(fieldKey) != HBPosition::kNoEntry) {
      out = x;
      found = true;
    }
  });
  return found;
}

bool DBDepend::HasDependency(const DBField& field, DBFieldSpec& spec) {
  auto* catalog = dynamic_cast<DBFieldCatalog*>(field.GetCatalog());
  if (catalog == nullptr) return false;
  DBDependDataPos held(*catalog, KDependencies, false);
  if (!held.Found()) return false;
  HBPosition& store = held.Get();
  HBKey<255> other;
  if (!FindDependency(store, KDirect, field.GetKey(), other) &&
      !FindDependency(store, KValidation, field.GetKey(), other))
    return false;
  spec.Set(catalog->GetTableKey(), other, 1);
  return true;
}

// ----- rebuilding one table -----

Error DBDepend::RebuildTriggerTable(bool rederive) {
  DBFileUser* user = mCatalog.GetFileUser();
  if (user == nullptr) return Error(100);
  // An occurrence catalog that is open already (a schema commit rebuilding
  // its tables) takes the table in its working area and commits it with
  // the rest.  Otherwise a schema of our own opens both catalogs, so that
  // the trigger table and the option bits found here reach the file.
  DBTableAliasCatalog* aliases = mCatalog.GetTableAliasCatalog();
  if (aliases == nullptr || !aliases->IsOpen() || !mCatalog.IsOpen()) {
    DBSchema own(user);
    DBFieldCatalog* fields = own.GetFieldCatalog(mCatalog.GetTableKey(), false);
    if (fields == nullptr) return Error(106);
    Error err = own.GetTableAliasCatalog().Open(false);
    if (err.code == 0) err = fields->Open(false);
    if (err.code != 0) {
      own.Abort();
      return err;
    }
    DBDepend inner(*fields, mTask);
    err = inner.RebuildTriggerTable(rederive);
    if (err.code == 0) err = own.Commit(nullptr);
    if (err.code != 0) own.Abort();
    mCatalog.ClearCachedData();
    return err;
  }
  if (mTask) mTask->Continue(1);

  if (rederive) DeleteAndRebuildDirectDependencies();
  if (mTask) mTask->Continue(2);

  mClosure = std::make_unique<DBTempPosition>(user);
  mOrder = std::make_unique<DBTempPosition>(user);
  {
    HBPosition copy;
    copy.SetAnchor(*mClosure, KDirect);
    BuildDirectDependencyList(copy);
  }
  if (mTask) mTask->Continue(3);

  DBDependDataPos held(*aliases, KDependencies, true);
  if (!held.Found()) return Error(10);
  HBPosition& tables = held.Get();
  tables.Delete(mCatalog.GetTableKey());
  HBPosition trigger;
  trigger.SetAnchor(tables, mCatalog.GetTableKey());
  trigger.Put(KDependencyVersion, HBInt16Key(kDependencyVersion));
  if (mTask) mTask->Continue(4);

  ExpandDependencies(trigger);
  if (mCatalog.IsShadow()) {
    HBKey<16> key;
    key.Concat(KRequired, KBegin);
    trigger.PutNodeIfMissing(key);
  }
  MarkPureCalcs();
  SetAggregateDependencies();
  ConstructTriggerTable(trigger);
  if (mTask) mTask->Continue(5);
  trigger.Disassociate();
  held.Done();
  mClosure.reset();
  mOrder.reset();
  mCatalog.ClearCachedData();
  if (mTask) mTask->Continue(6);
  return Error(0);
}

void DBDepend::DeleteAndRebuildDirectDependencies() {
  DBKeyIterator<DBFieldCatalog, DBField> it(&mCatalog);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBField* f = it.Current();
    if (f) UpdateDependencies(*f, false);
  }
}

void DBDepend::BuildDirectDependencyList(HBPosition& copy) {
  DBDependDataPos held(mCatalog, KDependencies, false);
  if (!held.Found()) return;
  HBPosition& store = held.Get();
  HBPosition direct;
  if (direct.GetAnchor(store, KDirect)) copy.CopyFromAnchor(direct, true);

  HBPosition relations;
  if (!relations.GetAnchor(store, KRelations)) return;
  DBFileUser* user = mCatalog.GetFileUser();
  DBTableAliasCatalog* aliases = user ? user->GetTableAliasCatalog() : nullptr;
  if (aliases == nullptr) return;
  DBDependForEach(relations, [&](const HBAbstractKey& f, uint32_t kind, uint8_t, bool) {
    if (kind != HBPosition::kHierarchyEntry) return;
    DBField field(&mCatalog, f);
    HBPosition froms;
    if (!froms.GetAnchor(relations, f)) return;
    DBDependForEach(froms, [&](const HBAbstractKey& from, uint32_t kind2, uint8_t, bool) {
      if (kind2 != HBPosition::kHierarchyEntry) return;
      HBPosition tos;
      if (!tos.GetAnchor(froms, from)) return;
      DBDependForEach(tos, [&](const HBAbstractKey& to, uint32_t, uint8_t, bool) {
        DBRelation relation(aliases->GetFileUser(), KNull);
        bool fromIsLeft = false;
        if (!relation.SetAtFirst(from, to, fromIsLeft)) return;
        HBKey<255> predKey;
        DBJoinPred pred;
        for (bool more = relation.GetFirstJoinPredicate(predKey, pred); more;
             more = relation.GetNextJoinPredicate(predKey, pred)) {
          const HBAbstractKey& match = pred.GetRelatedField(!fromIsLeft);
          if (match.IsEmpty() || match == KUnknown) continue;
          DBField matchField(&mCatalog, match);
          uint8_t type = 1;
          if (field.GetMaxRepetitions() >= 2 && matchField.GetMaxRepetitions() == 1) type = 2;
          HBKey<255> entry;
          if (entry.Concat(f, match)) DBDependWriteType(copy, entry, type);
        }
      });
    });
  });
}

void DBDepend::ExpandDependencies(HBPosition& trigger) {
  DBKeyIterator<DBFieldCatalog, DBField> it(&mCatalog);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBField* f = it.Current();
    if (f == nullptr) continue;
    const uint32_t options = f->GetOptions();
    if (options & kPureCalc) DBDependSetOptions(*f, options & ~kPureCalc);
    const uint8_t kind = f->GetFieldType();
    if (kind == DBField::kCalculated || kind == DBField::kSummary ||
        (f->GetOptions() & (kDBDependAutoEnterBits | DBField::kAutoEnterLookup)))
      ComputeClosure(trigger, *f);
    HBKey<255> key;
    if (f->GetDataType() == DBField::kBinary && !(f->GetOptions() & DBField::kUnstored)) {
      key.Concat(KContainer, f->GetKey());
      trigger.PutNodeIfMissing(key);
    }
    if (kind == DBField::kSummary) {
      key.Concat(KSummaryFields, f->GetKey());
      trigger.PutNodeIfMissing(key);
    }
    const uint32_t validation = f->GetValidationOptions();
    if (validation & (DBField::kValidateCalc | DBField::kNotEmpty | DBField::kUnique |
                      DBField::kExisting)) {
      key.Concat(KRequired, f->GetKey());
      trigger.PutNodeIfMissing(key);
      if (validation & DBField::kValidateAlways) {
        key.Concat(KRequired, KBegin, f->GetKey());
        trigger.PutNodeIfMissing(key);
      }
    }
  }
}

void DBDepend::ComputeClosure(HBPosition& trigger, const DBField& field) {
  const HBAbstractKey& f = field.GetKey();
  HBPosition directs;
  HBKey<255> key;
  key.Concat(KDirect, f);
  if (!directs.GetAnchor(*mClosure, key)) return;  // no direct dependency: no order number
  const bool isCalc = DBDependIsCalc(field);
  HBKey<255> summaryKey;
  summaryKey.Concat(KSummaryFields, f);

  HBPosition closure;
  closure.SetAnchor(*mClosure, f);
  DBTempPosition listA(mCatalog.GetFileUser());
  DBTempPosition listB(mCatalog.GetFileUser());
  uint32_t count = 0;
  DBDependForEach(directs, [&](const HBAbstractKey& d, uint32_t, uint8_t t, bool hasType) {
    if (!hasType) return;
    DBDependWriteType(closure, d, t);
    ++count;
    if (!DBDependIsPacked(d)) DBDependWriteType(listA, d, t);
  });
  if (count == 0) return;

  HBPosition* current = &listA;
  HBPosition* other = &listB;
  for (;;) {
    bool added = false;
    DBDependForEach(*current, [&](const HBAbstractKey& x, uint32_t, uint8_t o, bool hasType) {
      if (!hasType) return;
      if (isCalc && DBDependIsSummaryKey(mCatalog, x)) trigger.PutNodeIfMissing(summaryKey);
      HBPosition merged;
      if (x != f && merged.GetAnchor(*mClosure, x) && x != KDirect) {
        DBDependForEach(merged, [&](const HBAbstractKey& y, uint32_t, uint8_t t, bool ok) {
          if (!ok) return;
          if (isCalc && DBDependIsSummaryKey(mCatalog, y)) trigger.PutNodeIfMissing(summaryKey);
          const uint8_t u = CombineExpansionDependencies(o, t);
          uint8_t v = 0;
          if (!DBDependReadType(closure, y, v)) {
            DBDependWriteType(closure, y, u);
            ++count;
          } else if (CombineFieldDependencies(v, u) != v) {
            DBDependWriteType(closure, y, CombineFieldDependencies(v, u));
          }
        });
        return;
      }
      HBPosition xDirects;
      key.Concat(KDirect, x);
      if (!xDirects.GetAnchor(*mClosure, key)) return;
      DBDependForEach(xDirects, [&](const HBAbstractKey& y, uint32_t, uint8_t t, bool ok) {
        if (!ok) return;
        uint8_t u = CombineExpansionDependencies(o, t);
        uint8_t v = 0;
        if (!DBDependReadType(closure, y, v)) {
          uint8_t w = 0;
          if (DBDependReadType(*other, y, w)) u = CombineFieldDependencies(u, w);
          DBDependWriteType(closure, y, u);
          ++count;
          if (!DBDependIsPacked(y)) {
            DBDependWriteType(*other, y, u);
            added = true;
          }
        } else {
          const uint8_t z = CombineFieldDependencies(u, v);
          if (z != v) {
            DBDependWriteType(closure, y, z);
            if (!DBDependIsPacked(y)) {
              DBDependWriteType(*other, y, z);
              added = true;
            }
          }
        }
      });
    });
    current->DeleteBelow();
    if (!added) break;
    std::swap(current, other);
  }
  HBKey<255> orderKey;
  orderKey.Concat(HBInt32Key(count), f);
  mOrder->PutNode(orderKey);
}

namespace {

// Calls fn(fieldKey) for every field of the order store, in order.
template <typename Fn>
void DBDependForEachOrdered(HBPosition& order, Fn fn) {
  DBDependForEach(order, [&](const HBAbstractKey& size, uint32_t kind, uint8_t, bool) {
    if (kind != HBPosition::kHierarchyEntry) return;
    HBPosition fields;
    if (!fields.GetAnchor(order, size)) return;
    DBDependForEach(fields, [&](const HBAbstractKey& f, uint32_t, uint8_t, bool) { fn(f); });
  });
}

}  // namespace

void DBDepend::MarkPureCalcs() {
  DBDependForEachOrdered(*mOrder, [&](const HBAbstractKey& g) {
    DBField field(&mCatalog, g);
    if (!DBDependIsCalc(field)) return;
    HBPosition closure;
    if (!closure.GetAnchor(*mClosure, g)) return;
    bool pure = true;
    DBDependForEach(closure, [&](const HBAbstractKey& y, uint32_t, uint8_t t, bool ok) {
      if (!pure || !ok || t == 0 || y >= KAll) return;
      if (DBDependIsPacked(y)) {
        pure = false;
        return;
      }
      DBField read(&mCatalog, y);
      if (!(read.GetOptions() & kPureCalc)) pure = false;
    });
    if (pure) DBDependOverrideOptions(field, kPureCalc);

  });
}

void DBDepend::SetAggregateDependencies() {
  DBDependForEachOrdered(*mOrder, [&](const HBAbstractKey& g) {
    DBField field(&mCatalog, g);
    if (!DBDependIsCalc(field) && !(field.GetOptions() & DBField::kAutoEnterCalc)) return;
    if (field.GetOptions() & kPureCalc) return;
    HBPosition closure;
    if (!closure.GetAnchor(*mClosure, g)) return;
    DBDependForEach(closure, [&](const HBAbstractKey& y, uint32_t, uint8_t t, bool ok) {
      if (ok && t == 0) DBDependWriteType(closure, y, 2);
    });
  });
}

void DBDepend::ConstructTriggerTable(HBPosition& trigger) {
  uint64_t order = 0;
  uint64_t list = 2;
  DBDependForEachOrdered(*mOrder, [&](const HBAbstractKey& g) {
    ++order;
    DBField field(&mCatalog, g);

    DBTriggerRec record;
    record.SetField(field);
    HBKey<255> key;
    key.Concat(KAll, g);
    trigger.Put(key, HBSerialKey<9>(order));
    const HBSerialKey<9> listKey(list);
    HBPosition closure;
    if (closure.GetAnchor(*mClosure, g)) {
      const bool isCalc = DBDependIsCalc(field);
      // A stored calculation that reads a global, unstored or summary field
      // directly cannot be stored.  Decided before any record is written,
      // so that every record of the field carries the same flags.
      if (isCalc && (field.GetOptions() & (DBField::kGlobal | DBField::kUnstored)) == 0) {
        HBPosition directs;
        HBKey<255> dk;
        dk.Concat(KDirect, g);
        bool unstorable = false;
        if (directs.GetAnchor(*mClosure, dk)) {
          DBDependForEach(directs, [&](const HBAbstractKey& d, uint32_t, uint8_t, bool ok) {
            if (unstorable || !ok || DBDependIsPacked(d) || d >= KAll) return;
            if (closure.Get(d) == HBPosition::kNoEntry) return;
            DBField read(&mCatalog, d);
            unstorable = (read.GetOptions() & (DBField::kGlobal | DBField::kUnstored)) != 0 ||
                         read.GetFieldType() == DBField::kSummary;
          });
        }
        if (unstorable) {
          DBDependOverrideOptions(field, DBField::kUnstored);
          record.SetField(field);
        }
      }
      DBDependForEach(closure, [&](const HBAbstractKey& d, uint32_t, uint8_t t, bool ok) {
        if (!ok) return;
        record.SetType(t);
        const uint8_t kindByte = field.GetFieldType();
        if (DBDependIsPacked(d)) {
          DBFieldSpec spec;
          spec.Set(d);
          HBKey<255> entry;
          HBKey<255> head;
          head.Concat(KRelationDepend, spec.GetTableKey());
          if (entry.Concat(head, spec.GetFieldKey(), g)) trigger.Put(entry, &kindByte, 1);
          if (entry.Concat(head, KAll, g)) trigger.Put(entry, &kindByte, 1);
          if (isCalc) {
            DBField related(mCatalog.GetFileUser(), spec);
            if (related.GetOptions() & kReadsOtherFiles)
              DBDependOverrideOptions(field, kReadsOtherFiles);
          }
          return;
        }
        if (d == KSummaryFields) {
          key.Concat(KSummaryFields, g);
          trigger.PutNodeIfMissing(key);
          return;
        }
        if (d >= KAll) {  // the markers of creation and modification
          key.Concat(d, listKey);
          record.Write(trigger, key);
          return;
        }
        DBField source(&mCatalog, d);
        if (isCalc) {
          const uint32_t dOptions = source.GetOptions();
          const uint8_t base = record.GetFlags();
          uint8_t flags = base;
          if (field.GetOptions() & DBField::kUnstored) {
            if (dOptions & DBField::kGlobal) flags |= DBTriggerRec::kUnstoredReadsGlobal;
            flags |= DBTriggerRec::kUnstored;
          }
          if (dOptions & kReadsOtherFiles) DBDependOverrideOptions(field, kReadsOtherFiles);
          record.SetFlags(flags);
          key.Concat(d, d == g ? static_cast<const HBAbstractKey&>(KOne) : listKey);
          record.Write(trigger, key);
          record.SetFlags(base);
          return;
        }
        key.Concat(d, d == g ? static_cast<const HBAbstractKey&>(KOne) : listKey);
        record.Write(trigger, key);
      });
      ++list;
    }
  });
}

// ----- the whole schema -----

void DBDepend::DeleteRelationalDependents(HBPosition& area) {
  DBDependForEach(area, [&](const HBAbstractKey& table, uint32_t kind, uint8_t, bool) {
    if (kind != HBPosition::kHierarchyEntry) return;
    HBPosition node;
    if (!node.GetAnchor(area, table)) return;
    HBPosition relational;
    if (relational.GetAnchor(node, KRelationDepend)) {
      std::vector<HBKey<255>> drop;
      DBDependForEach(relational, [&](const HBAbstractKey& k, uint32_t, uint8_t, bool) {
        if ((DBTableKeyFirstByte(k) & 0xF0) != 0xD0) drop.emplace_back(k);
      });
      for (const auto& k : drop) relational.Delete(k);
    }
    std::vector<HBKey<255>> sources;
    DBDependForEach(node, [&](const HBAbstractKey& s, uint32_t k, uint8_t, bool) {
      if (k == HBPosition::kHierarchyEntry && s != KRelationDepend && s != KAll &&
          s != KSummaryFields && s != KContainer && s != KRequired)
        sources.emplace_back(s);
    });
    for (const auto& s : sources) {
      HBPosition records;
      if (!records.GetAnchor(node, s)) continue;
      std::vector<HBKey<255>> drop;
      std::vector<std::pair<HBKey<255>, DBTriggerRec>> rewrite;
      records.GetBegin();
      HBKey<255> k;
      DBTriggerRec rec;
      while (rec.ReadNext(records, k)) {
        if (rec.GetType() == DBTriggerRec::kRelationalType) {
          drop.emplace_back(k);
        } else if (rec.GetType() != DBTriggerRec::kNodeType &&
                   (rec.GetFlags() & DBTriggerRec::kRelational)) {
          rec.SetFlags(rec.GetFlags() & ~DBTriggerRec::kRelational);
          rewrite.emplace_back(k, rec);
        }
      }
      for (const auto& d : drop) records.Delete(d);
      for (const auto& [rk, r] : rewrite) r.Write(records, rk);
      bool empty = true;
      DBDependForEach(records, [&](const HBAbstractKey&, uint32_t, uint8_t, bool) { empty = false; });
      if (empty) node.Delete(s);
    }
    bool empty = true;
    DBDependForEach(node, [&](const HBAbstractKey&, uint32_t, uint8_t, bool) { empty = false; });
    if (empty) area.Delete(table);
  });
}

void DBDepend::ExpandRelationalDependencies(DBSchema& schema, HBPosition& area) {
  DBTableAliasCatalog& aliases = schema.GetTableAliasCatalog();
  DBFileUser* user = schema.GetFileUser();
  DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(&aliases);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBTableAlias* occurrence = it.Current();
    if (occurrence == nullptr) continue;
    const HBAbstractKey& o = occurrence->GetKey();
    HBKey<16> base;
    aliases.GetBaseTableKey(o, base);
    if (base == KUnknown) continue;
    for (const auto& link : occurrence->GetLinks()) {
      // A named member, not a structured binding: lambdas below capture it.
      const auto& relationKey = link.second;
      DBRelation relation(user, relationKey);
      const bool oIsLeft = relation.GetLeftTable() == o;
      HBKey<255> predKey;
      DBJoinPred pred;
      auto write = [&](const HBAbstractKey& field) {
        if (field.IsEmpty() || field == KUnknown) return;
        HBKey<255> entry;
        HBKey<255> head;
        head.Concat(base, KRelationDepend, field);
        if (entry.Concat(head, o, relationKey)) area.PutNodeIfMissing(entry);
      };
      for (bool more = relation.GetFirstJoinPredicate(predKey, pred); more;
           more = relation.GetNextJoinPredicate(predKey, pred))
        write(pred.GetRelatedField(!oIsLeft));
      if (relation.GetSortRelated(!oIsLeft)) {
        const DBSortSpec& sort = relation.GetSortSpec(!oIsLeft);
        for (const auto& entry : sort.GetEntries()) write(entry.GetFieldSpec().GetFieldKey());
      }
    }
  }
  WriteRelationalEntries(schema, area);
}

void DBDepend::WriteRelationalEntries(DBSchema& schema, HBPosition& area) {
  DBDependForEach(area, [&](const HBAbstractKey& table, uint32_t kind, uint8_t, bool) {
    if (kind != HBPosition::kHierarchyEntry) return;
    HBPosition node;
    HBPosition relational;
    if (!node.GetAnchor(area, table) || !relational.GetAnchor(node, KRelationDepend)) return;
    DBFieldCatalog* catalog = schema.GetFieldCatalog(table, false);
    if (catalog == nullptr) return;
    std::vector<HBKey<255>> listed;
    DBDependForEach(relational, [&](const HBAbstractKey& m, uint32_t, uint8_t, bool) {
      listed.emplace_back(m);
    });
    auto isListed = [&](const HBAbstractKey& g) {
      for (const auto& m : listed)
        if (m == g) return true;
      return false;
    };
    // Dependents that read through a relationship take part in it.
    std::vector<HBKey<255>> sources;
    DBDependForEach(node, [&](const HBAbstractKey& s, uint32_t k, uint8_t, bool) {
      if (k == HBPosition::kHierarchyEntry && s != KRelationDepend && s != KAll) sources.emplace_back(s);
    });
    for (const auto& s : sources) {
      HBPosition records;
      if (!records.GetAnchor(node, s)) continue;
      std::vector<std::pair<HBKey<255>, DBTriggerRec>> rewrite;
      records.GetBegin();
      HBKey<255> k;
      DBTriggerRec rec;
      while (rec.ReadNext(records, k)) {
        if (rec.GetType() == DBTriggerRec::kNodeType) continue;
        if (isListed(rec.GetKey()) && !(rec.GetFlags() & DBTriggerRec::kRelational)) {
          rec.SetFlags(rec.GetFlags() | DBTriggerRec::kRelational);
          rewrite.emplace_back(k, rec);
        }
      }
      for (const auto& [rk, r] : rewrite) r.Write(records, rk);
    }
    for (const auto& m : listed) {
      DBField field(catalog, m);
      DBTriggerRec rec;
      rec.SetRelational(field);
      HBKey<255> key;
      if (key.Concat(m, KBegin)) rec.Write(node, key);
    }
  });
}

void DBDepend::RebuildDependencies(DBSchema& schema, Task* task) {
  DBTableAliasCatalog& aliases = schema.GetTableAliasCatalog();
  const bool wasOpen = aliases.IsOpen();
  if (aliases.Open(false).code != 0) return;
  DBDependDataPos held(aliases, KDependencies, true);
  if (!held.Found()) {
    if (!wasOpen) schema.Abort();
    return;
  }
  HBPosition& area = held.Get();
  DeleteRelationalDependents(area);
  std::vector<HBSerialKey<9>> tables;
  {
    DBKeyIterator<DBTableCatalog, DBTable> it(&schema.GetTableCatalog());
    it.SetAccessCheck(false);
    while (it.Next(1))
      if (DBTable* t = it.Current()) tables.emplace_back(t->GetKey());
  }
  for (const auto& t : tables) {
    uint16_t version = 0;
    bool exists = false;
    HBPosition node;
    if (node.GetAnchor(area, t)) {
      exists = true;
      uint8_t bytes[8] = {};
      uint32_t size = 0;
      if (node.Get(KDependencyVersion, bytes, size, sizeof bytes) == HBPosition::kDataEntry &&
          size == 4 && bytes[0] == 3 && bytes[1] == 2)
        version = uint16_t((bytes[2] << 8) | bytes[3]);
    }
    node.Disassociate();
    if (exists && version > 9) continue;
    DBFieldCatalog* catalog = schema.GetFieldCatalog(t, false);
    if (catalog == nullptr || catalog->Open(false).code != 0) continue;
    DBDepend depend(*catalog, task);
    (void)depend.RebuildTriggerTable(exists);  // a table that fails is left for the next time
  }
  ExpandRelationalDependencies(schema, area);
  held.Done();
  if (!wasOpen && schema.Commit(nullptr).code != 0) schema.Abort();
}

void DBDepend::DeleteDependencyTable(DBTableAliasCatalog& catalog, const HBAbstractKey& tableKey) {
  if (DBIsTempTableKey(tableKey) || tableKey == KUnknown) return;
  DBDependDataPos heldTables(catalog, KDependencies, false);
  if (!heldTables.Found()) return;
  HBPosition& tables = heldTables.Get();
  tables.Delete(tableKey);
  if (!DBDependIsOccurrenceKey(tableKey)) return;
  HBKey<16> base;
  catalog.GetBaseTableKey(tableKey, base);
  if (base == KUnknown || base == tableKey || tables.Get(base) != HBPosition::kHierarchyEntry)
    return;
  DBFileUser* user = catalog.GetFileUser();
  DBFieldCatalog* fields = user ? user->GetFieldCatalog(base) : nullptr;
  if (fields == nullptr || fields->GetFileUser() != user) return;
  DBDependDataPos heldDirect(*fields, KDependencies, false);
  if (!heldDirect.Found()) return;
  HBPosition& direct = heldDirect.Get();
  // Some field's KRelations entries (field, from, to) name the occurrence.
  HBPosition relations;
  if (!relations.GetAnchor(direct, KRelations)) return;
  bool names = false;
  DBDependForEach(relations, [&](const HBAbstractKey& field, uint32_t kind, uint8_t, bool) {
    if (names || kind != HBPosition::kHierarchyEntry) return;
    HBPosition froms;
    if (!froms.GetAnchor(relations, field)) return;
    DBDependForEach(froms, [&](const HBAbstractKey& from, uint32_t kind2, uint8_t, bool) {
      if (names) return;
      if (from == tableKey) {
        names = true;
        return;
      }
      HBPosition tos;
      if (kind2 == HBPosition::kHierarchyEntry && tos.GetAnchor(froms, from) &&
          tos.Get(tableKey) != HBPosition::kNoEntry)
        names = true;
    });
  });
  if (names) tables.Delete(base);
}

// ----- deferred evaluation -----

bool DBDepend::ExpandDependencyList(DBFieldCatalog& catalog, HBPosition& changed,
                                    HBPosition& result, bool includeUnstored) {
  HBPosition all;
  if (!catalog.GetDependencyListPos(all, KAll)) return false;
  auto orderOf = [&](const HBAbstractKey& field, HBKey<16>& order) {
    return all.Get(field, order, 16) == HBPosition::kDataEntry && order.IsValidSerialKey();
  };
  bool any = false;
  DBDependForEach(changed, [&](const HBAbstractKey& k, uint32_t, uint8_t, bool) {
    HBKey<16> order;
    if (k < KAll) {
      DBField field(&catalog, k);
      const uint32_t options = field.GetOptions();
      const bool storedCalc = DBDependIsCalc(field) &&
                              (options & (DBField::kGlobal | DBField::kUnstored)) == 0;
      const bool replacingAutoCalc =
          (options & (DBField::kAutoEnterCalc | DBField::kOverwriteExisting)) ==
          (DBField::kAutoEnterCalc | DBField::kOverwriteExisting);
      if ((storedCalc || replacingAutoCalc) && orderOf(k, order) &&
          result.Get(order) == HBPosition::kNoEntry) {
        DBTriggerRec self;
        self.SetField(field);
        self.SetType(2);
        self.Write(result, order);
        any = true;
      }
    }
    HBPosition list;
    if (!catalog.GetDependencyListPos(list, k)) return;
    list.GetBegin();
    HBKey<255> key;
    DBTriggerRec rec;
    while (rec.ReadNext(list, key)) {
      if (rec.GetType() == DBTriggerRec::kNodeType || rec.GetType() == DBTriggerRec::kRelationalType)
        continue;
      if ((rec.GetFlags() & DBTriggerRec::kUnstored) && !includeUnstored) continue;
      if (!orderOf(rec.GetKey(), order) || result.Get(order) != HBPosition::kNoEntry) continue;
      rec.Write(result, order);
      any = true;
    }
  });
  return any;
}

}  // namespace Velmar
