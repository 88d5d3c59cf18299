// Velmar::DBRecordCursor: the checks of a value entered into a field.
//
// The order of the checks is part of the behaviour users see: the type
// check first (its error ends the checks), then range and length, each
// error handed to the caller's handler, which may clear it to keep the
// value.  An empty value passes every check but "not empty".
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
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

}  // namespace Velmar
