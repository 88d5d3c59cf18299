// Velmar::DBRowDataIterator: the stored values of one record.
#include "Velmar/DBEngine/Records/DBRowDataIterator.h"

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

namespace Velmar {

Error DBRowDataIterator::Reset(DBCursor& cursor, bool global) {
  mTableKey = cursor.GetTableKey();
  mGlobal = global;
  mPosition.Disassociate();
  Error err;
  if (global) {
    DBTableProxy* proxy = cursor.GetTableProxy();
    err = proxy ? proxy->GetGlobalRowPos(mPosition) : Error(106);
  } else {
    err = cursor.GetReadableRowPos(mPosition);
  }
  if (err.code == 0) mKey = KBegin;
  return err;
}

bool DBRowDataIterator::GetNext(DBFieldSpec& spec) {
  if (mPosition.GetNext(mKey) == HBPosition::kNoEntry || mKey >= KModCount) {
    mKey = KEnd;
    return false;
  }
  spec.Set(mKey);
  if (spec.GetTableKey() == KUnknown) spec.Set(mTableKey, spec.GetFieldKey(), spec.GetRepetition());
  return true;
}

bool DBRowDataIterator::GetPrev(DBFieldSpec& spec) {
  if (mKey == KEnd) mKey = KModCount;
  if (mPosition.GetPrev(mKey) == HBPosition::kNoEntry || mKey == KBegin) {
    mKey = KBegin;
    return false;
  }
  spec.Set(mKey);
  if (spec.GetTableKey() == KUnknown) spec.Set(mTableKey, spec.GetFieldKey(), spec.GetRepetition());
  return true;
}

bool DBRowDataIterator::Get(const DBFieldSpec& spec) {
  HBKey<15> key;
  spec.GetFieldSpecKey(key);
  return mPosition.Get(key) != HBPosition::kNoEntry;
}

bool DBRowDataIterator::Get(const HBAbstractKey& fieldKey) {
  return DBCursor::FieldPresent(mPosition, fieldKey);
}

}  // namespace Velmar
