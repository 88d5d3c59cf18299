// Velmar::DBFieldIterator: the repetitions of one field of a record.
#include "Velmar/DBEngine/Records/DBFieldIterator.h"

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

namespace Velmar {

uint32_t DBFieldIterator::Reset(DBCursor* cursor, const DBFieldSpec& spec, const DBField& field) {
  mTableKey = spec.GetTableKey();
  const uint32_t options = field.GetOptions();
  const bool unstored = field.GetFieldType() == DBField::kCalculated && (options & DBField::kUnstored);
  mStored = !unstored && field.GetFieldType() != DBField::kSummary;
  mGlobal = (options & DBField::kGlobal) != 0;
  if (mGlobal) {
    mFindMode = false;
    mRelated = false;
  } else {
    mFindMode = cursor && cursor->IsFindRequest();
    mRelated = cursor && !cursor->IsSameTableAlias(spec, field);
  }
  mMaxRepetitions = field.GetMaxRepetitions();
  mCursor = cursor;
  mPositioned = false;
  mPosition.Disassociate();
  return mMaxRepetitions;
}

void DBFieldIterator::Reset(const HBPosition& position, const DBFieldSpec& spec,
                            uint32_t maxRepetitions, bool stored, bool findMode) {
  mPosition = position;
  mTableKey = spec.GetTableKey();
  mMaxRepetitions = maxRepetitions;
  mStored = stored;
  mFindMode = findMode;
  mGlobal = false;
  mRelated = false;
  mCursor = nullptr;
  mPositioned = true;
}

Error DBFieldIterator::SetupPosition(const DBFieldSpec& spec) {
  if (mPositioned) return Error(0);
  if (mCursor == nullptr) return Error(101);
  if (mGlobal) {
    DBFileUser* fu = mCursor->GetFileUser();
    DBTableProxy* proxy = fu ? fu->GetTableProxy(spec.GetTableKey()) : nullptr;
    if (proxy == nullptr) return Error(106);
    Error err = proxy->GetGlobalRowPos(mPosition);
    if (err.code != 0) return err;
  } else if (mRelated && !mFindMode) {
    // The first related record is reached through related sets, which
    // this build does not have: there is no such record.
    return Error(101);
  } else {
    Error err = mCursor->GetReadableRowPos(mPosition);
    if (err.code != 0) return err;
  }
  mPositioned = true;
  return Error(0);
}

void DBFieldIterator::SpecKey(const DBFieldSpec& spec, HBAbstractKey& out) const {
  if (mFindMode) {
    HBKey<15> key;
    spec.GetFieldSpecKey(key);
    out = key;
  } else {
    spec.GetFieldRepetitionKey(out);
  }
}

bool DBFieldIterator::GetRepetition(const DBFieldSpec& spec, Error& err) {
  err = Error(0);
  if (!mStored) return true;
  err = SetupPosition(spec);
  if (err.code != 0) return false;
  HBKey<32> key;
  SpecKey(spec, key);
  return mPosition.Get(key) != HBPosition::kNoEntry;
}

bool DBFieldIterator::Step(DBFieldSpec& spec, Error& err, bool forward) {
  err = Error(0);
  const int32_t next = int32_t(spec.GetRepetition()) + (forward ? 1 : -1);
  if (next < 1 || uint32_t(next) > mMaxRepetitions) return false;
  if (!mStored) {
    spec.SetRepetition(int16_t(next));
    return true;
  }
  err = SetupPosition(spec);
  if (err.code != 0) return false;
  HBKey<255> key;
  {
    HBKey<32> start;
    SpecKey(spec, start);
    key = start;
  }
  const uint32_t kind = forward ? mPosition.GetNext(key) : mPosition.GetPrev(key);
  if (kind == HBPosition::kNoEntry) return false;
  DBFieldSpec found;
  if (mFindMode) {
    found.Set(key);
    if (found.GetTableKey() != spec.GetTableKey()) return false;
  } else {
    HBSerialKey<9> fieldKey;
    int16_t repetition = 1;
    DBFieldSpec::ExtractRepetition(key, fieldKey, repetition);
    found.Set(spec.GetTableKey(), fieldKey, repetition);
  }
  if (found.GetFieldKey() != spec.GetFieldKey()) return false;
  if (found.GetRepetition() < 1 || uint32_t(found.GetRepetition()) > mMaxRepetitions) return false;
  spec.SetRepetition(found.GetRepetition());
  return true;
}

bool DBFieldIterator::GetNextRepetition(DBFieldSpec& spec, Error& err) {
  return Step(spec, err, true);
}

bool DBFieldIterator::GetPrevRepetition(DBFieldSpec& spec, Error& err) {
  return Step(spec, err, false);
}

}  // namespace Velmar
