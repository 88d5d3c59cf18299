// What committing or deleting a field leaves for the records of its table.
//
// A field's commit never touches records.  It compares three states of the
// field: F, the field as committed for the file user (its own field
// catalog); C, the field as this catalog holds it now (earlier commits of
// the same schema change); and S, the field being committed.  From the
// differences it makes a word of deferred operations that the table
// updater later applies to every record (DBFieldCatalog's kDeferred...
// bits).
#include <cstring>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

namespace {

using FC = DBFieldCatalog;

bool DBFieldChangeStored(uint32_t options) {
  return (options & (DBField::kGlobal | DBField::kUnstored)) == 0;
}

// The stored bytes of a data item of a field ("" when absent).
std::string DBFieldChangeItemBytes(const DBField& field, const HBAbstractKey& item) {
  uint8_t buf[4096];
  uint32_t size = 0;
  if (!field.GetMemberData(item, buf, size, sizeof buf)) return std::string();
  return std::string(reinterpret_cast<const char*>(buf), size);
}

}  // namespace

int32_t DBField::GetAccessLevel() const {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr) return kDBAccessUnknown;
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(GetCatalog());
  if (catalog) {
    const HBAbstractKey& table = catalog->GetTableKey();
    if (table.GetLength() >= 2 && (table.GetBytes()[2] & 0xF0) == 0xE0) return kDBAccessModifiable;
  }
  if (!fu->HasGlobalAccess()) {
    (void)GetFieldDefinition();
    if (mDefinition.mAccess == 0) {
      const DBPrivileges* set = fu->GetPrivileges();
      mDefinition.mAccess = uint8_t(
          set && catalog ? set->GetFieldAccess(catalog->GetTableKey(), GetKey()) : kDBAccessNone);
    }
    if (mDefinition.mAccess != kDBAccessModifiable) return mDefinition.mAccess;
  }
  return (GetOptions() & kCannotModify) ? kDBAccessViewOnly : kDBAccessModifiable;
}

Error DBField::GetAccessError(Error start) const {
  if (GetFileUser() == nullptr) return Error(100);
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(GetCatalog());
  if (catalog == nullptr || catalog->GetTableKey() == KUnknown) return Error(106);
  if (!Exists()) return Error(102);
  if (GetAccessLevel() == kDBAccessNone) return Error(202);
  return start;
}

bool DBField::IsInShadowTable() const {
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(GetCatalog());
  return catalog != nullptr && catalog->IsShadow();
}

Error DBField::ValidateName(const unistring& name) const {
  // Leading or trailing spaces are only a warning (8200); such a name must
  // still be unique.
  const Error spaces = NameHasLeadingTrailingSpaces(name);
  if (spaces.code != 0 && spaces.code != 8200) return spaces;
  Error err = DBSchemaMember::ValidateName(name);
  if (err.code != 0 && err.code != 8200) return err;
  if (err.code == 0) err = spaces;
  if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog())) {
    if (!names->IsNameUnique(name, GetKey())) return Error(12);
  }
  return err;
}

bool DBField::NormalizeOptions() {
  GetFieldDefinition();
  FieldDefinition& d = mDefinition;
  uint32_t o = d.mOptions;
  uint32_t v = d.mValidation;
  const bool shadow = IsInShadowTable();
  switch (d.mDataType) {
    case kText:
      if (GetIndexLanguage() != 31) o &= ~0x18000000u;
      o &= ~kExternalStorage;
      break;
    case kNumber:
      o &= ~(0x38000000u | kExternalStorage);
      break;
    case kDate:
    case kTimeStamp:
      v &= ~0x5000u;
      o &= ~(0x38000000u | kSerialOnCreation | kExternalStorage);
      break;
    case kTime:
      v &= ~0x3000u;
      o &= ~(0x38000000u | kSerialOnCreation | kExternalStorage);
      break;
    case kBinary: {
      v &= ~0x7171u;
      const uint32_t external = o & kExternalStorage;
      o &= 0x07FFFFB8u;
      o &= ~kExternalStorage;
      if (d.mFieldType == kNormal) o |= external;
      break;
    }
    default:
      o &= ~kExternalStorage;
      break;
  }
  if ((v & 0x7379u) == 0) v &= ~kCustomMessage;
  switch (d.mFieldType) {
    case kSummary:
      v = 0;
      o &= 0x06FCF2A0u;
      if (shadow) o |= 0x01040000u;
      break;
    case kCalculated:
      v = 0;
      o &= 0xFEFFF2A0u;
      if (shadow) o |= 0x01060000u;
      break;
    case kNormal:
      o &= ~(kUnstored | kNotShadowField);
      if (!(o & kAutoEnterCalc)) o &= ~kAlwaysEvaluate;
      if (shadow)
        o |= kShadowNormal;
      else
        o &= ~kCannotModify;
      break;
    default:
      break;
  }
  // The entry variable is checked against the options as they now are.
  const uint32_t before = d.mOptions;
  d.mOptions = o;
  if ((o & kAutoEnterVariable) && !IsValid(d.mEntryVariable)) o &= ~0x101u;
  d.mOptions = before;
  if ((o & (kGlobal | kUnstored)) || shadow) o &= ~kIndexBits;
  if (o & kGlobal) o &= ~kUnstored;
  const bool changed = o != d.mOptions || v != d.mValidation;
  if (changed) {
    d.mOptions = o;
    d.mValidation = v;
    PutFieldDefinition(false);
  }
  return changed;
}

Error DBField::Validate(InteractiveErrorHandler*) {
  // Definitions are checked where they take effect: in a table's field
  // catalog.  Other catalogs (test doubles, transfers) keep what they get.
  if (dynamic_cast<DBFieldCatalog*>(GetCatalog()) == nullptr) return Error(0);
  NormalizeOptions();
  FieldDefinition& d = mDefinition;
  const bool shadow = IsInShadowTable();
  if ((d.mValidation & (kUnique | kExisting)) && !shadow) {
    if (IsIndexable() || (d.mOptions & kValueIndex)) {
      if (!(d.mOptions & kValueIndex)) {
        d.mOptions |= kValueIndex;
        PutFieldDefinition(false);
      }
    } else {
      return Error(8207);
    }
  }
  if (d.mDataType == kDataInvalid) return Error(408);
  if (d.mFieldType == kInvalid && !(shadow && !(d.mOptions & kNotShadowField))) return Error(413);
  if (d.mFieldType == kSummary) {
    SummaryDef def;
    if (!GetSummaryDef(def) || def.mSummarized.GetTableKey() != KUnknown) return Error(10);
    if (GetKey().GetSerialKeyValue() <= 2113663) {
      if (def.mSummarized.GetFieldKey() == GetKey()) return Error(1219);
      DBField summarized(GetCatalog(), def.mSummarized.GetFieldKey());
      if (int32_t e = def.ValidateSummarizedField(summarized)) return Error(e);
    }
    if (def.NeedsAuxField()) {
      const HBAbstractKey& auxTable = def.mAux.GetTableKey();
      DBCatalog* auxCatalog = GetCatalog();
      if (auxTable != KUnknown) {
        auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
        auxCatalog = schemaCatalog ? schemaCatalog->GetFieldCatalog(auxTable) : nullptr;
      }
      if (auxCatalog == GetCatalog() && def.mAux.GetFieldKey() == GetKey()) return Error(1219);
      if (auxCatalog != nullptr) {
        DBField aux(auxCatalog, def.mAux.GetFieldKey());
        if (int32_t e = def.ValidateAuxField(aux)) return Error(e);
      }
    }
  }
  return Error(0);
}

bool DBField::HasSameFormula(const DBField& a, const DBField& b) {
  if (a.GetFieldType() != b.GetFieldType()) return false;
  if (a.GetFieldType() == kCalculated)
    return DBFieldChangeItemBytes(a, KFormula) == DBFieldChangeItemBytes(b, KFormula);
  if (a.GetFieldType() == kSummary) {
    SummaryDef x, y;
    return a.GetSummaryDef(x) && b.GetSummaryDef(y) && x == y;
  }
  return true;
}

Error DBField::DoCommitProcessing(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (err.code != 0) return err;
  auto* catalog = dynamic_cast<DBFieldCatalog*>(GetCatalog());
  if (catalog == nullptr) return Error(0);
  err = catalog->UpdateDependents(*this);
  if (err.code != 0) return err;
  if (GetAccessMode() == 3) return Error(0);

  // F: as committed for the file user; C: as this catalog holds it.
  DBFieldCatalog* own = nullptr;
  if (DBFileUser* fu = catalog->GetFileUser()) own = fu->GetFieldCatalog(catalog->GetTableKey());
  DBField f(own ? static_cast<DBCatalog*>(own) : catalog, GetKey());
  DBField c(catalog, GetKey());
  const FieldDefinition& s = GetFieldDefinition();
  const FieldDefinition fd = f.Exists() ? f.GetFieldDefinition() : FieldDefinition();
  const FieldDefinition& cd = c.GetFieldDefinition();
  const bool fUnstored = (fd.mOptions & kUnstored) != 0;
  const bool sIndexed = (s.mOptions & kIndexBits) != 0;

  uint32_t ops = 0;
  if (f.Exists()) {
    const uint32_t d = fd.mOptions ^ s.mOptions;
    if (d & (kGlobal | kUnstored)) ops = FC::kDeferredRecompute | (fUnstored ? 0 : 0x01);
    if (fd.mDataType != s.mDataType) {
      ops |= sIndexed ? 0x50 : 0x40;
      if (fd.mDataType == kBinary) ops |= FC::kDeferredWasBinary;
      if (fd.mDataType != kDate && fd.mDataType != kTimeStamp && s.mFieldType == kNormal) {
        if (s.mDataType == kDate) ops |= FC::kDeferredToDate;
        if (s.mDataType == kTimeStamp) ops |= FC::kDeferredToTimeStamp;
      }
    }
    if (f.GetMemberData(KName) != GetName()) ops |= FC::kDeferredRenamed;
  }
  if (cd.mDataType != s.mDataType || cd.mFieldType != s.mFieldType)
    ops |= FC::kDeferredDependencies;
  if (sIndexed) {
    if ((fd.mOptions & kIndexBits) != (s.mOptions & kIndexBits) ||
        (f.Exists() ? f.GetIndexLanguage() : 0) != GetIndexLanguage())
      ops |= FC::kDeferredBuildIndex;
  } else if (fd.mOptions & kIndexBits) {
    ops |= FC::kDeferredDeleteIndex;
  }
  if (((s.mOptions ^ cd.mOptions) & 0x7061Fu) || ((s.mValidation ^ cd.mValidation) & 0x043Bu) ||
      s.mEntryVariable != cd.mEntryVariable || ((s.mOptions | cd.mOptions) & 0x408u) ||
      ((s.mValidation | cd.mValidation) & kValidateCalc))
    ops |= FC::kDeferredDependencies;
  if (s.mFieldType == kCalculated || s.mFieldType == kSummary) {
    if (!HasSameFormula(f, *this) || ((fd.mOptions ^ s.mOptions) & kAlwaysEvaluate)) ops |= 0xC0;
  }
  if (s.mMaxRepetitions != fd.mMaxRepetitions) {
    if (!fUnstored) ops |= FC::kDeferredRecompute;
    if (s.mMaxRepetitions < fd.mMaxRepetitions) {
      if (!(ops & 0x09) && !fUnstored)
        ops |= 0x1044;
      else
        ops |= FC::kDeferredFewerRepetitions;
    }
  }
  if (ops & 0x0D) {
    if (fd.mOptions & kGlobal) ops |= FC::kDeferredWasGlobal;
    if (fd.mDataType == kBinary) ops |= FC::kDeferredWasBinary;
  }
  if (ops & FC::kRaisesDataModCount) {
    IncrementDataModCount();
    if (sIndexed) ops |= FC::kDeferredBuildIndex;
  }
  if (catalog->IsShadow()) ops &= ~FC::kNeedsRecordPass;
  catalog->PutDeferredOps(GetKey(), ops);
  return Error(0);
}

Error DBField::DoDeleteProcessing(InteractiveErrorHandler*) {
  auto* catalog = dynamic_cast<DBFieldCatalog*>(GetCatalog());
  if (catalog == nullptr) return Error(0);
  DBFieldCatalog* own = nullptr;
  if (DBFileUser* fu = catalog->GetFileUser()) own = fu->GetFieldCatalog(catalog->GetTableKey());
  DBField f(own ? static_cast<DBCatalog*>(own) : catalog, GetKey());
  const FieldDefinition fd = f.Exists() ? f.GetFieldDefinition() : GetFieldDefinition();
  uint32_t ops = FC::kDeferredDependencies | 0x160;
  if (fd.mDataType == kBinary) ops |= FC::kDeferredWasBinary;
  if (fd.mOptions & kGlobal)
    ops |= FC::kDeferredDeleteValues | FC::kDeferredWasGlobal;
  else if (DBFieldChangeStored(fd.mOptions))
    ops |= FC::kDeferredDeleteValues;
  if (catalog->IsShadow()) ops &= ~FC::kNeedsRecordPass;
  catalog->PutDeferredOps(GetKey(), ops);
  return Error(0);
}

}  // namespace Velmar
