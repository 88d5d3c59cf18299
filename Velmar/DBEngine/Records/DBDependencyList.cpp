// Evaluating trigger lists: stored calculations, auto-enter options and
// change announcements for the dependents of one source of one record.
#include "Velmar/DBEngine/Records/DBDependencyList.h"

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

namespace {

struct DBDependencyListErrorStore {
  bool mRecording = false;
  DBDependencyList::EvalErrors::Counts mCounts;
};

DBDependencyListErrorStore& DBDependencyListErrors() {
  thread_local DBDependencyListErrorStore store;
  return store;
}

DBFieldCatalog* DBDependencyListCatalog(DBRecordCursor& cursor) {
  DBTableProxy* proxy = cursor.GetTableProxy();
  return proxy ? proxy->GetFieldCatalog() : nullptr;
}

// A write that failed because the storage refused it (disk full): the
// evaluation stops and the error goes up, so that a commit fails instead
// of committing a record without its computed values.
bool DBDependencyListIsStorageFailure(const Error& err) { return err.code == 809; }

// Get selectors of the auto-enter creation and modification values, by
// the field's choice (0-4 creation, 5-9 modification).
constexpr uint16_t kDBDependencyListSelectors[5] = {1002, 1029, 1063, 1031, 1032};

}  // namespace

// ----- evaluation errors -----

void DBDependencyList::EvalErrors::StartRecording() {
  DBDependencyListErrors().mRecording = true;
}

DBDependencyList::EvalErrors::Counts DBDependencyList::EvalErrors::StopRecording() {
  DBDependencyListErrorStore& store = DBDependencyListErrors();
  store.mRecording = false;
  Counts out = std::move(store.mCounts);
  store.mCounts.clear();
  return out;
}

void DBDependencyList::EvalErrors::AddError(const HBAbstractKey& fieldKey) {
  DBDependencyListErrorStore& store = DBDependencyListErrors();
  if (!store.mRecording) return;
  ++store.mCounts[HBKey<16>(fieldKey)];
}

// ----- positioning -----

DBDependencyList::DBDependencyList(DBRecordCursor& cursor, const HBAbstractKey& key)
    : mCursor(&cursor) {
  mSourceKey.Clear();
  if (!key.IsEmpty()) Reset(key);
}

DBDependencyList::~DBDependencyList() { mListPos.Disassociate(); }

bool DBDependencyList::Reset(const HBAbstractKey& key) {
  if (key == mSourceKey && mListPos.GetFilePtr() != nullptr) return mListValid;
  mSourceKey = key;
  mListPos.Disassociate();
  DBFieldCatalog* catalog = DBDependencyListCatalog(*mCursor);
  mListValid = catalog != nullptr && catalog->GetDependencyListPos(mListPos, key);
  return mListValid;
}

void DBDependencyList::SetListPos(HBPosition& position, const HBAbstractKey& key, bool valid) {
  mListPos = position;
  mSourceKey = key;
  mListValid = valid;
}

// ----- evaluation -----

Error DBDependencyList::Eval(DBTransaction& transaction, uint32_t mode, int16_t n) {
  if (!mListValid) return Error(0);
  if (!mScratch) mScratch = DBData::GetTempDBData();
  mTransaction = &transaction;
  mMode = mode;
  mNoRecord = (mode & kNoRecord) != 0;
  DBFieldCatalog* catalog = DBDependencyListCatalog(*mCursor);
  if (catalog == nullptr) return Error(0);
  // The evaluation's own writes neither evaluate dependents again nor
  // stop at field access.
  const uint16_t savedFlags = uint16_t(mCursor->GetAccessFlags());
  mCursor->SetAccessFlags(savedFlags | DBCursor::kNoDependents | DBCursor::kIgnoreFieldAccess);
  Error result(0);
  mListPos.GetBegin();
  HBKey<32> listKey;
  while (mRecord.ReadNext(mListPos, listKey)) {
    const uint8_t type = mRecord.GetType();
    if (type == DBDepend::DBTriggerRec::kNodeType) continue;
    if (type == DBDepend::DBTriggerRec::kRelationalType) continue;
    if ((mode & kOnlyUnstored) && !(mRecord.GetFlags() & DBDepend::DBTriggerRec::kUnstored))
      continue;
    mField = std::make_unique<DBField>(catalog, mRecord.GetKey());
    mSpec.Set(mCursor->GetTableKey(), mRecord.GetKey(), 1);
    if (mode & kNotifyOnly) {
      Notify();
      continue;
    }
    Error err(0);
    switch (mRecord.GetKind()) {
      case DBField::kSummary:
        if (!transaction.IsEngineInternal()) Notify();
        break;
      case DBField::kCalculated: {
        const bool unstored = (mRecord.GetFlags() & DBDepend::DBTriggerRec::kUnstored) ||
                              (mField->GetOptions() & DBField::kUnstored);
        if (unstored) {
          if (!transaction.IsEngineInternal()) {
            mSpec.SetRepetition(type == 1 ? n : 1);
            Notify();
          }
          break;
        }
        RefCountedObjPtr<DBCalcFormula> formula(mField->GetCalculationCode(0));
        if (!formula) break;
        if (type == 1 && (mode & kAllRepetitions)) mRecord.SetType(2);
        err = EvalDependent(formula.Get(), n);
        break;
      }
      default:
        if (mCursor->IsAutoEntryEnabled()) err = EvalDependent(nullptr, n);
        break;
    }
    if (err.code == 303 || DBDependencyListIsStorageFailure(err)) {
      result = err;
      break;
    }
  }
  mCursor->SetAccessFlags(savedFlags);
  return result;
}

Error DBDependencyList::EvalDependent(DBCalcFormula* formula, int16_t n) {
  switch (mRecord.GetType()) {
    case 0:
    case 2:
      mSpec.SetRepetition(1);
      return EvalAllReps(formula);
    case 1:
      if (n == 1 || n <= int16_t(mField->GetMaxRepetitions())) {
        mSpec.SetRepetition(n);
        mMoreRepetitions = 0;
        return EvalOneRep(formula);
      }
      return Error(0);
    default:
      return Error(0);
  }
}

Error DBDependencyList::EvalAllReps(DBCalcFormula* formula) {
  mMoreRepetitions = 1;
  for (;;) {
    Error err = EvalOneRep(formula);
    if (err.code != 0 || mMoreRepetitions == 0 ||
        mSpec.GetRepetition() >= int16_t(mField->GetMaxRepetitions()))
      return err;
    mSpec.SetRepetition(int16_t(mSpec.GetRepetition() + 1));
  }
}

Error DBDependencyList::SolveInto(DBCalcFormula& formula) {
  formula.mRepetition = mSpec.GetRepetition();
  formula.mEvaluateIfAllEmpty = (mField->GetOptions() & DBField::kAlwaysEvaluate) != 0;
  formula.mRepetitionProbe = mMoreRepetitions;
  DBFieldCatalog* catalog = DBDependencyListCatalog(*mCursor);
  const DBFieldSpec spec(catalog ? catalog->GetTableKey() : KUnknown, mField->GetKey(),
                         mSpec.GetRepetition());
  DBConstantArg result{FixPt()};
  const Error err = formula.Solve(result, mCursor, &spec, mField.get());
  mMoreRepetitions = formula.mRepetitionProbe;
  const auto type = static_cast<DBDataType>(mField->GetDataType());
  const DBFileUser* user = mCursor->GetFileUser();
  const Locale locale = DBFileUser::GetLocale(user);
  switch (result.GetValueType()) {
    case DBDataArg::kNumber:
      if (result.IsQuestion()) {
        (void)mScratch->SetAsText(unistring(u"?"), locale, kDBDataType_Text);
      } else {
        mScratch->SetAsNumber(result.GetNumber(), result.GetDataType());
      }
      break;
    case DBDataArg::kBoolean:
      mScratch->SetAsNumber(FixPt(result.GetBoolean() ? 1 : 0, FixPt()), kDBDataType_Boolean);
      break;
    case DBDataArg::kText:
      // A container result keeps its streams; any other text is text.
      if (const DBData* container = result.GetContainerValue())
        *mScratch = *container;
      else
        (void)mScratch->SetAsText(result.GetText(), locale, kDBDataType_Text);
      break;
    default:
      mScratch->Clear(type);
      break;
  }
  mScratch->ConvertData(type);
  return err;
}

Error DBDependencyList::WriteScratch() {
  return mCursor->PutData(*mTransaction, *mScratch, mSpec, mField.get(), nullptr, false);
}

Error DBDependencyList::EvalOneRep(DBCalcFormula* formula) {
  if (formula == nullptr) return AutoEnterData();
  const Error solved = SolveInto(*formula);
  const Error written = WriteScratch();
  if ((solved.code == 0 && written.code != 0) ||
      (solved.code != 0 && (solved.code < 500 || solved.code > 502)))
    EvalErrors::AddError(mField->GetKey());
  if (DBDependencyListIsStorageFailure(written)) return written;
  return solved;
}

Error DBDependencyList::AutoEnterData() {
  const uint32_t options = mField->GetOptions();
  bool put = false;
  Error err(0);
  const DBFileUser* user = mCursor->GetFileUser();
  const Locale locale = DBFileUser::GetLocale(user);
  if (mMode & kCreation) {
    if (options & DBField::kSerialOnCreation) {
      err = DoAutoEnterSerial(put);
    } else if (options & DBField::kAutoEnterVariable) {
      err = DoAutoEnterVariable(put);
    } else if (options & DBField::kAutoEnterConstant) {
      (void)mScratch->SetAsText(mField->GetMemberData(KAutoValue), locale, kDBDataType_Text);
      put = true;
    } else if (options & DBField::kPreviousRecord) {
      DBTableProxy* proxy = mCursor->GetTableProxy();
      if (proxy != nullptr) {
        const HBSerialKey<9> last(proxy->GetLastVisitedRow());
        proxy->SetNextVisitedRow(mCursor->GetRecordID());
        if (last.IsValidSerialKey() && last != mCursor->GetRecordID()) {
          DBRecordCursor previous(*mCursor);
          if (previous.Set(last) &&
              previous.GetData(*mScratch, mSpec, mField.get(), 0xFFFF, 0xFFFF).code == 0)
            put = true;
        }
      }
    }
  } else if (mMode & kModification) {
    if (options & DBField::kSerialOnCommit) {
      err = DoAutoEnterSerial(put);
    } else if (options & DBField::kAutoEnterVariable) {
      err = DoAutoEnterVariable(put);
    }
  }
  if (err.code != 0) return err;
  if (put) {
    mScratch->ConvertData(static_cast<DBDataType>(mField->GetDataType()));
    const Error written = WriteScratch();
    return DBDependencyListIsStorageFailure(written) ? written : Error(0);
  }
  if (options & DBField::kAutoEnterCalc) {
    if (!(options & DBField::kOverwriteExisting)) {
      // Only where no value is stored yet.
      HBKey<32> repKey;
      mSpec.GetFieldRepetitionKey(repKey);
      if (mCursor->SetupRowPos(true, false).code == 0 && mCursor->GetRowPos() != nullptr &&
          DBCursor::FieldPresent(*mCursor->GetRowPos(), repKey))
        return Error(0);
    }
    RefCountedObjPtr<DBCalcFormula> formula(mField->GetCalculationCode(1));
    if (!formula) return Error(0);
    formula->mAutoExtend = true;
    (void)SolveInto(*formula);
    const Error written = WriteScratch();
    if (DBDependencyListIsStorageFailure(written)) return written;
  }
  return Error(0);
}

Error DBDependencyList::DoAutoEnterSerial(bool& put) {
  if (mTransaction->GetRowState(*mCursor) != DBTransaction::kRowNew) return Error(0);
  unistring next;
  Error err = mField->GenerateSerialValue(next);
  if (err.code != 0) return err;
  (void)mScratch->SetAsText(next, DBFileUser::GetLocale(mCursor->GetFileUser()),
                            kDBDataType_Text);
  put = true;
  return Error(0);
}

Error DBDependencyList::DoAutoEnterVariable(bool& put) {
  put = true;
  const uint8_t choice = mField->GetEntryVariable();
  if (choice > 9) {
    put = false;
    return Error(0);
  }
  const uint16_t selector = kDBDependencyListSelectors[choice % 5];
  DBFileUser* user = mCursor->GetFileUser();
  if (user == nullptr) return Error(100);
  return user->GetValue(selector, mCursor, mSpec.GetRepetition(), *mScratch);
}

// ----- announcements -----

void DBDependencyList::Notify() {
  DBTableProxy* proxy = mCursor->GetTableProxy();
  if (proxy == nullptr) return;
  const uint8_t flags = mRecord.GetFlags();
  const bool noRecord = mNoRecord || (flags & DBDepend::DBTriggerRec::kGlobal) ||
                        mRecord.GetKind() == DBField::kSummary ||
                        (flags & DBDepend::DBTriggerRec::kUnstoredReadsGlobal);
  const HBAbstractKey* rid = noRecord ? nullptr : &mCursor->GetRecordID();
  // Announcing by session message (mode 0x80) goes through the table
  // proxy as well until session messages for single fields exist.
  proxy->NotifyDataChange(DBTableProxy::kDBAttnModify | DBTableProxy::kDBAttnRecord, rid, &mSpec);
}

void DBDependencyList::DoSummaryDependents() {
  if (!mListValid) return;
  mMode = 0;
  mNoRecord = true;
  DBTableProxy* proxy = mCursor->GetTableProxy();
  DBFieldCatalog* catalog = DBDependencyListCatalog(*mCursor);
  if (proxy == nullptr || catalog == nullptr) return;
  mListPos.GetBegin();
  HBKey<32> listKey;
  while (mRecord.ReadNext(mListPos, listKey)) {
    if (mRecord.GetType() == DBDepend::DBTriggerRec::kNodeType ||
        mRecord.GetKind() != DBField::kSummary)
      continue;
    mSpec.Set(proxy->GetTableKey(), KUnknown, 1);
    Notify();
  }
}

bool DBDependencyList::IsLookupTrigger(const DBField& field) {
  auto* catalog = dynamic_cast<DBFieldCatalog*>(field.GetCatalog());
  if (catalog == nullptr) return false;
  HBPosition list;
  if (!catalog->GetDependencyListPos(list, field.GetKey())) return false;
  list.GetBegin();
  HBKey<32> key;
  DBDepend::DBTriggerRec record;
  while (record.ReadNext(list, key)) {
    if (record.GetType() == DBDepend::DBTriggerRec::kNodeType) continue;
    DBField dependent(catalog, record.GetKey());
    if (dependent.GetOptions() & DBField::kAutoEnterLookup) return true;
  }
  return false;
}

// ----- deferred evaluation -----

DBTempDependencyList::DBTempDependencyList(DBRecordCursor& cursor, HBPosition& changed)
    : DBDependencyList(cursor, KNull),
      mExpanded(std::make_unique<DBTempPosition>(cursor.GetFileUser())) {
  DBTableProxy* proxy = cursor.GetTableProxy();
  DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
  if (catalog != nullptr)
    mHasEntries = DBDepend::ExpandDependencyList(*catalog, changed, *mExpanded, false);
  Reset(KDeferred);
}

DBTempDependencyList::~DBTempDependencyList() { mListPos.Disassociate(); }

bool DBTempDependencyList::Reset(const HBAbstractKey& key) {
  if (key != KDeferred) return DBDependencyList::Reset(key);
  SetListPos(*mExpanded, KDeferred, mHasEntries);
  return mHasEntries;
}

}  // namespace Velmar
