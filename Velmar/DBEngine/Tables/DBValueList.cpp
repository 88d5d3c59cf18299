// The value list member: its stored definition, access rules, custom
// values and the resolution of lists that point into other files.
#include "Velmar/DBEngine/Tables/DBValueList.h"

#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBPosition.h"
#include "transfer/ObjectTransfer/IObjectTransfer.h"

namespace Velmar {

namespace {

// A stored key: its length byte and at most `maxLength` bytes.
bool DBValueListReadKey(std::istream& in, HBAbstractKey& key, uint32_t maxLength) {
  const int length = in.get();
  if (length == std::char_traits<char>::eof()) return false;
  if (uint32_t(length) > maxLength) {
    in.setstate(std::ios::failbit);
    return false;
  }
  uint8_t bytes[256] = {};
  bytes[0] = uint8_t(length);
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes + 1), length)) return false;
  if (!HBAbstractKey::IsValid(bytes)) {
    in.setstate(std::ios::failbit);
    return false;
  }
  key = HBAbstractKey::FromBytes(bytes);
  return true;
}

// A line of the value-list debug category.
void DBValueListLog(const char* text) {
  if (text == nullptr || *text == 0 || !gDebugger.IsPrintable(61)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

void DBValueListWriteKey(SwapOStream& out, const HBAbstractKey& key) {
  out.write(key.GetBytes(), key.GetSize());
}

// Holds the member's data position for reading.
class DBValueListDataPos {
 public:
  explicit DBValueListDataPos(const DBCatalogMember& member) : mMember(member) {
    mHeld = member.SetupNodePos(mPosition, member.GetDataPosKey());
  }
  ~DBValueListDataPos() {
    if (!mHeld) return;
    mPosition.Disassociate();
    mMember.Release();
  }
  DBValueListDataPos(const DBValueListDataPos&) = delete;
  DBValueListDataPos& operator=(const DBValueListDataPos&) = delete;
  bool IsHeld() const { return mHeld; }
  HBPosition& Get() { return mPosition; }

 private:
  const DBCatalogMember& mMember;
  HBPosition mPosition;
  bool mHeld = false;
};

// One step of a chain of lists in other files: the list `key` of `user`
// moves to the target of its file reference.  `read` receives the type of
// the list that was read (0xFF when it does not exist).
Error DBValueListStep(std::shared_ptr<DBFileUser>& user, HBAbstractKey& key, uint8_t& read,
                      const char* missingText) {
  read = 0xFF;
  DBValueList list(user.get(), key);
  if (!list.Exists()) return Error(108);
  read = list.GetType();
  if (read != DBValueList::kExternalValues) return Error(0);
  DBFileRefCatalog refs(user.get());
  DBFileReference ref(&refs, list.GetExternalFileReference());
  if (!ref.Exists()) {
    DBValueListLog(missingText);
    return Error(100);
  }
  std::shared_ptr<DBFileUser> next;
  Error err = ref.GetReferencedFileUser(next, true, false);
  if (err.code != 0) return err;
  if (!next) return Error(100);
  HBKey<8> target;
  target = list.GetExternalValueListKey();
  user = next;
  key = target;
  return Error(0);
}

}  // namespace

// ----- definition -----

DBValueList::Definition::Definition()
    : primaryField(KUnknown, KUnknown, 1),
      secondaryField(KUnknown, KUnknown, 1),
      startTable(KUnknown),
      externalFileReference(KUnknown),
      externalValueList(KUnknown),
      separator(u" ") {}

bool DBValueList::Definition::Read(SwapIStream& stream) {
  std::istream& in = stream.GetIStream();
  Definition read;
  read.separator.clear();
  stream.Get(read.type);
  stream.Get(read.options);
  if (!in) return false;
  if (!read.primaryField.Read(stream) || !read.secondaryField.Read(stream)) return false;
  if (!DBValueListReadKey(in, read.startTable, 5) ||
      !DBValueListReadKey(in, read.externalFileReference, 7) ||
      !DBValueListReadKey(in, read.externalValueList, 7))
    return false;
  if (!stream.Get(read.separator)) return false;
  // The sort specification is written only when it has an entry: an item
  // that ends after the separator has none.
  if (in.peek() != std::char_traits<char>::eof()) {
    DBSortSpec sort;
    if (sort.Read(stream)) read.sortSpec = sort;
  }
  *this = read;
  return true;
}

void DBValueList::Definition::Write(SwapOStream& stream) const {
  stream.Put(type);
  stream.Put(options);
  primaryField.Write(stream);
  secondaryField.Write(stream);
  DBValueListWriteKey(stream, startTable);
  DBValueListWriteKey(stream, externalFileReference);
  DBValueListWriteKey(stream, externalValueList);
  stream.Put(separator);
  if (sortSpec.GetCount() > 0) sortSpec.Write(stream);
}

bool DBValueList::Definition::operator==(const Definition& o) const {
  return type == o.type && options == o.options && primaryField == o.primaryField &&
         secondaryField == o.secondaryField && startTable == o.startTable &&
         externalFileReference == o.externalFileReference &&
         externalValueList == o.externalValueList && separator == o.separator &&
         sortSpec == o.sortSpec;
}

// ----- member -----

DBValueList::DBValueList(DBValueListCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBValueList::DBValueList(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBCatalogMember(fileUser ? fileUser->GetValueListCatalog() : nullptr, key) {}

DBValueList::DBValueList(const DBValueList& other) : DBCatalogMember(other) {}

DBValueList::~DBValueList() = default;

DBValueListCatalog* DBValueList::GetValueListCatalog() const {
  return static_cast<DBValueListCatalog*>(GetCatalog());
}

void DBValueList::ClearCachedData() const {
  DBCatalogMember::ClearCachedData();
  mDefinitionLoaded = false;
}

int32_t DBValueList::GetAccessLevel() const {
  const DBValueListCatalog* catalog = GetValueListCatalog();
  if (catalog == nullptr) return kDBAccessNone;
  return catalog->GetValueListAccess(GetKey());
}

Error DBValueList::Create(const HBAbstractKey* wantedKey) {
  const DBValueListCatalog* catalog = GetValueListCatalog();
  if (catalog == nullptr || !catalog->CanCreateValueLists()) return Error(9);
  return DBCatalogMember::Create(wantedKey);
}

Error DBValueList::Duplicate(const DBCatalogMember& source) {
  const DBValueListCatalog* catalog = GetValueListCatalog();
  if (catalog == nullptr || !catalog->CanCreateValueLists()) return Error(9);
  return DBCatalogMember::Duplicate(source);
}

Error DBValueList::Open(bool force) {
  if (GetAccessLevel() < kDBAccessModifiable) return Error(9);
  return DBCatalogMember::Open(force);
}

Error DBValueList::Delete(InteractiveErrorHandler* handler) {
  if (GetAccessLevel() < kDBAccessModifiable) return Error(9);
  return DBCatalogMember::Delete(handler);
}

Error DBValueList::OpenCustomListEdit() {
  if (GetAccessLevel() < kDBAccessViewOnly) return Error(9);
  return DBCatalogMember::Open(false);
}

Error DBValueList::ValidateName(const unistring& name) const {
  Error result = NameHasLeadingTrailingSpaces(name);
  if (result.code == 0) result = DBCatalogMember::BasicValidateName(name);
  if (result.code != 0 && result.code != 8200) return result;
  const DBValueListCatalog* catalog = GetValueListCatalog();
  if (catalog != nullptr) {
    const M_DBNameList& names = *catalog;
    if (!names.IsNameUnique(name, GetKey())) return Error(12);
  }
  return result;
}

bool DBValueList::DoRecover(Task& task, RecoverInfo& info) {
  const bool base = DBCatalogMember::DoRecover(task, info);
  DBValueListCatalog* catalog = GetValueListCatalog();
  const bool named = catalog != nullptr && RecoverName(info, catalog);
  if (named && !base) info.AddRepaired();
  return base || named;
}

QN_XML_Node* DBValueList::CallSerializeToXML(QN_XML_Result* results, QN_XML_Node* parent,
                                             IObjectTransfer* handler) const {
  if (handler == nullptr) return nullptr;
  handler->SetCatalogMemberKey(GetKey());
  return handler->CallSerializeToXML(results, parent, handler);
}

QN_XML_Node* DBValueList::CallDeserializeFromXML(QN_XML_Result* results, QN_XML_Node* node,
                                                 IObjectTransfer* handler) {
  if (handler == nullptr) return nullptr;
  return handler->CallDeserializeFromXML(results, node, handler);
}

// ----- definition access -----

const DBValueList::Definition& DBValueList::GetValueListDef() const {
  if (mDefinitionLoaded) return mDefinition;
  Definition read;
  bool loaded = false;
  {
    DBValueListDataPos data(*this);
    if (data.IsHeld()) {
      HBCharIStream in(data.Get(), KType);
      if (in.Buffer().GetKind() != 0) loaded = read.Read(in);
    }
  }
  mDefinition = loaded ? read : Definition();
  // Marked in either case: a missing definition is not looked for again
  // until ClearCachedData.
  mDefinitionLoaded = true;
  return mDefinition;
}

void DBValueList::PutValueListDef(const Definition& definition) {
  if (!IsOpen()) return;
  StringSwapStream out;
  definition.Write(out);
  const std::string bytes = out.str();
  SetMemberData(KType, bytes.data(), uint32_t(bytes.size()));
  mDefinition = definition;
  mDefinitionLoaded = true;
}

void DBValueList::ChangeDefinition(void (*change)(Definition&, const void*), const void* value) {
  if (!IsOpen()) return;
  Definition definition = GetValueListDef();
  change(definition, value);
  PutValueListDef(definition);
}

void DBValueList::SetType(ValueListType type) {
  ChangeDefinition([](Definition& d, const void* v) { d.type = *static_cast<const uint8_t*>(v); },
                   &type);
}

void DBValueList::SetOptions(uint16_t options) {
  ChangeDefinition(
      [](Definition& d, const void* v) { d.options = *static_cast<const uint16_t*>(v); },
      &options);
}

void DBValueList::SetPrimaryFieldSpec(const DBFieldSpec& spec) {
  ChangeDefinition(
      [](Definition& d, const void* v) { d.primaryField = *static_cast<const DBFieldSpec*>(v); },
      &spec);
}

void DBValueList::SetSecondaryFieldSpec(const DBFieldSpec& spec) {
  ChangeDefinition(
      [](Definition& d, const void* v) { d.secondaryField = *static_cast<const DBFieldSpec*>(v); },
      &spec);
}

void DBValueList::SetStartTable(const HBAbstractKey& tableKey) {
  ChangeDefinition(
      [](Definition& d, const void* v) {
        if (!d.startTable.CopyValid(*static_cast<const HBAbstractKey*>(v), 5))
          d.startTable = KUnknown;
      },
      &tableKey);
}

void DBValueList::SetSeparator(const unistring& separator) {
  ChangeDefinition(
      [](Definition& d, const void* v) { d.separator = *static_cast<const unistring*>(v); },
      &separator);
}

void DBValueList::SetSortSpec(const DBSortSpec& sortSpec) {
  ChangeDefinition(
      [](Definition& d, const void* v) { d.sortSpec = *static_cast<const DBSortSpec*>(v); },
      &sortSpec);
}

void DBValueList::SetExternal(const HBAbstractKey& fileReference, const HBAbstractKey& valueList) {
  const HBAbstractKey* keys[2] = {&fileReference, &valueList};
  ChangeDefinition(
      [](Definition& d, const void* v) {
        const auto* k = static_cast<const HBAbstractKey* const*>(v);
        if (!d.externalFileReference.CopyValid(*k[0], 7)) d.externalFileReference = KUnknown;
        if (!d.externalValueList.CopyValid(*k[1], 7)) d.externalValueList = KUnknown;
        d.type = kExternalValues;
      },
      keys);
}

// ----- custom values -----

bool DBValueList::GetCustomListData(Text& out) const {
  DBValueListDataPos data(*this);
  if (!data.IsHeld()) return false;
  if (data.Get().Get(KCustomList) != HBPosition::kDataEntry) return false;
  DBData value;
  if (value.Load(GetFileUser(), data.Get(), KCustomList, kDBDataType_Text, 3, KUnknown).code != 0)
    return false;
  out = value.GetAsText();
  return true;
}

void DBValueList::SetCustomListData(const Text& text) {
  if (!IsOpen()) return;
  DBData value;
  if (value.SetAsText(text, GetFileUser(), kDBDataType_Text).code != 0) return;
  HBPosition position;
  if (!SetupNodePos(position, KNull)) return;
  (void)value.Save(GetFileUser(), position, KCustomList, kDBDataType_Text, KUnknown, nullptr);
  position.Disassociate();
  Release();
  mModified = true;
}

// ----- questions -----

bool DBValueList::IsCustomList() const {
  const uint8_t type = GetType();
  if (type == kCustomValues) return true;
  if (type != kExternalValues) return false;
  std::shared_ptr<DBFileUser> user;
  HBKey<8> key;
  if (ResolveExternalValueList(*this, user, key).code != 0 || !user) return false;
  DBValueList target(user.get(), key);
  return target.Exists() && target.GetType() == kCustomValues;
}

bool DBValueList::HasSecondaryField(const DBValueList& list, uint16_t mask) {
  const Definition* definition = &list.GetValueListDef();
  std::unique_ptr<DBValueList> target;
  std::shared_ptr<DBFileUser> user;
  if (definition->type == kExternalValues) {
    HBKey<8> key;
    if (ResolveExternalValueList(list, user, key).code != 0 || !user) return false;
    target = std::make_unique<DBValueList>(user.get(), key);
    if (!target->Exists()) return false;
    definition = &target->GetValueListDef();
  }
  if (definition->type != kFieldValues) return false;
  const bool has = definition->secondaryField.GetTableKey() != KUnknown;
  if (mask != 0 && has) return (definition->options & mask) != 0;
  return has;
}

bool DBValueList::SupportsAutoComplete() const {
  const Definition& definition = GetValueListDef();
  if (definition.type == kCustomValues) return true;
  if (definition.type != kFieldValues) return false;
  if (definition.options & (kShowSecondFieldOnly | kSortBySecondField)) return false;
  DBFileUser* user = GetFileUser();
  if (user == nullptr) return false;
  DBFieldCatalog* fields = user->GetFieldCatalog(definition.primaryField.GetTableKey());
  if (fields == nullptr) return false;
  DBField field(fields, definition.primaryField.GetFieldKey());
  if (!field.Exists()) return false;
  if (field.GetDataType() == kDBDataType_Text && field.IsIndexable()) return true;
  return field.IsInShadowTable();
}

Error DBValueList::ResolveExternalValueList(const DBValueList& list,
                                            std::shared_ptr<DBFileUser>& fileUser,
                                            HBAbstractKey& key) {
  DBFileUser* own = list.GetFileUser();
  key = list.GetExternalValueListKey();
  fileUser.reset();
  if (own == nullptr) return Error(100);

  // The walker starts on the list's own file reference.
  std::shared_ptr<DBFileUser> slowUser;
  HBKey<8> slowKey;
  slowKey = list.GetExternalValueListKey();
  Error result(0);
  {
    DBFileRefCatalog refs(own);
    DBFileReference ref(&refs, list.GetExternalFileReference());
    if (!ref.Exists()) {
      DBValueListLog(
                 "DBValueList::ResolveExternalValueList - fileRef.Exists() is false - "
                 "kFileMissing");
      return Error(100);
    }
    result = ref.GetReferencedFileUser(fileUser, true, false);
    if (result.code == 0 && !fileUser) result = Error(100);
    slowUser = fileUser;
  }

  HBKey<8> walkKey;
  walkKey = key;
  bool done = false;
  uint32_t pass = 0;
  while (result.code == 0 && !done) {
    DBValueList current(fileUser.get(), walkKey);
    if (!current.Exists()) {
      result = Error(108);
      break;
    }
    if (walkKey == list.GetKey() && fileUser.get() == own) {
      result = Error(8205);
      break;
    }
    const uint8_t type = current.GetType();
    if (type != kExternalValues) {
      done = true;
      break;
    }
    {
      DBFileRefCatalog refs(fileUser.get());
      DBFileReference ref(&refs, current.GetExternalFileReference());
      if (!ref.Exists()) {
        DBValueListLog(
                   "DBValueList::ResolveExternalValueList - fileRef.Exists() is false && not "
                   "done - kFileMissing");
        result = Error(100);
        break;
      }
      std::shared_ptr<DBFileUser> next;
      result = ref.GetReferencedFileUser(next, true, false);
      if (result.code == 0 && !next) result = Error(100);
      if (result.code != 0) break;
      fileUser = next;
      walkKey = current.GetExternalValueListKey();
    }
    // The slow walker moves every second pass; a meeting is a loop.
    if (++pass % 2 == 0) {
      uint8_t ignored = 0;
      (void)DBValueListStep(slowUser, slowKey, ignored, "");
    }
    if (fileUser == slowUser && walkKey == slowKey) {
      result = Error(8205);
      break;
    }
  }
  key = walkKey;
  return result;
}

Error DBValueList::CycleCheck(const DBValueList& list) {
  switch (list.GetType()) {
    case kCustomValues:
    case kFieldValues:
      return Error(0);
    case kExternalValues: {
      std::shared_ptr<DBFileUser> user;
      HBKey<8> key;
      return ResolveExternalValueList(list, user, key);
    }
    default:
      return Error(0xFFFF);
  }
}

}  // namespace Velmar
