// Field definitions: the stored records of a field and the operations on
// them that need no calculation engine.
#include "Velmar/DBEngine/Catalog/DBField.h"

#include <cstring>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBCalcTree.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/DBObjectTags.h"
#include "storage/Keyed/HBPosition.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/RCSerialize.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "transfer/ObjectTransfer/IObjectTransfer.h"
#include <string>

namespace Velmar {

namespace {

void DBFieldPut32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t DBFieldGet32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A key buffer of a record: length byte and up to 5 bytes, zero-padded.
void DBFieldPutKey(uint8_t* p, const HBAbstractKey& key) {
  std::memset(p, 0, 6);
  const uint32_t n = std::min<uint32_t>(key.GetLength(), 5);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, key.GetBytes() + 1, n);
}

// The key of a key buffer; KUnknown when the buffer is not a key.
bool DBFieldGetKey(const uint8_t* p, HBAbstractKey& key) {
  uint8_t bytes[8] = {};
  if (p[0] > 5) {
    key = KUnknown;
    return false;
  }
  std::memcpy(bytes, p, 1u + p[0]);
  if (!HBAbstractKey::IsValid(bytes)) {
    key = KUnknown;
    return false;
  }
  key = HBAbstractKey::FromBytes(bytes);
  return true;
}

void DBFieldPutSpec(uint8_t* p, const DBFieldSpec& spec) {
  DBFieldPutKey(p, spec.GetTableKey());
  DBFieldPutKey(p + 6, spec.GetFieldKey());
  const uint16_t r = uint16_t(spec.GetRepetition());
  p[12] = uint8_t(r >> 8);
  p[13] = uint8_t(r);
}

bool DBFieldGetSpec(const uint8_t* p, DBFieldSpec& spec) {
  HBKey<8> table, field;
  const bool ok = DBFieldGetKey(p, table) & DBFieldGetKey(p + 6, field);
  spec.Set(table, field, int16_t(uint16_t((p[12] << 8) | p[13])));
  return ok;
}

}  // namespace

// ----- records -----

void DBField::FieldDefinition::ToBytes(uint8_t out[kSize]) const {
  out[0] = mFieldType;
  out[1] = mDataType;
  out[2] = mAccess;
  out[3] = mEntryVariable;
  DBFieldPut32(out + 4, mIndexLanguage);
  DBFieldPut32(out + 8, mOptions);
  DBFieldPut32(out + 12, mValidation);
  DBFieldPut32(out + 16, mSerialIncrement);
  DBFieldPut32(out + 20, mMaxDataLength);
  out[24] = uint8_t(mMaxRepetitions >> 8);
  out[25] = uint8_t(mMaxRepetitions);
}

bool DBField::FieldDefinition::FromBytes(const uint8_t* b, uint32_t size) {
  *this = FieldDefinition();
  if (size != kSize) return false;
  mFieldType = b[0];
  mDataType = b[1];
  mAccess = b[2];
  mEntryVariable = b[3];
  mIndexLanguage = DBFieldGet32(b + 4);
  mOptions = DBFieldGet32(b + 8);
  mValidation = DBFieldGet32(b + 12);
  mSerialIncrement = DBFieldGet32(b + 16);
  mMaxDataLength = DBFieldGet32(b + 20);
  mMaxRepetitions = uint16_t((b[24] << 8) | b[25]);
  return true;
}

void DBField::AuxFieldDefinition::ToBytes(uint8_t out[kSize]) const {
  DBFieldPutKey(out, mValueListKey);
  DBFieldPutKey(out + 6, mYomiganaSource);
  out[12] = mYomiganaInput;
}

bool DBField::AuxFieldDefinition::FromBytes(const uint8_t* b, uint32_t size) {
  *this = AuxFieldDefinition();
  if (size != kSize) return false;
  AuxFieldDefinition read;
  if (!DBFieldGetKey(b, read.mValueListKey) || !DBFieldGetKey(b + 6, read.mYomiganaSource))
    return false;
  read.mYomiganaInput = b[12];
  *this = read;
  return true;
}

void DBField::SummaryDef::ToBytes(uint8_t out[kSize]) const {
  out[0] = mType;
  out[1] = mFlags;
  DBFieldPutSpec(out + 2, mSummarized);
  DBFieldPutSpec(out + 16, mAux);
}

bool DBField::SummaryDef::FromBytes(const uint8_t* b, uint32_t size) {
  *this = SummaryDef();
  if (size != kSize) return false;
  SummaryDef read;
  read.mType = b[0];
  read.mFlags = b[1];
  if (!DBFieldGetSpec(b + 2, read.mSummarized) || !DBFieldGetSpec(b + 16, read.mAux))
    return false;
  *this = read;
  return true;
}

bool DBField::SummaryDef::operator==(const SummaryDef& o) const {
  return mType == o.mType && mFlags == o.mFlags && mSummarized == o.mSummarized &&
         mAux == o.mAux;
}

void DBField::LookupDef::ToBytes(uint8_t out[kSize]) const {
  out[0] = mType;
  out[1] = mFlags;
  DBFieldPutSpec(out + 2, mSource);
  DBFieldPutKey(out + 16, mContextTable);
}

bool DBField::LookupDef::FromBytes(const uint8_t* b, uint32_t size) {
  *this = LookupDef();
  if (size != kSize) return false;
  LookupDef read;
  read.mType = b[0];
  read.mFlags = b[1];
  if (!DBFieldGetSpec(b + 2, read.mSource) || !DBFieldGetKey(b + 16, read.mContextTable))
    return false;
  *this = read;
  return true;
}

// ----- summaries -----

uint8_t DBField::SummaryDef::GetResultType(const DBField* summarizedField,
                                           uint8_t dataType) const {
  switch (mType) {
    case kCount:
    case kStdDeviation:
    case kFractional:
      return kNumber;
    case kList:
      return kText;
    default:
      break;
  }
  uint8_t type = dataType;
  if (type == 0) {
    if (mSummarized.GetTableKey() == KUnknown && summarizedField)
      type = summarizedField->GetDataType();
    else
      type = 0;
  }
  if (mType == kTotal && (type == kDate || type == kTimeStamp)) return kNumber;
  return type;
}

bool DBField::SummaryDef::NeedsAuxField() const {
  if (mFlags & kRestartForEachGroup) return true;
  return (mFlags & kWeighted) && (mType == kAverage || mType == kFractional);
}

int32_t DBField::SummaryDef::ValidateSummarizedField(const DBField& field) const {
  const uint8_t ft = field.GetFieldType(), dt = field.GetDataType();
  if (ft == kInvalid || ft == DBField::kSummary || dt == 0) return 1220;
  if (dt == kText && mType != kList && mType != kCount) return 1221;
  if (dt == kBinary && mType != kCount) return 1221;
  return 0;
}

int32_t DBField::SummaryDef::ValidateAuxField(const DBField& field) const {
  const uint8_t ft = field.GetFieldType(), dt = field.GetDataType();
  if (ft == kInvalid || ft == DBField::kSummary || dt == 0) return 1220;
  if (dt == kNumber || dt == kDate || dt == kTime || dt == kTimeStamp) return 0;
  if (mType == kAverage) return 1221;
  if (mType == kFractional) return dt == kText ? 0 : 1220;
  return 0;
}

namespace {

struct DBFieldSubtotal {
  uint8_t type;
  uint8_t flags;
};

constexpr DBFieldSubtotal kDBFieldSubtotals[10] = {
    {1, 0}, {1, 0x04}, {2, 0}, {3, 0}, {3, 0x04}, {4, 0}, {5, 0}, {6, 0}, {6, 0x01}, {7, 0},
};

}  // namespace

DBField::SummaryDef::SUBTOTALFNC DBField::SummaryDef::GetSubTotalFunctionFromSummaryInfo(
    uint8_t type, uint8_t flags) {
  const uint8_t f = flags & uint8_t(~kIndividually);
  for (int32_t i = 0; i < 10; ++i)
    if (kDBFieldSubtotals[i].type == type && kDBFieldSubtotals[i].flags == f) return i;
  return -1;
}

bool DBField::SummaryDef::GetSummaryInfoFromSubTotalFunction(SUBTOTALFNC function,
                                                             uint8_t& type, uint8_t& flags) {
  if (function < 0 || function > 9) {
    type = flags = 0;
    return false;
  }
  type = kDBFieldSubtotals[function].type;
  flags = kDBFieldSubtotals[function].flags;
  return true;
}

unistring DBField::SummaryDef::GetSummaryFuncStringFromSummarySubtotalFunc(
    SUBTOTALFNC function) {
  if (function < 0 || function > 9) return unistring();
  return DBResourceHook::GetResourceString(129, 855 + function, 1);
}

// ----- the field -----

DBField::DBField(DBCatalog* catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

DBField::~DBField() = default;

DBField::DBField(const DBField& other) : DBSchemaMember(other) {
  mDefinition = other.mDefinition;
  mLoaded.store(other.mLoaded.load());
}

namespace {

DBCatalog* DBFieldCatalogOfSpec(DBFileUser* fileUser, const DBFieldSpec& spec) {
  if (fileUser == nullptr) return nullptr;
  HBKey<16> base(spec.GetTableKey());
  if ((DBTableKeyFirstByte(base) & 0xF0) == 0xD0) {
    DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog();
    if (aliases == nullptr) return nullptr;
    aliases->GetBaseTableKey(spec.GetTableKey(), base);
  }
  if (base == KUnknown || base.IsEmpty()) return nullptr;
  return fileUser->GetFieldCatalog(base);
}

}  // namespace

DBField::DBField(DBFileUser* fileUser, const DBFieldSpec& spec)
    : DBSchemaMember(DBFieldCatalogOfSpec(fileUser, spec), spec.GetFieldKey()) {}

bool DBField::GetCalculationCode(int32_t selector, DBCalcTree& tree) const {
  const HBAbstractKey& item = GetCalculationKey(selector);
  if (item == KUnknown) return false;
  HBPosition node;
  if (!GetDataPos(node, KNull, false)) return false;
  const bool loaded = tree.Load(node, item);
  node.Disassociate();
  Release();
  return loaded;
}

void DBField::ClearCachedData() const {
  mLoaded.store(false);
  mFormula = nullptr;
  mValidateFormula = nullptr;
  DBSchemaMember::ClearCachedData();
}

QN_XML_Result* DBField::CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                           QN_XML_Result* node, IObjectTransfer* transfer) {
  if (transfer == nullptr) return nullptr;
  transfer->SetCatalogMemberKey(GetKey());
  return transfer->CallSerializeToXML(results, node, transfer);
}

QN_XML_Result* DBField::CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                               QN_XML_Result* node, IObjectTransfer* transfer) {
  if (transfer == nullptr) return nullptr;
  return transfer->CallDeserializeFromXML(results, node, transfer);
}

Error DBField::Delete(InteractiveErrorHandler* handler) {
  Error err = DBSchemaMember::Delete(handler);
  mLoaded.store(false);
  return err;
}

bool DBField::ReadRecord(const HBAbstractKey& item, uint8_t* bytes, uint32_t length) const {
  uint8_t buf[64] = {};
  uint32_t size = 0;
  if (!GetMemberData(item, buf, size, sizeof buf) || size != length) return false;
  std::memcpy(bytes, buf, length);
  return true;
}

void DBField::WriteRecord(const HBAbstractKey& item, const uint8_t* bytes, uint32_t length) {
  SetMemberData(item, bytes, length);
}

const DBField::FieldDefinition& DBField::GetFieldDefinition() const {
  if (!mLoaded.load() && mCatalog) {
    uint8_t buf[64] = {};
    uint32_t size = 0;
    FieldDefinition def;
    if (GetMemberData(KType, buf, size, sizeof buf) && def.FromBytes(buf, size)) {
      // The access byte belongs to the current user, never to the store.
      def.mAccess = 0;
      def.mOptions &= ~kTransient;
    } else {
      def = FieldDefinition();
    }
    mDefinition = def;
    mLoaded.store(true);
  }
  return mDefinition;
}

void DBField::PutFieldDefinition(bool force) {
  if (!force && !IsOpen()) return;
  uint8_t bytes[FieldDefinition::kSize];
  mDefinition.ToBytes(bytes);
  if (IsOpen()) {
    SetMemberData(KType, bytes, FieldDefinition::kSize);
    return;
  }
  // Forced on a closed member: written where the member's node is found.
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return;
  pos.Put(KType, bytes, FieldDefinition::kSize);
  pos.Disassociate();
  Release();
}

void DBField::SetFieldType(uint8_t type) {
  GetFieldDefinition();
  mDefinition.mFieldType = type;
  PutFieldDefinition(false);
}

void DBField::SetDataType(uint8_t type) {
  GetFieldDefinition();
  mDefinition.mDataType = type;
  PutFieldDefinition(false);
}

uint32_t DBField::GetIndexLanguage() const {
  GetFieldDefinition();
  if (mDefinition.mIndexLanguage == 0) {
    const Locale locale = DBFileUser::GetLocale(GetFileUser());
    if (const International* intl = locale.GetInternational())
      mDefinition.mIndexLanguage = uint32_t(intl->GetCountryCode());
  }
  return mDefinition.mIndexLanguage;
}

void DBField::SetIndexLanguage(uint32_t language) {
  GetFieldDefinition();
  mDefinition.mIndexLanguage = language;
  PutFieldDefinition(false);
}

void DBField::SetOptions(uint32_t options) {
  GetFieldDefinition();
  mDefinition.mOptions = options;
  PutFieldDefinition(false);
}

void DBField::OverrideOptions(uint32_t options, bool force) {
  DBCatalog* catalog = GetCatalog();
  if (!force && !(catalog != nullptr && catalog->IsOpen())) return;
  GetFieldDefinition();
  constexpr uint32_t kGlobalOrUnstored = kGlobal | kUnstored;
  if ((options & kGlobalOrUnstored) && !(mDefinition.mOptions & kGlobalOrUnstored)) {
    if (auto* fields = dynamic_cast<DBFieldCatalog*>(catalog)) {
      const uint32_t ops = fields->GetDeferredOps(GetKey());
      fields->PutDeferredOps(GetKey(), (ops & ~0x30u) | DBFieldCatalog::kDeferredDeleteIndex |
                                           DBFieldCatalog::kDeferredDeleteValues);
    }
    options &= 0x47FFFFFFu;
  }
  mDefinition.mOptions = options;
  PutFieldDefinition(force);
  if (catalog != nullptr) catalog->ClearCachedData(GetKey(), this);
}

void DBField::SetValidationOptions(uint32_t options) {
  GetFieldDefinition();
  mDefinition.mValidation = options;
  PutFieldDefinition(false);
}

void DBField::SetEntryVariable(uint8_t variable) {
  GetFieldDefinition();
  mDefinition.mEntryVariable = variable;
  PutFieldDefinition(false);
}

void DBField::SetSerialIncrement(uint32_t increment) {
  GetFieldDefinition();
  mDefinition.mSerialIncrement = increment;
  PutFieldDefinition(false);
}

void DBField::SetValidMaxDataLength(uint32_t length) {
  GetFieldDefinition();
  mDefinition.mMaxDataLength = length;
  PutFieldDefinition(false);
}

void DBField::SetMaxRepetitions(uint16_t repetitions) {
  GetFieldDefinition();
  mDefinition.mMaxRepetitions = repetitions;
  PutFieldDefinition(false);
}

uint16_t DBField::GetMaxRepetitions() const {
  const FieldDefinition& def = GetFieldDefinition();
  if (def.mFieldType != kSummary || mCatalog == nullptr ||
      GetKey().GetSerialKeyValue() > 2113663)
    return def.mMaxRepetitions;
  SummaryDef summary;
  if (GetSummaryDef(summary) && (summary.mFlags & SummaryDef::kIndividually) &&
      summary.mSummarized.GetTableKey() == KUnknown &&
      summary.mSummarized.GetFieldKey() != GetKey()) {
    DBField summarized(mCatalog, summary.mSummarized.GetFieldKey());
    // A summary of a summary is answered by the stored value, so that a
    // chain of such fields cannot recurse.
    if (summarized.GetFieldType() != kSummary) return summarized.GetMaxRepetitions();
    return summarized.GetFieldDefinition().mMaxRepetitions;
  }
  return 1;
}

DBField::IndexChoice DBField::GetIndexingChoice() const {
  const FieldDefinition& def = GetFieldDefinition();
  const uint32_t bits = def.mOptions & kIndexBits;
  if (bits == 0) return kIndexNone;
  const bool minimal = (def.mDataType == kText || !(def.mOptions & 0x80000000)) &&
                       ((def.mOptions & 0xA0000000) != 0xA0000000 || def.mIndexLanguage == 31) &&
                       bits != kIndexBits;
  return minimal ? kIndexMinimal : kIndexAll;
}

void DBField::SetIndexingChoice(IndexChoice choice) {
  GetFieldDefinition();
  uint32_t o = mDefinition.mOptions & 0x47FFFFFF;
  if (choice == kIndexMinimal) o |= 0x80000000;
  if (choice == kIndexAll) o |= kIndexBits;
  mDefinition.mOptions = o;
  PutFieldDefinition(false);
}

bool DBField::IsIndexable() const {
  const FieldDefinition& def = GetFieldDefinition();
  return def.mDataType != kBinary && def.mFieldType != kSummary &&
         (def.mOptions & (kGlobal | kUnstored | kNoAutoIndex)) == 0;
}

bool DBField::IsJoinable() const {
  return IsIndexable() || (GetFieldDefinition().mOptions & kValueIndex) != 0;
}

bool DBField::IsValid(uint8_t v) const {
  const FieldDefinition& def = GetFieldDefinition();
  if (def.mFieldType != kNormal) return false;
  switch (def.mDataType) {
    case kText:
    case kNumber:
      return true;
    case kDate:
      return v == kCreationDate || v == kModificationDate;
    case kTime:
      return v == kCreationTime || v == kModificationTime;
    case kTimeStamp:
      return v == kCreationTimeStamp || v == kModificationTimeStamp;
    default:
      return false;
  }
}

bool DBField::GetSummaryDef(SummaryDef& out) const {
  out = SummaryDef();
  if (GetFieldType() != kSummary) return false;
  uint8_t b[SummaryDef::kSize];
  return ReadRecord(KSummary, b, SummaryDef::kSize) && out.FromBytes(b, SummaryDef::kSize);
}

void DBField::SetSummaryDef(const SummaryDef& def) {
  uint8_t b[SummaryDef::kSize];
  def.ToBytes(b);
  WriteRecord(KSummary, b, SummaryDef::kSize);
  const bool early = GetKey().GetSerialKeyValue() < 2113664;
  const DBField* summarized = nullptr;
  DBField source(mCatalog, def.mSummarized.GetFieldKey());
  if (mCatalog && def.mSummarized.GetTableKey() == KUnknown) summarized = &source;
  SetDataType(def.GetResultType(summarized, early ? 0 : GetDataType()));
}

bool DBField::GetLookupDef(LookupDef& out) const {
  out = LookupDef();
  uint8_t b[LookupDef::kSize];
  return ReadRecord(KLookup, b, LookupDef::kSize) && out.FromBytes(b, LookupDef::kSize);
}

void DBField::SetLookupDef(const LookupDef& def) {
  uint8_t b[LookupDef::kSize];
  def.ToBytes(b);
  WriteRecord(KLookup, b, LookupDef::kSize);
}

bool DBField::GetValidValueListKey(HBAbstractKey& key) const {
  AuxFieldDefinition aux;
  uint8_t b[AuxFieldDefinition::kSize];
  const bool read =
      ReadRecord(KEntry, b, AuxFieldDefinition::kSize) && aux.FromBytes(b, sizeof b);
  key = aux.mValueListKey;
  return read && aux.mValueListKey != KUnknown;
}

void DBField::SetValidValueListKey(const HBAbstractKey& key) {
  AuxFieldDefinition aux;
  uint8_t b[AuxFieldDefinition::kSize];
  if (ReadRecord(KEntry, b, sizeof b)) aux.FromBytes(b, sizeof b);
  if (!aux.mValueListKey.CopyValid(key, 5)) aux.mValueListKey = KUnknown;
  aux.ToBytes(b);
  WriteRecord(KEntry, b, sizeof b);
}

bool DBField::GetYomiganaInput(uint8_t& input, HBAbstractKey& source) const {
  AuxFieldDefinition aux;
  uint8_t b[AuxFieldDefinition::kSize];
  const bool read = ReadRecord(KEntry, b, sizeof b) && aux.FromBytes(b, sizeof b);
  input = aux.mYomiganaInput;
  source = aux.mYomiganaSource;
  return read;
}

void DBField::SetYomiganaInput(uint8_t input, const HBAbstractKey& source) {
  AuxFieldDefinition aux;
  uint8_t b[AuxFieldDefinition::kSize];
  if (ReadRecord(KEntry, b, sizeof b)) aux.FromBytes(b, sizeof b);
  aux.mYomiganaInput = input;
  if (!aux.mYomiganaSource.CopyValid(source, 5)) aux.mYomiganaSource = KUnknown;
  aux.ToBytes(b);
  WriteRecord(KEntry, b, sizeof b);
}

void DBField::IncrementDataModCount() {
  HBKey<16> count;
  if (!GetMemberData(KDataModCount, count, 11)) count.Clear();
  count.IncrementSerialKey(1);
  SetMemberData(KDataModCount, count);
}

void DBField::GetDataModCount(HBAbstractKey& out) const {
  if (!GetMemberData(KDataModCount, out, 11)) out.Clear();
}

void DBField::SetValidRangeValues(const unistring& low, const unistring& high) {
  if (low.empty() || high.empty()) {
    GetFieldDefinition();
    mDefinition.mValidation &= ~kInRange;
    PutFieldDefinition(false);
    SetMemberData(KMinValue, unistring());
    SetMemberData(KMaxValue, unistring());
    return;
  }
  const DBDataType type = DBDataType(GetDataType());
  const Locale locale = DBFileUser::GetLocale(GetFileUser());
  DBData a, b;
  (void)a.SetAsText(low, locale, type);
  (void)b.SetAsText(high, locale, type);
  const bool swap = DBData::Compare(a, b, type) > 0;
  SetMemberData(KMinValue, swap ? high : low);
  SetMemberData(KMaxValue, swap ? low : high);
}

// ===== serial numbers =====

unistring DBField::GetNextSerialValue() const {
  if (mCatalog == nullptr) return unistring();
  if (mCatalog->IsOpen()) {
    unistring pending = GetMemberData(KSerialValue);
    if (!pending.empty()) return pending;
    unistring next;
    (void)DBDataArg::IncrementSerialNumber(
        next, FixPt(int(GetFieldDefinition().mSerialIncrement), FixPt(16)),
        DBFileUser::GetLocale(GetFileUser()));
    return next;
  }
  unistring value;
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr ||
      RCSerialize::SerialValue(*fileUser, mCatalog->GetKey(), GetKey(), value, 0,
                               RCSerialize::kRead)
              .code != 0)
    return unistring(u"1");
  return value;
}

Error DBField::GenerateSerialValue(unistring& out) const {
  DBFileUser* fileUser = GetFileUser();
  if (mCatalog == nullptr || fileUser == nullptr) return Error(100);
  return RCSerialize::SerialValue(*fileUser, mCatalog->GetKey(), GetKey(), out,
                                  int32_t(GetFieldDefinition().mSerialIncrement),
                                  RCSerialize::kGenerate);
}

Error DBField::SetNextSerialValue(const unistring& text) {
  if (IsOpen()) {
    SetMemberData(KSerialValue, text);
    return Error(0);
  }
  DBFileUser* fileUser = GetFileUser();
  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  if (file == nullptr) return Error(6);
  if (file->IsReadOnly()) {
    Error err(6);
    const uint32_t links = file->GetHardLinkCount();
    if (links > 1) err.Set(ExtendedError(6, int32_t(links)));
    return err;
  }
  if (!Exists()) return GetAccessError(Error(102));
  if ((GetOptions() & (kSerialOnCreation | kSerialOnCommit)) == 0) return Error(5);
  if (GetAccessLevel() != kDBAccessModifiable) return Error(201);
  if (DBTableProxy* proxy = fileUser->GetTableProxy(mCatalog->GetKey())) {
    std::shared_ptr<DBAccess> access = proxy->GetTableAccess();
    if (access && access->GetRowAccessLevel(DBAccess::kEdit) == DBAccess::kNotAllowed &&
        access->GetRowAccessLevel(DBAccess::kCreate) == DBAccess::kNotAllowed)
      return Error(9);
  }
  unistring value = text;
  return RCSerialize::SerialValue(*fileUser, mCatalog->GetKey(), GetKey(), value, 0,
                                  RCSerialize::kSet);
}

// ===== fields made for SQL columns =====

bool MakeSqlScaleCalc(const HBAbstractKey& tableAliasKey, const HBAbstractKey& fieldKey,
                      unistring& out, const unistring& constant, int32_t scale) {
  const unistring round = DBResourceHook::GetResourceString(130, 53);
  const unistring field = DBCalcScan::MakeFieldReferenceKeys(tableAliasKey, fieldKey);
  unistring scaleText;
  for (char c : std::to_string(scale)) scaleText.push_back(char16_t(c));
  const unistring rounded = round + u"(" + field + u";" + scaleText + u")";
  if (constant.empty()) {
    out = rounded;
  } else {
    out = DBResourceHook::GetResourceString(130, 75) + u"(" +
          DBResourceHook::GetResourceString(130, 78) + u"(" + field + u");" + constant + u";" +
          rounded + u")";
  }
  return !round.empty();
}

void DBField::SetSqlDataType(uint8_t type, int32_t size, int32_t scale) {
  GetFieldDefinition();
  mDefinition.mFieldType = kNormal;
  if (type != kBoolean) {
    mDefinition.mDataType = type;
    switch (type) {
      case kText:
        if (size >= 1) {
          mDefinition.mIndexLanguage = 2;  // Unicode_Raw
          mDefinition.mValidation |= kValidateAlways | kMaxDataLength;
          mDefinition.mMaxDataLength = uint32_t(size);
        }
        PutFieldDefinition(false);
        return;
      case kDate:
      case kTimeStamp:
        mDefinition.mValidation |= kValidateAlways | kStrictFourDigitYear;
        PutFieldDefinition(false);
        return;
      case kTime:
        mDefinition.mValidation |= kValidateAlways | kStrictTimeOfDay;
        PutFieldDefinition(false);
        return;
      case kNumber:
        break;
      default:
        PutFieldDefinition(false);
        return;
    }
  } else {
    mDefinition.mDataType = kNumber;
  }
  mDefinition.mValidation |= kValidateAlways | kStrictNumeric;
  PutFieldDefinition(false);
  if (scale < 0) return;
  HBKey<16> alias(KUnknown);
  if (auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(mCatalog))
    if (DBTableAliasCatalog* aliases = schemaCatalog->GetTableAliasCatalog())
      aliases->GetFirstTableAliasKey(GetFileUser(), mCatalog->GetKey(), alias);
  unistring formula;
  if (!MakeSqlScaleCalc(alias, GetKey(), formula, unistring(), scale)) return;
  mDefinition.mOptions |= kAutoEnterCalc | kOverwriteExisting;
  PutFieldDefinition(false);
  (void)SetCalculation(kAutoEnterCalcSelector, alias, formula, 0);
}

int32_t DBField::GetSqlScale() const {
  const FieldDefinition& def = GetFieldDefinition();
  if (def.mDataType != kNumber || (def.mOptions & 0x88) != 0x88 ||
      (def.mValidation & 0x1400) != 0x1400)
    return -1;
  HBKey<16> alias;
  unistring text;
  if (GetCalculationText(kAutoEnterCalcSelector, alias, text).code != 0 || text.empty())
    return -1;
  const size_t semi = text.rfind(u';');
  text.erase(0, semi == unistring::npos ? 1 : semi + 1);
  int32_t value = 0;
  bool any = false;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c < u'0' || c > u'9') break;
    any = true;
    if (value > 100000) return -1;
    value = value * 10 + int32_t(c - u'0');
  }
  return any ? value : -1;
}

void DBField::SetSqlEntryConstant(const unistring& constant) {
  const int32_t scale = GetSqlScale();
  if (scale != -1) {
    HBKey<16> alias;
    unistring text;
    if (GetCalculationText(kAutoEnterCalcSelector, alias, text).code == 0) {
      unistring formula;
      if (MakeSqlScaleCalc(alias, GetKey(), formula, constant, scale) &&
          SetCalculation(kAutoEnterCalcSelector, alias, formula, 0).code == 0) {
        GetFieldDefinition();
        mDefinition.mOptions |= kAlwaysEvaluate;
        PutFieldDefinition(false);
        return;
      }
    }
  }
  GetFieldDefinition();
  mDefinition.mOptions &= ~uint32_t(0x2D);
  if (!constant.empty()) {
    SetMemberData(KAutoValue, constant);
    mDefinition.mOptions |= kAutoEnterConstant;
  }
  PutFieldDefinition(false);
}

void DBField::SetSqlEntryVariable(uint8_t variable) {
  GetFieldDefinition();
  mDefinition.mEntryVariable = variable;
  mDefinition.mOptions = (mDefinition.mOptions & ~uint32_t(0x2D)) | kAutoEnterVariable;
  PutFieldDefinition(false);
}

void DBField::SetSqlPrimaryKeyOptions() {
  GetFieldDefinition();
  mDefinition.mValidation |= 0x0C1C;
  PutFieldDefinition(false);
}

const HBAbstractKey& DBField::GetCalculationKey(int32_t selector) {
  switch (selector) {
    case 0:
    case 1:
      return KFormula;
    case 2:
      return KValidateFormula;
    case 3:
      return KStorageFormula;
    default:
      return KUnknown;
  }
}

// ===== formulas =====

Error DBField::GetCalculationText(int32_t selector, HBAbstractKey& tableAliasKey, unistring& text,
                                  const Locale* locale) const {
  const HBAbstractKey& item = GetCalculationKey(selector);
  auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  DBTableAliasCatalog* aliases = schemaCatalog ? schemaCatalog->GetTableAliasCatalog() : nullptr;
  const Locale fileLocale = DBFileUser::GetLocale(GetFileUser());
  Error err(0);
  HBPosition node;
  if (!GetDataPos(node, KNull, false)) {
    text.clear();
    tableAliasKey = KUnknown;
  } else {
    HBKey<16> aliasKey;
    err = DBCalcFormula::Get(node, item, text, aliasKey, aliases, locale ? *locale : fileLocale);
    if (err.code == 10 && !(selector == 3 && node.Get(KStorageFormula) == HBPosition::kNoEntry))
      err = Error(0);
    tableAliasKey = aliasKey;
    node.Disassociate();
    Release();
  }
  // The occurrence must be one of this field's table in this file.
  const HBAbstractKey& tableKey = GetCatalog() ? GetCatalog()->GetKey() : KUnknown;
  if (aliases != nullptr) {
    if (tableAliasKey == KUnknown) {
      HBKey<16> first;
      aliases->GetFirstTableAliasKey(GetFileUser(), tableKey, first);
      tableAliasKey = first;
    } else {
      HBKey<16> base;
      aliases->GetBaseTableKey(tableAliasKey, base);
      if (base != tableKey) tableAliasKey = KUnknown;
    }
  }
  return err;
}

Error DBField::GetCalculationText(int32_t selector, HBAbstractKey& tableAliasKey, Text& text,
                                  const Locale* locale) const {
  unistring plain;
  Error err = GetCalculationText(selector, tableAliasKey, plain, locale);
  text = Text(plain);
  return err;
}

Error DBField::SetCalculation(int32_t selector, const HBAbstractKey& tableAliasKey,
                              const unistring& text, uint32_t flags, const Locale* locale) {
  if (!IsOpen()) return Error(8000);
  HBPosition node;
  if (!GetDataPos(node, KNull, true)) return Error(8000);
  Error err(0);
  if (selector == 3 && text.empty()) {
    node.Put(KStorageFormula, nullptr, 0);
  } else {
    auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
    DBTableAliasCatalog* aliases = schemaCatalog ? schemaCatalog->GetTableAliasCatalog() : nullptr;
    const Locale fileLocale = DBFileUser::GetLocale(GetFileUser());
    err = DBCalcFormula::Set(node, GetCalculationKey(selector), text, tableAliasKey, aliases,
                             locale ? *locale : fileLocale, flags);
  }
  node.Disassociate();
  Release();
  mModified = true;
  return err;
}

Error DBField::SetCalculation(int32_t selector, const HBAbstractKey& tableAliasKey,
                              const Text& text, uint32_t flags, const Locale* locale) {
  return SetCalculation(selector, tableAliasKey, unistring(text.GetBuffer().Chars()), flags, locale);
}

RefCountedObjPtr<DBCalcFormula> DBField::GetCalculationCode(int32_t selector) const {
  const HBAbstractKey& item = GetCalculationKey(selector);
  if (item == KUnknown) return nullptr;
  RefCountedObjPtr<DBCalcFormula> uncached;
  RefCountedObjPtr<DBCalcFormula>& cache = selector == kValidationCalc ? mValidateFormula
                                           : selector == kStoragePathCalc ? uncached
                                                                          : mFormula;
  if (cache.Get() != nullptr) return cache;
  HBPosition node;
  if (!GetDataPos(node, KNull, false)) return nullptr;
  cache = DBCalcFormula::Get(GetFileUser(), node, item);
  node.Disassociate();
  Release();
  return cache;
}

unistring DBField::GetOpenStoragePath() const {
  if (GetDataType() != kBinary) return unistring();
  HBKey<16> alias;
  unistring text;
  const Error err = GetCalculationText(kStoragePathCalc, alias, text);
  if (!text.empty() || err.code != 10) return text;
  unistring path;
  if (auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(mCatalog)) {
    if (DBTableAliasCatalog* aliases = schemaCatalog->GetTableAliasCatalog()) {
      HBKey<16> first;
      aliases->GetFirstTableAliasKey(GetFileUser(), mCatalog->GetKey(), first);
      path = DBTableAlias(aliases, first).GetName();
    }
  }
  path += u"/" + GetName() + u"/";
  DBBinaryData::CleanupOpenStoragePath(path);
  return u"\"" + path + u"\"";
}

bool DBField::ConsiderCalcViablePrimaryKeyCandidate(int32_t selector) const {
  HBKey<16> aliasKey;
  unistring text;
  if (GetCalculationText(selector, aliasKey, text).code != 0) return false;
  return text.find(u"UUID") != unistring::npos;
}

int32_t DBField::GetPrimaryKeyConfidence() const {
  if (HasTag(DBObjectTags::kPrimaryTag)) return 100;
  if (HasTag(DBObjectTags::kPossibleSecondaryTag)) return 90;
  const uint32_t options = GetOptions();
  const bool stored = (options & (kGlobal | kUnstored)) == 0;
  const bool unique = (GetValidationOptions() & kUnique) != 0;
  switch (GetFieldType()) {
    case kNormal: {
      const bool locked = stored && unique && (options & kProhibitModification) != 0;
      if (options & kAutoEnterCalc)
        return ConsiderCalcViablePrimaryKeyCandidate(1) ? (locked ? 75 : 50) : 0;
      if (options & (kSerialOnCreation | kSerialOnCommit)) return locked ? 65 : 40;
      return unique ? 10 : 0;
    }
    case kCalculated:
      return stored && ConsiderCalcViablePrimaryKeyCandidate(0) ? 25 : 0;
    default:
      return 0;
  }
}

}  // namespace Velmar
