// Velmar::DBRecordCursor: the checks of a value entered into a field.
//
// The order of the checks is part of the behaviour users see: the type
// check first (its error ends the checks), then range and length, each
// error handed to the caller's handler, which may clear it to keep the
// value.  An empty value passes every check but "not empty".
#include <chrono>
#include <string>
#include <thread>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBQuery.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

namespace {

// Hands a validation error to the interactive handler, which may clear it.
Error DBRecordCursorHandleFieldError(InteractiveErrorHandler* handler, Error err) {
  if (err.code != 0 && handler) handler->Process(err);
  return err;
}

bool DBRecordCursorIsDateTime(DBDataType type) {
  return type == kDBDataType_Date || type == kDBDataType_Time || type == kDBDataType_TimeStamp;
}

}  // namespace

Error DBRecordCursor::ValidateData(DBTransaction& transaction, DBData& value, const DBField& field,
                                   const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                                   bool dataEntry) {
  (void)spec;
  const uint32_t options = field.GetValidationOptions();
  const auto type = static_cast<DBDataType>(field.GetDataType());
  if (!dataEntry && !(options & DBField::kValidateAlways)) {
    // Not checked, only normalised.
    if (DBRecordCursorIsDateTime(type) && !value.IsEmpty()) (void)value.Validate(type, false, false);
    return Error(0);
  }
  Error err;
  if (!value.IsEmpty()) {
    DBDataType check = kDBDataType_Invalid;
    bool strict = true;
    if (options & DBField::kStrictNumeric) {
      check = kDBDataType_Number;
    } else if (options & DBField::kStrictFourDigitYear) {
      check = type == kDBDataType_TimeStamp ? kDBDataType_TimeStamp : kDBDataType_Date;
    } else if (options & DBField::kStrictTimeOfDay) {
      check = kDBDataType_Time;
    } else if (DBRecordCursorIsDateTime(type)) {
      check = type;
      strict = false;
    }
    if (check != kDBDataType_Invalid)
      err = DBRecordCursorHandleFieldError(handler, value.Validate(check, strict, false));
    if (err.code == 0) err = ValidateFieldOptions(value, field, spec, handler, dataEntry);
    if (err.code == 0 && dataEntry && (options & (DBField::kUnique | DBField::kExisting)) &&
        !(field.GetOptions() & DBField::kGlobal)) {
      transaction.RemoveFieldError(field, spec, GetRecordID());
      HBPosition held;
      const bool inTransaction = transaction.GetTransactionPos(*this, held) != 0;
      const Error found =
          ValidateByIndex(transaction, value, field, inTransaction ? &held : nullptr, false);
      err = DBRecordCursorHandleFieldError(handler, found);
      // The user chose to keep the value: the error comes back at commit.
      if (found.code != 0 && err.code == 0)
        transaction.SaveFieldError(field, spec, GetRecordID(), found);
    }
  }
  if (err.code == 0 && (field.GetOptions() & DBField::kGlobal) && (options & DBField::kNotEmpty) &&
      value.IsEmpty()) {
    const auto* catalog = dynamic_cast<const DBFieldCatalog*>(field.GetCatalog());
    const DBFileUser* owner = catalog ? catalog->GetFileUser() : GetFileUser();
    const HBAbstractKey& table = catalog ? catalog->GetTableKey() : GetTableKey();
    if (!transaction.IsHeld(owner, table))
      err = DBRecordCursorHandleFieldError(handler, Error(509));
  }
  return err;
}

Error DBRecordCursor::ValidateFieldOptions(DBData& value, const DBField& field,
                                           const DBFieldSpec& /*spec*/,
                                           InteractiveErrorHandler* handler, bool dataEntry) {
  if (value.IsEmpty()) return Error(0);
  const uint32_t options = field.GetValidationOptions();
  const auto type = static_cast<DBDataType>(field.GetDataType());
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(field.GetCatalog());
  const Locale locale = DBFileUser::GetLocale(catalog ? catalog->GetFileUser() : GetFileUser());
  if (options & DBField::kInRange) {
    DBData bound;
    Error converted = bound.SetAsText(field.GetMemberData(KMinValue), locale, type);
    Error err;
    if (DBData::Compare(bound, value, type) <= 0) {
      DBData upper;
      Error convertedMax = upper.SetAsText(field.GetMemberData(KMaxValue), locale, type);
      if (DBData::Compare(value, upper, type) > 0)
        err = Error(503);
      else if (converted.code == 0)
        converted = convertedMax;
    } else {
      err = Error(503);
    }
    if (err.code == 0 && converted.code != 0) err = converted;
    err = DBRecordCursorHandleFieldError(handler, err);
    if (err.code != 0) return err;
  }
  if (options & DBField::kMaxDataLength) {
    const uint32_t maximum = field.GetFieldDefinition().mMaxDataLength;
    Error err;
    // Container sizes are judged by the container layer when values are
    // imported; entered texts by their graphemes.
    if (type != kDBDataType_Binary && value.GetAsText().GetBuffer().CountGraphemes() > maximum)
      err = Error(511);
    (void)dataEntry;
    err = DBRecordCursorHandleFieldError(handler, err);
    if (err.code != 0) return err;
  }
  return Error(0);
}

// ---- validation at commit ----

std::atomic<uint32_t> DBRecordCursor::sIndexLockRetryMilliseconds{2000};

Error DBRecordCursor::ValidateByCalc(RefCountedObjPtr<DBCalcFormula>& formula,
                                     const DBField& field, const DBFieldSpec& spec) {
  if (!formula) formula = field.GetCalculationCode(2);
  if (!formula) return Error(0);
  formula->mRepetition = spec.GetRepetition();
  DBConstantArg result{FixPt()};
  const Error err = formula->Solve(result, this, &spec, &field);
  if (err.code != 0 || !result.AsBool()) return Error(507);
  return Error(0);
}

namespace {

// DBQuery::IsExisting, reading 107 (no value index: the index was built but
// holds no entry yet) as "not there"; any other error fails the check.
Error DBRecordCursorIsExisting(DBFileUser& user, const HBAbstractKey& table,
                               const HBAbstractKey& field, const HBAbstractKey& key,
                               HBPosition& exclude, bool& exists) {
  Error err = DBQuery::IsExisting(user, table, field, key, exclude, exists);
  if (err.code == 107) {
    exists = false;
    return Error(0);
  }
  return err;
}

}  // namespace

Error DBRecordCursor::TakeIndexLock(DBTransaction& transaction, const HBAbstractKey& indexKey) {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || transaction.HoldsIndexLock(fu, indexKey)) return Error(0);
  DBLockUser user(fu, transaction.GetTransactionID());
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) return Error(0);
  // W does not wait: another commit that holds the index keeps it only for
  // its own commit, so ask again until it is through.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(sIndexLockRetryMilliseconds.load());
  for (;;) {
    Error err = mgr->Lock(kDBLockW, user, DBLock::MakePath(fu, indexKey), 0, nullptr);
    if (err.code == 0) {
      transaction.AddIndexLock(fu, indexKey);
      return Error(0);
    }
    if (err.code != 8003 || std::chrono::steady_clock::now() >= deadline) return Error(301);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Error DBRecordCursor::ValidateByIndex(DBTransaction& transaction, DBData& value,
                                      const DBField& field, HBPosition* transactionPos,
                                      bool takeLock) {
  const uint32_t options = field.GetValidationOptions();
  HBKey<255> key;
  DBMetaTree::MakeIndexKey(key, value, field);
  if (key == DBMetaTree::KNullEntry) return Error(0);
  if (field.BuildIndexIfMissing(0x80000000).code != 0) return Error(0);
  DBTableProxy* proxy = GetTableProxy();
  DBFileUser* fu = GetFileUser();
  if (proxy == nullptr || fu == nullptr) return Error(0);
  HBKey<64> lockKey;
  lockKey.Concat(proxy->GetTableKey(), KIndex, field.GetKey(), KBegin);
  if (takeLock && (options & DBField::kUnique)) {
    Error err = TakeIndexLock(transaction, lockKey);
    if (err.code != 0) return err;
  }
  DBTempPosition exclude(fu);
  exclude.Put(GetRecordID(), nullptr, 0);
  bool exists = false;
  Error err = DBRecordCursorIsExisting(*fu, proxy->GetTableKey(), field.GetKey(), key, exclude, exists);
  if (err.code != 0) return err;  // cannot tell: the check fails
  if (!exists && transactionPos != nullptr) {
    // Rows of this transaction with lower record ids count as existing.
    HBPosition rows(*transactionPos);  // the table's held rows
    {
      rows.GetBegin();
      HBKey<255> rid;
      int32_t state = 0;
      while (!exists && DBTransaction::GetNextRow(rows, rid, state)) {
        if (!(rid < GetRecordID())) break;
        if (state != DBTransaction::kRowNew && state != DBTransaction::kRowModified) continue;
        DBRecordCursor other(*this);
        if (!other.Set(rid)) continue;
        for (int16_t rep = 1; rep <= int16_t(field.GetMaxRepetitions()) && !exists; ++rep) {
          DBData stored;
          HBKey<32> repKey;
          DBFieldSpec(GetTableKey(), field.GetKey(), rep).GetFieldRepetitionKey(repKey);
          if (other.GetRowData(stored, field, repKey, 0).code != 0 || stored.IsEmpty()) continue;
          HBKey<255> otherKey;
          DBMetaTree::MakeIndexKey(otherKey, stored, field);
          exists = otherKey == key;
        }
      }
    }
  }
  if (exists && (options & DBField::kUnique)) return Error(504);
  if (!exists && (options & DBField::kExisting)) return Error(505);
  return Error(0);
}

Error DBRecordCursor::ValidateByIndexBatch(DBTransaction& transaction, DBData& value,
                                           const DBField& field, HBPosition& changes,
                                           bool takeLock) {
  (void)changes;
  const uint32_t options = field.GetValidationOptions();
  const bool unique = (options & DBField::kUnique) != 0;
  const bool existing = (options & DBField::kExisting) != 0;
  const uint16_t repetitions = field.GetMaxRepetitions();
  HBKey<255> key;
  DBMetaTree::MakeIndexKey(key, value, field);
  const bool emptyKey = key == DBMetaTree::KNullEntry;
  if (repetitions <= 1 && emptyKey) return Error(0);
  if (field.BuildIndexIfMissing(0x80000000).code != 0) return Error(0);
  DBTableProxy* proxy = GetTableProxy();
  DBFileUser* fu = GetFileUser();
  if (proxy == nullptr || fu == nullptr) return Error(0);
  HBKey<64> lockKey;
  lockKey.Concat(proxy->GetTableKey(), KIndex, field.GetKey(), KBegin);
  if (takeLock && unique) {
    Error err = TakeIndexLock(transaction, lockKey);
    if (err.code != 0) return err;
  }
  std::set<HBKey<255>>& accepted = transaction.GetIndexSet(field.GetKey());
  DBTempPosition exclude(fu);
  exclude.Put(GetRecordID(), nullptr, 0);
  auto isDuplicate = [&](const HBAbstractKey& k, Error& err) {
    bool exists = false;
    err = DBRecordCursorIsExisting(*fu, proxy->GetTableKey(), field.GetKey(), k, exclude, exists);
    return exists || accepted.count(HBKey<255>(k)) != 0;
  };
  Error err;
  bool duplicate = isDuplicate(key, err);
  if (err.code != 0) return err;  // cannot tell: the check fails
  std::set<HBKey<255>> own;
  if (repetitions > 1 &&
      (emptyKey || (unique && !duplicate) || (existing && duplicate))) {
    for (int16_t rep = 1; rep <= int16_t(repetitions); ++rep) {
      DBData stored;
      HBKey<32> repKey;
      DBFieldSpec(GetTableKey(), field.GetKey(), rep).GetFieldRepetitionKey(repKey);
      if (GetRowData(stored, field, repKey, 0).code != 0 || stored.IsEmpty()) continue;
      HBKey<255> k;
      DBMetaTree::MakeIndexKey(k, stored, field);
      const bool fresh = own.insert(k).second;
      bool exists = false;
      err = DBRecordCursorIsExisting(*fu, proxy->GetTableKey(), field.GetKey(), k, exclude, exists);
      if (err.code != 0) return err;
      duplicate = exists || (fresh && accepted.count(k) != 0);
      if (unique && duplicate) break;
      if (existing && !duplicate) break;
    }
  }
  if (duplicate && unique) return Error(504);
  if (!duplicate && existing) return Error(505);
  if (!emptyKey) accepted.insert(key);
  accepted.insert(own.begin(), own.end());
  return Error(0);
}

Error DBRecordCursor::ValidateRow(DBTransaction& transaction, HBPosition& changes,
                                  HBPosition& fields, int32_t state) {
  if (state != DBTransaction::kRowNew && state != DBTransaction::kRowModified) return Error(0);
  DBTableProxy* proxy = GetTableProxy();
  DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
  if (catalog == nullptr) return Error(0);
  if (Error err = SetupRowPos(true, false); err.code != 0) return err;
  HBPosition* row = GetRowPos();
  if (row == nullptr) return Error(101);
  HBPosition changed;
  const bool haveChanges = changed.GetAnchor(changes, GetRecordID());
  auto repetitionChanged = [&](const DBField& field, int16_t rep) {
    HBKey<32> repKey;
    DBFieldSpec(GetTableKey(), field.GetKey(), rep).GetFieldRepetitionKey(repKey);
    if (state == DBTransaction::kRowNew) return row->Get(repKey) != HBPosition::kNoEntry;
    return haveChanges && changed.Get(repKey) != HBPosition::kNoEntry;
  };
  fields.GetBegin();
  HBKey<255> fieldKey;
  for (uint32_t kind; (kind = fields.GetNext(fieldKey)) != HBPosition::kNoEntry;) {
    if (fieldKey == KBegin) continue;
    DBField field(catalog, fieldKey);
    if (field.GetFieldType() == DBField::kInvalid) continue;
    const uint32_t validation = field.GetValidationOptions();
    const uint32_t options = field.GetOptions();
    const uint16_t repetitions = field.GetMaxRepetitions();
    const DBFieldSpec spec(proxy->GetTableKey(), field.GetKey(), 1);
    if ((validation & DBField::kNotEmpty) &&
        !(state == DBTransaction::kRowNew && (options & DBField::kSerialOnCommit))) {
      bool present = false;
      if (options & DBField::kGlobal) {
        HBPosition global;
        present = proxy->GetGlobalRowPos(global).code == 0 &&
                  DBCursor::FieldPresent(global, field.GetKey());
      } else {
        present = DBCursor::FieldPresent(*row, field.GetKey());
      }
      if (!present) {
        Error err(509);
        transaction.HandleFieldError(field, spec, GetRecordID(), err);
        if (err.code != 0) return err;
      }
    }
    if (validation & (DBField::kUnique | DBField::kExisting)) {
      bool any = false;
      for (int16_t rep = 1; rep <= int16_t(repetitions) && !any; ++rep)
        any = repetitionChanged(field, rep);
      if (any) {
        DBData value;
        HBKey<32> repKey;
        spec.GetFieldRepetitionKey(repKey);
        if (GetRowData(value, field, repKey, 0).code == 0) {
          Error err = ValidateByIndexBatch(transaction, value, field, changes, true);
          transaction.HandleFieldError(field, spec, GetRecordID(), err);
          if (err.code != 0) return err;
        }
      }
    }
    if (validation & DBField::kValidateCalc) {
      RefCountedObjPtr<DBCalcFormula> formula;
      for (int16_t rep = 1; rep <= int16_t(repetitions); ++rep) {
        const bool always = rep == 1 && (validation & DBField::kValidateCalcAlways);
        if (!always && !repetitionChanged(field, rep)) continue;
        const DBFieldSpec repSpec(proxy->GetTableKey(), field.GetKey(), rep);
        Error err = ValidateByCalc(formula, field, repSpec);
        transaction.HandleFieldError(field, repSpec, GetRecordID(), err);
        if (err.code != 0) return err;
      }
    }
  }
  return Error(0);
}

}  // namespace Velmar
