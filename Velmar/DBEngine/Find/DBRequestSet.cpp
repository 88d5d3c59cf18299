// Request sets and their cursors, and the validator and translator of
// request text.
//
// A request row is a node under [set][KRequests]; its id is listed in the
// set's record-id list.  The cursor's row position points at that node, so
// the record cursor's reading path (DBCursor::GetRowData) works on it
// unchanged.  Rows are not registered with transactions (see the header);
// CommitRow and RevertRow do what a transaction would ask of them.
#include "Velmar/DBEngine/Find/DBRequestSet.h"

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Scan/DBTimeParser.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

bool DBRequestSetIsDateType(DBDataType type) {
  return type == kDBDataType_Date || type == kDBDataType_Time || type == kDBDataType_TimeStamp;
}

// Normalises entered date and time text in place (full-width forms,
// ideographic punctuation).
void DBRequestSetCleanDateText(Text& text) {
  TextBuffer cleaned(text.GetBuffer());
  if (cleaned.NumberDateTimeCleaner(true, 0, cleaned.GetLength())) text.Set(cleaned);
}

}  // namespace

// ============================================================================
// DBRequestSet

std::shared_ptr<DBRequestSet> DBRequestSet::Create(DBFileUser& user, const HBAbstractKey& table,
                                                   const HBAbstractKey& id, Error* error) {
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (proxy == nullptr) {
    if (error) *error = Error(106);
    return nullptr;
  }
  HBKey<64> key(table);
  key.Append(KList);
  if (id != KNull) {
    key.Append(id);
    if (auto found = std::dynamic_pointer_cast<DBRequestSet>(proxy->FindRowSet(key))) {
      if (error) *error = found->GetStatus();
      return found;
    }
  }
  auto set = std::make_shared<DBRequestSet>(user, table, *proxy, key,
                                            id == KNull ? kSerialKey : kGivenKey);
  set->mSelf = set;
  proxy->AddRowSet(set, id != KNull);
  if (error) *error = set->GetStatus();
  return set;
}

DBRequestSet::DBRequestSet(const DBFileUser& user, const HBAbstractKey& table,
                           DBTableProxy& proxy, const HBAbstractKey& key, RowSetKeyType kind)
    : DBRowSet(user, table, proxy, key, kind, false), mRows(true) {
  GetRowSetKey().ExtractLast(mId);
  if (mStatus.code == 0) mRows.Initialize(mPosition, KItems, true);
}

DBRequestSet::~DBRequestSet() {
  mRows.Disassociate();
  if (mKeep || mStatus.code != 0) return;
  if (HBFile* temp = mFileUser->GetTempFile()) {
    HBPosition root(temp);
    root.Delete(GetRowSetKey());
  }
}

DBCursor* DBRequestSet::MakeCursor() {
  return new DBRequestCursor(GetRequestSetPtr(), KBegin);
}

std::shared_ptr<DBRequestSet> DBRequestSet::GetRequestSetPtr() {
  return std::dynamic_pointer_cast<DBRequestSet>(weak_from_this().lock());
}

void DBRequestSet::FlushToDisk() const { mRows.Flush(false); }

void DBRequestSet::LoadSet(const HBPosition& from, const HBAbstractKey& key, bool) {
  // The stored rows keep their own order (their ids); no order tree.
  DBRowSet::LoadSet(from, key, true);
}

void DBRequestSet::SaveSet(HBPosition& to, const HBAbstractKey& key) const {
  if (mStatus.code != 0) {
    to.Delete(key);
    return;
  }
  FlushToDisk();
  HBKey<255> items(key);
  items.Append(KItems);
  HBKey<255> requests(key);
  requests.Append(KRequests);
  to.Delete(key);
  to.CopyFrom(mPosition, KItems, items, true);
  to.CopyFrom(mPosition, KRequests, requests, true);
}

void DBRequestSet::Copy(DBRequestSet& other) {
  if (mStatus.code != 0 || other.mStatus.code != 0) return;
  other.FlushToDisk();
  HBPosition source(other.GetPosition());
  mRows.Disassociate();
  HBPosition root(mFileUser->GetTempFile());
  root.Delete(GetRowSetKey());
  DBRowSet::LoadSet(source, KNull, true);
  ResetCursorOffsets(true);
}

void DBRequestSet::ClearSet() {
  SetDefaultRowKey(KUnknown);
  if (mStatus.code != 0 || mRows.IsClear()) return;
  mPosition.Delete(KRequests);
  mPosition.Delete(KJoinResults);
  mRows.Clear();
  ClearOrder(true);
  SetDefaultRowKey(KUnknown);
}

// ============================================================================
// DBRequestCursor

DBRequestCursor::DBRequestCursor() = default;

DBRequestCursor::DBRequestCursor(const std::shared_ptr<DBRequestSet>& set,
                                 const HBAbstractKey& rowKey)
    : DBCursor(set) {
  DBCursor::Set(rowKey);
}

DBRequestCursor::DBRequestCursor(const DBRequestCursor& other) : DBCursor(other) {
  InvalidateRowPos();
}

DBRequestCursor::~DBRequestCursor() { StartDestructionCleanup(); }

bool DBRequestCursor::operator==(const DBRequestCursor& other) const {
  return GetRecordID() == other.GetRecordID() && GetRowSet() == other.GetRowSet();
}

DBRequestSet* DBRequestCursor::GetRequestSet() const {
  return dynamic_cast<DBRequestSet*>(GetRowSet().get());
}

bool DBRequestCursor::RowExists() const {
  DBRequestSet* set = GetRequestSet();
  return set != nullptr && IsValidRowKey() && set->HasRow(GetRecordID());
}

void DBRequestCursor::Notify(const HBAbstractKey& rowKey) const {
  if (DBFileUser* user = GetFileUser()) user->OnFindRequestChange(GetTableKey(), rowKey);
}

void DBRequestCursor::GetKeyPath(HBAbstractKey& out) const {
  if (mKeyPath.IsEmpty()) {
    if (DBRequestSet* set = GetRequestSet())
      mKeyPath.Concat(set->GetRowSetKey(), KRequests, GetRecordID());
  }
  out = mKeyPath;
}

Error DBRequestCursor::SetupRowPos(bool, bool) {
  DBFileUser* user = GetFileUser();
  HBFile* temp = user ? user->GetTempFile() : nullptr;
  if (temp == nullptr || !IsValidRowKey()) {
    mRowPos.Invalidate();
    return Error(101);
  }
  HBKey<255> path;
  GetKeyPath(path);
  HBPosition root(temp);
  if (!mRowPos.GetAnchor(root, path)) {
    mRowPos.Invalidate();
    mRowPos.Disassociate();
    SetRowPosValid(false);
    return Error(101);
  }
  mGeneration = GetProxyGeneration();
  SetRowPosValid(true);
  return Error(0);
}

HBPosition* DBRequestCursor::GetRowPos() {
  if (!IsRowPosValid()) (void)SetupRowPos(true, false);
  return &mRowPos;
}

void DBRequestCursor::Flush() {
  SetRowPosValid(false);
  mRowPos.Disassociate();
  mKeyPath = HBKey<64>();
}

Error DBRequestCursor::Create(DBTransaction& transaction, DBCursor* source, bool atEnd) {
  DBRequestSet* set = GetRequestSet();
  if (set == nullptr) return Error(-1);
  if (set->GetStatus().code != 0) return set->GetStatus();
  if (source) {
    if (!source->IsReadable()) return Error(200);
    auto* request = dynamic_cast<DBRequestCursor*>(source);
    if (request ? !request->RowExists() : !source->RowExists()) return Error(101);
  }
  HBPosition& setPosition = set->GetPosition();
  if (!setPosition.IsValid(true)) return Error(-1);
  HBPosition requests;
  requests.SetAnchor(setPosition, KRequests);
  HBKey<255> rowKey;
  const Error generated = rowKey.GenerateSerialKey(requests, 1);
  if (generated.code != 0) return generated;
  requests.PutNode(rowKey);
  const DBRow previous(GetRow());
  DBCursor::Set(rowKey);
  SetAccessFlags(uint16_t(GetAccessFlags() | kCachedAccess));
  if (source) CopyRowData(transaction, *source);
  if (atEnd || !previous.GetRid().IsValidSerialKey())
    set->AddRow(DBRow(rowKey), DBRow(KEnd));
  else
    set->AddRow(DBRow(rowKey), previous);
  (void)transaction;
  Notify(rowKey);
  return Error(0);
}

Error DBRequestCursor::Delete(DBTransaction&, int64_t count, InteractiveErrorHandler*) {
  DBRequestSet* set = GetRequestSet();
  if (set == nullptr) return Error(0);
  DBRequestCursor walker(*this);
  for (int64_t i = 0; i < count && walker.IsValidRowKey(); ++i) {
    DBRequestCursor doomed(walker);
    const HBSerialKey<9> rowKey(walker.GetRecordID());
    const bool more = walker.GetNext();
    set->RemoveRow(DBRow(rowKey));
    doomed.DeleteRowData();
    Notify(rowKey);
    if (!more) break;
  }
  ResetState();
  return Error(0);
}

Error DBRequestCursor::DeleteAll(DBTransaction&, InteractiveErrorHandler*) {
  DBRequestSet* set = GetRequestSet();
  if (set == nullptr) return Error(0);
  set->GetPosition().Delete(KRequests);
  set->GetRowIdList()->Clear();
  set->ClearOrder(true);
  ResetState();
  Notify(KUnknown);
  return Error(0);
}

Error DBRequestCursor::OpenRow(DBTransaction&) {
  if (!IsWriteable()) return Error(200);
  return SetupRowPos(false, false);
}

Error DBRequestCursor::CommitRow(DBTransaction&, HBPosition&, HBPosition&, int32_t state) {
  if (state == DBTransaction::kRowDeleted) DeleteRowData();
  else if (state == DBTransaction::kRowModified) IncrementModCount();
  return Error(0);
}

void DBRequestCursor::RevertRow(DBTransaction&, HBPosition& saved, int32_t state) {
  DBRequestSet* set = GetRequestSet();
  if (set == nullptr) return;
  const HBSerialKey<9> rowKey(GetRecordID());
  if (state == DBTransaction::kRowDeleted) {
    set->AddRow(DBRow(rowKey));
  } else if (state == DBTransaction::kRowModified) {
    if (SetupRowPos(false, false).code == 0) {
      HBPosition source(saved);
      mRowPos.DeleteBelow();
      mRowPos.CopyFromAnchor(source, true);
    }
  } else if (state == DBTransaction::kRowNew) {
    set->RemoveRow(DBRow(rowKey));
    DeleteRowData();
  }
  Notify(rowKey);
}

bool DBRequestCursor::GetOmitState() {
  if (SetupRowPos(true, false).code != 0) return false;
  return mRowPos.Get(KBegin) != HBPosition::kNoEntry;
}

Error DBRequestCursor::SetOmitState(DBTransaction& transaction, bool toggle, bool omit) {
  const Error opened = OpenRow(transaction);
  if (opened.code != 0) return opened;
  const bool has = mRowPos.Get(KBegin) != HBPosition::kNoEntry;
  if ((toggle && has) || (!toggle && !omit)) mRowPos.Delete(KBegin);
  else mRowPos.Put(KBegin, nullptr, 0);
  Notify(KUnknown);
  return Error(0);
}

Error DBRequestCursor::GetData(DBData& value, const DBFieldSpec& spec, const DBField* field,
                               uint16_t loadFlags, uint16_t) {
  if (field == nullptr) return Error(102);
  const auto type = DBDataType(field->GetDataType());
  value.Clear(type);
  if (field->GetOptions() & DBField::kGlobal) {
    // Every request shares the table's global value.
    if (GetFileUser() == nullptr) return Error(106);
    DBRecordCursor global(*GetFileUser(), spec.GetTableKey(), KBegin);
    return global.GetData(value, spec, field, loadFlags, 0xFFFF);
  }
  if (field->GetAccessLevel() == kDBAccessNone && !(GetAccessFlags() & kIgnoreFieldAccess))
    return GetAccessError(Error(202), field);
  HBKey<15> key;
  spec.GetFieldSpecKey(key);
  const Error asked =
      GetFileUser()->OnDataRequest(this, spec.GetFieldKey(), spec.GetRepetition(), value);
  if (asked.code != 10) return asked;
  if (field->GetFieldType() == DBField::kSummary) return Error(0);
  const Error read = GetRowData(value, *field, key, loadFlags);
  value.SetIsRequest(true);
  return read;
}

Error DBRequestCursor::ValidateData(DBTransaction&, DBData& value, const DBField& field,
                                    const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                                    bool fullValidation) {
  if (value.IsEmpty()) return Error(0);
  const uint32_t options = field.GetValidationOptions();
  const bool strict =
      fullValidation && (options & (DBField::kStrictNumeric | DBField::kStrictFourDigitYear |
                                    DBField::kStrictTimeOfDay)) != 0;
  value.SetIsRequest(true);
  Text& text = *value.operator->();
  DBRequestValidator validator(text, value.GetLocale(), DBDataType(field.GetDataType()), strict,
                               !fullValidation);
  DBError error(validator.Validate());
  ProcessFieldError(GetFileUser(), &spec, handler, error);
  return error;
}

Error DBRequestCursor::PutData(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                               const DBField& field, InteractiveErrorHandler* handler,
                               bool fullValidation) {
  if (field.GetOptions() & DBField::kGlobal) {
    if (GetFileUser() == nullptr) return Error(106);
    DBRecordCursor global(*GetFileUser(), spec.GetTableKey(), KBegin);
    return global.PutData(transaction, value, spec, &field, handler, fullValidation);
  }
  if (field.GetAccessLevel() == kDBAccessNone && !(GetAccessFlags() & kIgnoreFieldAccess))
    return GetAccessError(Error(201), &field);
  if (field.GetFieldType() == DBField::kSummary || field.GetDataType() == DBField::kBinary)
    return Error(201);
  Error error = OpenRow(transaction);
  if (error.code != 0) return error;
  error = ValidateData(transaction, value, field, spec, handler, fullValidation);
  if (error.code != 0) return error;
  HBKey<15> key;
  spec.GetFieldSpecKey(key);
  DBTableProxy* proxy = GetTableProxy();
  const HBAbstractKey& table = proxy ? proxy->GetTableKey() : GetTableKey();
  error = value.Save(GetFileUser(), mRowPos, key, DBDataType(field.GetDataType()), table,
                     nullptr);
  if (error.code == 0) Notify(GetRecordID());
  return error;
}

// ============================================================================
// Validation and translation of request text

DBRequestValidator::DBRequestValidator(Text& text, const Locale& locale, DBDataType type,
                                       bool strict, bool lenient)
    : DBFindParser(text, locale, type), mStrict(strict), mLenient(lenient) {}

Error DBRequestValidator::Validate() const {
  if (DBRequestSetIsDateType(mDataType)) {
    DBRequestSetCleanDateText(mText);
    DBTimeParser parser(mLocale, mStrict);
    const Error parsed = parser.Parse(mText.GetBuffer(), mDataType, true);
    if (parsed.code == 0) parser.GetAsText(mText, mLocale);
    return parsed;
  }
  return ParsePredicate();
}

Error DBRequestValidator::Process(const Text& operand, uint32_t position, Opcode, bool, uint32_t& next,
                                  uint32_t& end) const {
  if (operand.GetLength() == 0) return Error(0);
  if (mDataType == kDBDataType_Number && !mStrict) return Error(0);
  Text checked(operand);
  const Error error = DBData::Validate(checked, mLocale, mDataType, mStrict, mLenient);
  if (error.code == 0 && checked.GetLength() != operand.GetLength())
    return Substitute(checked, position, operand.GetLength(), next, end);
  return error;
}

DBRequestTranslator::DBRequestTranslator(Text& text, const Locale& locale, DBDataType type,
                                         const Locale& target)
    : DBFindParser(text, locale, type), mTarget(target) {}

void DBRequestTranslator::Translate() const {
  if (DBRequestSetIsDateType(mDataType)) {
    DBRequestSetCleanDateText(mText);
    DBTimeParser parser(mLocale, false);
    if (parser.Parse(mText.GetBuffer(), mDataType, true).code == 0)
      parser.GetAsText(mText, mTarget);
    return;
  }
  (void)ParsePredicate();
}

Error DBRequestTranslator::Process(const Text& operand, uint32_t position, Opcode, bool,
                                   uint32_t& next, uint32_t& end) const {
  const uint32_t length = operand.GetLength();
  if (mDataType == kDBDataType_Text || length == 0) return Error(0);
  const std::u16string chars = operand.GetBuffer().Chars();
  if (length == 2 && Unicode::ConvertToASCII(chars[0]) == u'/' &&
      Unicode::ConvertToASCII(chars[1]) == u'/')
    return Error(0);
  // The operand's span of the request text, as typed.
  const std::u16string typed = mText.GetBuffer().Chars().substr(position, length);
  unistring converted(typed);
  DBData::TranslateToLocale(converted, mLocale, mTarget, mDataType);
  return Substitute(Text(converted), position, length, next, end);
}

void OverrideValidationErrors::Process(Error& error) {
  switch (error.code) {
    case 500:
    case 501:
    case 502:
    case 508:
      error = Error(0);
      break;
    default:
      break;
  }
}

}  // namespace Velmar
