// Velmar::DBValueList: a named value list of a database file, the source of
// the values offered when data is entered into a field.
//
// A value list takes its values from one of three places: custom values
// typed into the list (type 0), the stored values of a field, optionally
// paired with a second field and optionally restricted to the records
// related to the current record (type 1), or a value list of another
// database file named through a file reference (type 2).
//
// The member stores two items at its data position:
//
//   KType        the definition, a big-endian stream: type (1 byte),
//                options (2 bytes), primary and secondary field specs,
//                start table, external file reference and external value
//                list key (each a length byte and its bytes), separator
//                (SCSU text), and a sort specification only when it has
//                an entry.
//   KCustomList  the custom values: a text value, one value per line.
//
// A value list object is a transient handle: made for one operation and
// dropped.  The definition is read once, on first use, and forgotten by
// ClearCachedData.  Setters do nothing unless the member is open (Open or
// Create ... Commit); then they change the definition and write it back.
//
// Thread-safety: one thread uses one handle at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBValueListCatalog;
class SwapIStream;
class SwapOStream;
class Text;
class IObjectTransfer;
class QN_XML_Result;
class QN_XML_Node;

class DBValueList : public DBCatalogMember {
 public:
  enum ValueListType : uint8_t {
    kCustomValues = 0,
    kFieldValues = 1,
    kExternalValues = 2,
  };
  // Option bits of the definition; other bits are kept as read.
  static constexpr uint16_t kRelatedValuesOnly = 0x0001;
  static constexpr uint16_t kSortBySecondField = 0x0002;
  static constexpr uint16_t kShowSecondFieldOnly = 0x0004;

  struct Definition {
    Definition();
    uint8_t type = kCustomValues;
    uint16_t options = 0;
    DBFieldSpec primaryField;
    DBFieldSpec secondaryField;
    HBSerialKey<5> startTable;
    HBKey<8> externalFileReference;
    HBKey<8> externalValueList;
    unistring separator;
    DBSortSpec sortSpec;

    // Reads items up to the separator, then a sort specification when the
    // stream goes on.  True when both field specs read without a stream
    // error; on false the definition is left unchanged.
    bool Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    bool operator==(const Definition& other) const;
  };

  DBValueList(DBValueListCatalog* catalog, const HBAbstractKey& key);
  // The value list `key` of the file user's value-list catalog.
  DBValueList(DBFileUser* fileUser, const HBAbstractKey& key);
  // Same key and catalog; the copy starts with the definition not loaded.
  DBValueList(const DBValueList& other);
  ~DBValueList() override;

  void ClearCachedData() const override;
  // 9 without the value-list creation right (or global access).
  Error Create(const HBAbstractKey* wantedKey) override;
  Error Duplicate(const DBCatalogMember& source) override;
  // 8200 for leading or trailing spaces (when otherwise unique), 12 when
  // another value list has the name; otherwise the basic validation.
  Error ValidateName(const unistring& name) const override;
  // 9 below access level 3 (Modifiable).
  Error Open(bool force) override;
  Error Delete(InteractiveErrorHandler* handler) override;
  bool DoRecover(Task& task, RecoverInfo& info) override;

  // Opens the member for writing its custom values; 9 below access level 2
  // (ViewOnly).
  Error OpenCustomListEdit();

  // XML transfer goes through an object-transfer handler; without one
  // there is no node.
  QN_XML_Node* CallSerializeToXML(QN_XML_Result* results, QN_XML_Node* parent,
                                  IObjectTransfer* handler) const;
  QN_XML_Node* CallDeserializeFromXML(QN_XML_Result* results, QN_XML_Node* node,
                                      IObjectTransfer* handler);

  // The definition, loaded on first use (the default when none is stored
  // or it cannot be read).
  const Definition& GetValueListDef() const;
  // Writes the definition under KType; only while open.
  void PutValueListDef(const Definition& definition);

  ValueListType GetType() const { return ValueListType(GetValueListDef().type); }
  uint16_t GetOptions() const { return GetValueListDef().options; }
  const DBFieldSpec& GetPrimaryFieldSpec() const { return GetValueListDef().primaryField; }
  const DBFieldSpec& GetSecondaryFieldSpec() const { return GetValueListDef().secondaryField; }
  const HBAbstractKey& GetStartTable() const { return GetValueListDef().startTable; }
  const unistring& GetSeparator() const { return GetValueListDef().separator; }
  const DBSortSpec& GetSortSpec() const { return GetValueListDef().sortSpec; }
  const HBAbstractKey& GetExternalFileReference() const {
    return GetValueListDef().externalFileReference;
  }
  const HBAbstractKey& GetExternalValueListKey() const {
    return GetValueListDef().externalValueList;
  }

  // Each setter changes nothing unless the value list is open.
  void SetType(ValueListType type);
  void SetOptions(uint16_t options);
  void SetPrimaryFieldSpec(const DBFieldSpec& spec);
  void SetSecondaryFieldSpec(const DBFieldSpec& spec);
  void SetStartTable(const HBAbstractKey& tableKey);
  void SetSeparator(const unistring& separator);
  void SetSortSpec(const DBSortSpec& sortSpec);
  // Sets the type to 2 as well.
  void SetExternal(const HBAbstractKey& fileReference, const HBAbstractKey& valueList);

  // The custom values; true when the item was read.
  bool GetCustomListData(Text& out) const;
  // Only while open: stores the text as a text value in the file user's
  // locale.
  void SetCustomListData(const Text& text);

  // Type 0, or type 2 whose resolved list has type 0.
  bool IsCustomList() const;
  // Whether the list names an indexable text field (or custom values).
  bool SupportsAutoComplete() const;

  // Whether the list has a second field; with a non-zero mask, whether it
  // has one and its options share a bit with the mask.  Lists of another
  // file answer for their resolved list.
  static bool HasSecondaryField(const DBValueList& list, uint16_t mask);
  // Follows a chain of type-2 lists to the first list of another type:
  // `fileUser` and `key` name it on success.  100 when a file reference of
  // the chain does not exist, 108 when a value list does not, 8205 when
  // the chain leads back to `list` or loops; errors of opening a
  // referenced file pass through.
  static Error ResolveExternalValueList(const DBValueList& list,
                                        std::shared_ptr<DBFileUser>& fileUser,
                                        HBAbstractKey& key);
  // 0 for types 0 and 1, the resolution's result for type 2, -1 otherwise.
  static Error CycleCheck(const DBValueList& list);

  DBValueListCatalog* GetValueListCatalog() const;

 private:
  // The file user's access level to this list (3 under global access).
  int32_t GetAccessLevel() const;
  void ChangeDefinition(void (*change)(Definition&, const void*), const void* value);

  mutable Definition mDefinition;
  mutable bool mDefinitionLoaded = false;
};

}  // namespace Velmar
