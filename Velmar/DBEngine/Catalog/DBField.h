// Velmar::DBField: the schema member that describes one field of a base
// table, and the fixed-width records stored under its node:
//
//   KType     26 bytes  FieldDefinition (big-endian numbers)
//   KEntry    13 bytes  AuxFieldDefinition (value list, furigana source)
//   KSummary  30 bytes  SummaryDef (summary fields)
//   KLookup   22 bytes  LookupDef
//
// Every record is read only when exactly its length is stored; anything
// else reads as the record's defaults (and the readers answer false), so a
// damaged or foreign value never yields garbage nor a read past its end.
// Keys inside records are checked as keys before they are used.
//
// A DBField is a handle on a member of a field catalog; the definition is
// cached in the object (GetFieldDefinition) and written back while the
// member is open (PutFieldDefinition).  Setters on a closed member change
// only the cached copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Tables/DBSchemaMember.h"
#include "Velmar/Support/Core/RefCountedObj.h"

namespace Velmar {

class DBCalcFormula;
class DBCalcTree;
class Locale;
class Text;

// Builds the formula text that rounds the field `fieldKey` (referenced
// from the occurrence `tableAliasKey`) to `scale` decimals, substituting
// `constant` when the field is empty and a constant is given.  False when
// the rounding function has no name in the engine's resources.
bool MakeSqlScaleCalc(const HBAbstractKey& tableAliasKey, const HBAbstractKey& fieldKey,
                      unistring& out, const unistring& constant, int32_t scale);

class DBField : public DBSchemaMember {
 public:
  enum FieldType : uint8_t { kInvalid = 0, kNormal = 1, kCalculated = 2, kSummary = 3 };
  enum DataType : uint8_t {
    kDataInvalid = 0, kText = 1, kNumber = 2, kDate = 3, kTime = 4, kTimeStamp = 5,
    kBinary = 6, kBoolean = 7
  };
  enum EntryVariable : uint8_t {
    kCreationDate = 0, kCreationTime, kCreationTimeStamp, kCreationName,
    kCreationAccountName, kModificationDate, kModificationTime, kModificationTimeStamp,
    kModificationName, kModificationAccountName
  };
  // Which of the field's formulas: 0 the calculation of a calculated
  // field, 1 the auto-enter calculation (both under KFormula), 2 the
  // validation calculation, 3 the path of open external storage.
  enum CalculationSelector : int32_t {
    kValueCalc = 0, kAutoEnterCalcSelector = 1, kValidationCalc = 2, kStoragePathCalc = 3
  };
  enum IndexChoice : uint32_t { kIndexNone = 0, kIndexMinimal = 1, kIndexAll = 2 };
  enum YomiganaInput : uint8_t {
    kAsEntered = 0, kHiragana, k2ByteKatakana, k2ByteRoman, k1ByteKatakana, k1ByteRoman
  };

  // Options (record offset 8).
  static constexpr uint32_t kAutoEnterVariable = 0x1;
  static constexpr uint32_t kSerialOnCreation = 0x2;
  static constexpr uint32_t kAutoEnterConstant = 0x4;
  static constexpr uint32_t kAutoEnterCalc = 0x8;
  static constexpr uint32_t kPreviousRecord = 0x10;
  static constexpr uint32_t kAlwaysEvaluate = 0x20;
  static constexpr uint32_t kFurigana = 0x40;
  static constexpr uint32_t kOverwriteExisting = 0x80;
  static constexpr uint32_t kProhibitModification = 0x100;
  static constexpr uint32_t kSerialOnCommit = 0x200;
  static constexpr uint32_t kAutoEnterLookup = 0x400;
  static constexpr uint32_t kCannotModify = 0x800;
  static constexpr uint32_t kExternalStorage = 0x1000;
  static constexpr uint32_t kOpenStorage = 0x2000;
  static constexpr uint32_t kGlobal = 0x10000;
  static constexpr uint32_t kUnstored = 0x20000;
  static constexpr uint32_t kShadowNormal = 0x40000;
  static constexpr uint32_t kTransient = 0x200000;
  static constexpr uint32_t kNotShadowField = 0x01000000;
  static constexpr uint32_t kIndexBits = 0xB8000000;
  static constexpr uint32_t kNoAutoIndex = 0x40000000;
  static constexpr uint32_t kValueIndex = 0x80000000;
  // Validation options (record offset 12).
  static constexpr uint32_t kValidateCalc = 0x0001;
  static constexpr uint32_t kValidateCalcAlways = 0x0002;
  static constexpr uint32_t kStrict = 0x0004;
  static constexpr uint32_t kNotEmpty = 0x0008;
  static constexpr uint32_t kUnique = 0x0010;
  static constexpr uint32_t kExisting = 0x0020;
  static constexpr uint32_t kInRange = 0x0040;
  static constexpr uint32_t kCustomMessage = 0x0080;
  static constexpr uint32_t kMemberOfValueList = 0x0100;
  static constexpr uint32_t kMaxDataLength = 0x0200;
  static constexpr uint32_t kValidateAlways = 0x0400;
  static constexpr uint32_t kSqlPrimaryKey = 0x0800;
  static constexpr uint32_t kStrictNumeric = 0x1000;
  static constexpr uint32_t kStrictFourDigitYear = 0x2000;
  static constexpr uint32_t kStrictTimeOfDay = 0x4000;

  struct FieldDefinition {
    uint8_t mFieldType = kInvalid;
    uint8_t mDataType = kDataInvalid;
    uint8_t mAccess = 1;
    uint8_t mEntryVariable = 0;
    uint32_t mIndexLanguage = 0;
    uint32_t mOptions = 0;
    uint32_t mValidation = 0;
    uint32_t mSerialIncrement = 1;
    uint32_t mMaxDataLength = 0;
    uint16_t mMaxRepetitions = 1;

    static constexpr uint32_t kSize = 26;
    void ToBytes(uint8_t out[kSize]) const;
    // Exactly kSize bytes, or false with the defaults.
    bool FromBytes(const uint8_t* bytes, uint32_t size);
  };

  struct AuxFieldDefinition {
    HBSerialKey<5> mValueListKey{KUnknown};
    HBSerialKey<5> mYomiganaSource{KUnknown};
    uint8_t mYomiganaInput = kAsEntered;

    static constexpr uint32_t kSize = 13;
    void ToBytes(uint8_t out[kSize]) const;
    bool FromBytes(const uint8_t* bytes, uint32_t size);
  };

  struct SummaryDef {
    enum SummaryType : uint8_t {
      kTotal = 1, kAverage = 2, kCount = 3, kMinimum = 4, kMaximum = 5, kStdDeviation = 6,
      kFractional = 7, kList = 9
    };
    static constexpr uint8_t kWeighted = 0x01;  // also by population, subtotal
    static constexpr uint8_t kIndividually = 0x02;
    static constexpr uint8_t kRunning = 0x04;
    static constexpr uint8_t kRestartForEachGroup = 0x10;
    using SUBTOTALFNC = int32_t;

    uint8_t mType = kTotal;
    uint8_t mFlags = 0;
    DBFieldSpec mSummarized;
    DBFieldSpec mAux;

    static constexpr uint32_t kSize = 30;
    void ToBytes(uint8_t out[kSize]) const;
    bool FromBytes(const uint8_t* bytes, uint32_t size);
    bool operator==(const SummaryDef& other) const;

    // The data type of the summary's result; `catalogField` answers the
    // data type of the summarised field (0 when unknown).
    uint8_t GetResultType(const DBField* summarizedField, uint8_t dataType) const;
    bool NeedsAuxField() const;
    int32_t ValidateSummarizedField(const DBField& field) const;
    int32_t ValidateAuxField(const DBField& field) const;
    static SUBTOTALFNC GetSubTotalFunctionFromSummaryInfo(uint8_t type, uint8_t flags);
    static bool GetSummaryInfoFromSubTotalFunction(SUBTOTALFNC function, uint8_t& type,
                                                   uint8_t& flags);
    // Resource text 129/855..864; empty for other values.
    static unistring GetSummaryFuncStringFromSummarySubtotalFunc(SUBTOTALFNC function);
  };

  struct LookupDef {
    enum LookupType : uint8_t {
      kDoNotCopy = 0, kCopyNextLower = 1, kCopyNextHigher = 2, kCopyConstant = 3
    };
    static constexpr uint8_t kCopyEmptyContent = 0x01;

    uint8_t mType = kDoNotCopy;
    uint8_t mFlags = 0;
    DBFieldSpec mSource;
    HBSerialKey<5> mContextTable{KUnknown};

    static constexpr uint32_t kSize = 22;
    void ToBytes(uint8_t out[kSize]) const;
    bool FromBytes(const uint8_t* bytes, uint32_t size);
  };

  DBField(DBCatalog* catalog, const HBAbstractKey& key);
  // Copies the member and its loaded definition, not the formula caches.
  DBField(const DBField& other);
  ~DBField() override;
  // The field of `spec` in the base table of its table occurrence (a base
  // table key stands for itself); a field without catalog when the
  // occurrence is unknown.
  DBField(DBFileUser* fileUser, const DBFieldSpec& spec);

  void ClearCachedData() const override;
  Error Delete(InteractiveErrorHandler* handler) override;
  // A field hands its document form to the transfer object (with its
  // key first); it writes and reads nothing itself.
  Error SerializeToXML(QN_XML_Results*, QN_XML_Result*, ObjectTransferBase*) const override {
    return Error(0);
  }
  Error DeserializeFromXML(QN_XML_Results*, QN_XML_Result*, ObjectTransferBase*) override {
    return Error(0);
  }
  QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                    QN_XML_Result* node, IObjectTransfer* transfer) override;
  QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                        QN_XML_Result* node, IObjectTransfer* transfer) override;

  // ---- change processing (fields of a DBFieldCatalog) ----
  // Leading or trailing spaces, the generic checks, then 12 when another
  // field has the name.
  Error ValidateName(const unistring& name) const override;
  // Normalises the options, then checks the definition: 8207 (unique or
  // existing validation on a field that cannot be indexed), 408 (no data
  // type), 413 (no field type), 10 / 1219 / 1220 / 1221 (summaries).
  Error Validate(InteractiveErrorHandler* handler) override;
  // Validates, adapts dependent summaries, then records in the catalog the
  // deferred operations the change leaves for the table's records.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
  // Records the deferred operations of deleting the field.
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
  // Clears the options and validation options that the field's data type
  // and field type cannot have; true (and stored) when either changed.
  bool NormalizeOptions();
  // Whether two fields compute the same thing: the same field type, and for
  // calculations the same stored formula, for summaries equal definitions.
  static bool HasSameFormula(const DBField& a, const DBField& b);
  // The field's catalog is a shadow table's.
  bool IsInShadowTable() const;
  // The field belongs to an external or cloud table, whose data source
  // may evaluate finds itself.
  bool IsShadow() const { return IsInShadowTable(); }

  const FieldDefinition& GetFieldDefinition() const;
  void PutFieldDefinition(bool force);

  // The file user's access to the field (a DBAccessLevel): 0 without a
  // file user; 3 in internal tables; without global access the privilege
  // set's level for the field when it is not 3 (cached with the
  // definition); otherwise 2 for fields that cannot be modified, else 3.
  int32_t GetAccessLevel() const;
  // 100 without a file user, 106 when the field's table is unknown, 102
  // when the field does not exist, 202 when the user has no access to it;
  // otherwise `start`.
  Error GetAccessError(Error start) const;

  uint8_t GetFieldType() const { return GetFieldDefinition().mFieldType; }
  uint8_t GetDataType() const { return GetFieldDefinition().mDataType; }
  uint32_t GetOptions() const { return GetFieldDefinition().mOptions; }
  uint32_t GetValidationOptions() const { return GetFieldDefinition().mValidation; }
  uint8_t GetEntryVariable() const { return GetFieldDefinition().mEntryVariable; }
  void SetFieldType(uint8_t type);
  void SetDataType(uint8_t type);
  // The stored index language, or (stored 0) the language of the file's
  // locale, which the cached record then keeps.
  uint32_t GetIndexLanguage() const;
  void SetIndexLanguage(uint32_t language);
  void SetOptions(uint32_t options);
  // Replaces the options when forced or while the catalog is open.  A field
  // that becomes global or unstored loses its index bits and gets the
  // deferred operations 0x21 (delete its index and its record values).
  // Forced on a closed member, it writes where the member's access mode
  // says (2: the database file).
  void OverrideOptions(uint32_t options, bool force);
  void SetValidationOptions(uint32_t options);
  void SetEntryVariable(uint8_t variable);
  void SetSerialIncrement(uint32_t increment);
  void SetValidMaxDataLength(uint32_t length);
  void SetMaxRepetitions(uint16_t repetitions);
  uint16_t GetMaxRepetitions() const;
  IndexChoice GetIndexingChoice() const;
  void SetIndexingChoice(IndexChoice choice);

  bool IsIndexable() const;
  // For one index option bit: 0 when the field's index holds that kind,
  // 107 when it can be built now, another code when it cannot.  Build...
  // builds it when it can: 0 when the kind is there afterwards.  (Defined
  // with the index sets.)
  Error CanBuildIndexIfMissing(uint32_t option) const;
  Error BuildIndexIfMissing(uint32_t option) const;
  bool IsJoinable() const;
  bool IsValid(uint8_t entryVariable) const;

  bool GetSummaryDef(SummaryDef& out) const;
  void SetSummaryDef(const SummaryDef& def);
  bool GetLookupDef(LookupDef& out) const;
  void SetLookupDef(const LookupDef& def);
  bool GetValidValueListKey(HBAbstractKey& key) const;
  void SetValidValueListKey(const HBAbstractKey& key);
  bool GetYomiganaInput(uint8_t& input, HBAbstractKey& source) const;
  void SetYomiganaInput(uint8_t input, const HBAbstractKey& source);

  void IncrementDataModCount();
  void GetDataModCount(HBAbstractKey& out) const;

  // Range validation: both texts read as values of the field's type; the
  // lower is stored as minimum, the other as maximum, each as entered.  An
  // empty text turns range validation off and empties both.
  void SetValidRangeValues(const unistring& low, const unistring& high);

  // ---- serial numbers ----
  // The next serial value: the open member's pending value (or "1"), else
  // the file's committed one.  Empty without a catalog.
  unistring GetNextSerialValue() const;
  // Returns the next value and stores it incremented by the field's serial
  // increment, atomically for all users of the file.
  Error GenerateSerialValue(unistring& out) const;
  // An open member keeps `text` to commit with the definition; otherwise
  // the file's value is set at once: 6 read-only file, 102/100/106 no
  // field, 5 no serial option, 201 field not modifiable, 9 no record
  // access to the table.
  Error SetNextSerialValue(const unistring& text);

  // ---- fields made for SQL columns ----
  // Normal field of an SQL column type (1-5, 7 stored as Number): text
  // length limits, strict dates and times, numbers with a rounding
  // auto-enter calculation for `scale` >= 0.
  void SetSqlDataType(uint8_t type, int32_t size, int32_t scale);
  // The scale of a field made by SetSqlDataType, or -1.
  int32_t GetSqlScale() const;
  void SetSqlEntryVariable(uint8_t variable);
  // The column default: folded into the rounding calculation of a scaled
  // field, else an auto-enter constant (empty: no auto-enter value).
  void SetSqlEntryConstant(const unistring& constant);
  void SetSqlPrimaryKeyOptions();

  // The path formula of open external storage: the stored one, or for
  // none the quoted default "<first occurrence>/<field name>/".  Empty
  // for fields that are not containers.
  unistring GetOpenStoragePath() const;

  // The formula item key of a selector: 0 and 1 KFormula, 2
  // KValidateFormula, 3 KStorageFormula, others KUnknown.
  static const HBAbstractKey& GetCalculationKey(int32_t selector);

  // ---- formulas ----
  // Loads the selector's calculation into `tree`; false when none.
  bool GetCalculationCode(int32_t selector, DBCalcTree& tree) const;

  // The text of the selector's formula with the current names, and the
  // table occurrence it is evaluated from: KUnknown becomes the first
  // occurrence of the field's table, an occurrence of another table
  // becomes KUnknown.  Nothing stored is not an error (empty text), except
  // for selector 3 when KStorageFormula is absent altogether (10).  Uses
  // the file's locale when `locale` is null.
  Error GetCalculationText(int32_t selector, HBAbstractKey& tableAliasKey, Text& text,
                           const Locale* locale = nullptr) const;
  Error GetCalculationText(int32_t selector, HBAbstractKey& tableAliasKey, unistring& text,
                           const Locale* locale = nullptr) const;
  // Stores a formula under the selector's key (parsed against the
  // occurrence); 8000 unless the field is open.  Selector 3 with an empty
  // text stores an empty KStorageFormula.  `flags` go to the parser.
  Error SetCalculation(int32_t selector, const HBAbstractKey& tableAliasKey, const Text& text,
                       uint32_t flags, const Locale* locale = nullptr);
  Error SetCalculation(int32_t selector, const HBAbstractKey& tableAliasKey,
                       const unistring& text, uint32_t flags, const Locale* locale = nullptr);
  // The compiled formula of the selector, loaded once per handle (the
  // value and auto-enter formula, stored under one key, and the validation
  // formula are cached apart; the storage path formula is loaded anew);
  // null when none is stored.
  RefCountedObjPtr<DBCalcFormula> GetCalculationCode(int32_t selector) const;

  // ---- primary-key candidates ----
  // How likely the field is its table's primary key, 0-100: tagged
  // primary 100 (possible secondary 90); a stored, unique, unmodifiable
  // field with a UUID auto-enter formula 75 (50 when not all three), with a
  // serial number 65 (40); any other unique field 10; a stored calculation
  // of a UUID 25; else 0.
  int32_t GetPrimaryKeyConfidence() const;
  // The selector's formula text can be read and contains "UUID".
  bool ConsiderCalcViablePrimaryKeyCandidate(int32_t selector) const;

 private:
  bool ReadRecord(const HBAbstractKey& item, uint8_t* bytes, uint32_t length) const;
  void WriteRecord(const HBAbstractKey& item, const uint8_t* bytes, uint32_t length);

  mutable std::atomic<bool> mLoaded{false};
  mutable FieldDefinition mDefinition;
  mutable RefCountedObjPtr<DBCalcFormula> mFormula;
  mutable RefCountedObjPtr<DBCalcFormula> mValidateFormula;
};

}  // namespace Velmar
