// Velmar::DBResource: lookups in the resource file "QNStrs.dls".
//
// Each lookup places a fresh position on the shared file, so no lookup
// holds state between calls; the file pointer and the default cacher change
// only while the engine starts and shuts down.  Walks of a category anchor
// a position at [category][KItems] and step through its children (the item
// numbers) in key order; the "position" of an item in a walk is its running
// count, which equals its index only when the category has no gaps.
#include "Velmar/DBEngine/Scan/DBResource.h"

#include "Velmar/DBEngine/Container/DBBinaryData.h"

#include <algorithm>
#include <memory>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

const unistring DBResource::kResourceFileName(u"QNStrs.dls");
HBFile* DBResource::sResourceFile = nullptr;
DBResourceCacher* DBResourceCacher::sDefaultResourceCacher = nullptr;

namespace {

// Opens `folder`/QNStrs.dls read-only; null when it is missing or does not
// open.
std::unique_ptr<HBFile> DBResourceOpenIn(const Directory* folder) {
  if (!folder) return nullptr;
  UniversalPath path = folder->MakeUniversalPath(DBResource::kResourceFileName);
  auto file = std::make_unique<HBFile>(path);
  if (!file->Exists()) return nullptr;
  // Read only, no file lock: several processes may read the same file.
  if (file->Open(File::Permission(4)).code != 0) return nullptr;
  return file;
}

// A position anchored at [category][KItems]; false when the category does
// not exist or no file is open.
bool DBResourceAnchorCategory(HBPosition& anchor, uint32_t category) {
  if (!DBResource::sResourceFile) return false;
  HBPosition root(DBResource::sResourceFile);
  HBKey<16> key;
  HBSerialKey<9> cat(category);
  key.Concat(cat, KItems);
  return anchor.GetAnchor(root, key);
}

// The text under sub-index `subIndex` of the item whose sub-key is `item`,
// relative to a category anchor; false when absent.
bool DBResourceReadItem(HBPosition& anchor, const HBAbstractKey& item, uint32_t subIndex,
                        unistring& text) {
  HBKey<24> key;
  HBSerialKey<9> sub(subIndex);
  key.Concat(item, sub);
  text.clear();
  return anchor.Get(key, text) != 0;
}

// Walks the items of a category, calling `visit(itemKey, itemNumber)`;
// false when the category is missing.
template <typename F>
bool DBResourceForEachItem(uint32_t category, F&& visit) {
  HBPosition anchor;
  if (!DBResourceAnchorCategory(anchor, category)) return false;
  anchor.GetBegin();
  HBKey<255> item;
  while (anchor.GetNext(item)) {
    if (!visit(anchor, static_cast<const HBAbstractKey&>(item))) break;
  }
  return true;
}

uint64_t DBResourceItemNumber(const HBAbstractKey& item) {
  return item.IsValidSerialKey() ? item.GetSerialKeyValue() : 0;
}

const International* DBResourceCollation() {
  return &Locale::FixedInternationals(DBResource::GetLocaleTypeOfResources());
}

// Inserts before the first element that `text` collates at or before.
void DBResourceInsertCollated(DBResource::StringList& list, const unistring& text,
                              const International* intl) {
  auto it = list.begin();
  while (it != list.end() && text.InternationalCompare(*it, intl) > 0) ++it;
  list.insert(it, text);
}

void DBResourceSortEntries(DBResource::EntryList& list) {
  const International* intl = DBResourceCollation();
  std::sort(list.begin(), list.end(), [intl](const DBResource::Entry& a, const DBResource::Entry& b) {
    return a[1].InternationalCompare(b[1], intl) < 0;
  });
}

bool DBResourceUsable(const unistring& text) { return !text.empty() && text[0] != u'#'; }

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

bool DBResource::OpenResource() {
  if (!sResourceFile) {
    int language = 0;
    std::unique_ptr<HBFile> file = DBResourceOpenIn(Directory::GetLocalizedDirectory(language, false));
    if (!file) file = DBResourceOpenIn(Directory::GetDirectory(Directory::kApplicationDirectory));
    sResourceFile = file.release();
  }
  delete DBResourceCacher::sDefaultResourceCacher;
  DBResourceCacher::sDefaultResourceCacher = new DBResourceCacher();
  return sResourceFile != nullptr;
}

bool DBResource::CloseResource() {
  delete DBResourceCacher::sDefaultResourceCacher;
  DBResourceCacher::sDefaultResourceCacher = nullptr;
  if (!sResourceFile) return false;
  Error e = sResourceFile->Close();
  delete sResourceFile;
  sResourceFile = nullptr;
  return e.code == 0;
}

// ---------------------------------------------------------------------------
// Lookups

void DBResource::MakeKey(HBAbstractKey& out, uint32_t category, uint64_t index,
                         uint32_t subIndex) {
  HBSerialKey<9> cat(category);
  HBSerialKey<9> item(index + 1);
  HBSerialKey<9> sub(subIndex);
  out.Concat(cat, KItems, item, sub);
}

unistring DBResource::GetResourceString(uint32_t category, uint64_t index, uint32_t subIndex) {
  unistring text;
  if (!sResourceFile) return text;
  HBKey<48> key;
  MakeKey(key, category, index, subIndex);
  HBPosition root(sResourceFile);
  if (root.Get(key, text) == 0) text.clear();
  return text;
}

unistring DBResource::GetWpfLabelString(uint32_t category, uint64_t index, uint32_t subIndex) {
  unistring text = GetResourceString(category, index, subIndex);
  if (text.size() >= 2) {
    size_t p = text.find(u"(&");
    if (p != unistring::npos && p + 4 <= text.size() && text[p + 3] == u')') {
      size_t start = p;
      if (p >= 2 && text[p - 1] == u' ') --start;
      text.erase(start, p + 4 - start);
    }
  }
  text.erase(std::remove(text.begin(), text.end(), u'&'), text.end());
  return text;
}

uint32_t DBResource::GetStringCount(uint32_t category) {
  uint32_t count = 0;
  DBResourceForEachItem(category, [&count](HBPosition&, const HBAbstractKey&) {
    ++count;
    return true;
  });
  return count;
}

unistring DBResource::GetCategoryName(uint32_t category, uint32_t subIndex, int16_t index) {
  unistring text;
  if (!sResourceFile) return text;
  // The item number is computed in 16 bits, as the callers' indexes are.
  HBSerialKey<9> cat(category);
  HBSerialKey<9> item(uint16_t(uint16_t(index) + 1));
  HBSerialKey<9> sub(subIndex);
  HBKey<48> key;
  key.Concat(cat, KItems, item, sub);
  HBPosition root(sResourceFile);
  if (root.Get(key, text) == 0) text.clear();
  return text;
}

uint32_t DBResourceStringRetriever::Retrieve(uint32_t category, uint32_t subIndex) {
  uint32_t position = 0;
  bool found = DBResourceForEachItem(
      category, [&](HBPosition& anchor, const HBAbstractKey& item) {
        unistring text;
        DBResourceReadItem(anchor, item, subIndex, text);
        if (!RetrieveAndOrContinue(text, int(position))) return false;
        ++position;
        return true;
      });
  if (!found) return 0xFFFFFFFFu;
  return position;
}

bool DBResourceStringVectorRetriever::RetrieveAndOrContinue(const unistring& text, int) {
  mTarget.push_back(text);
  return true;
}

bool DBResourceStringIdMapRetriever::RetrieveAndOrContinue(const unistring& text,
                                                          int position) {
  mTarget.emplace(text, position);  // the first position of a text stays
  return true;
}

bool DBResourceFirstMatchingStringRetriever::RetrieveAndOrContinue(const unistring& text,
                                                                  int) {
  return !(text == mTarget);
}

bool DBResource::GetResourceStrings(uint32_t category, uint32_t subIndex, StringList& out) {
  DBResourceStringVectorRetriever retriever(out);
  return int32_t(retriever.Retrieve(category, subIndex)) > 0;
}

bool DBResource::GetResourceStringToIdMap(uint32_t category, uint32_t subIndex,
                                          std::map<unistring, int>& out) {
  DBResourceStringIdMapRetriever retriever(out);
  return int32_t(retriever.Retrieve(category, subIndex)) > 0;
}

int32_t DBResource::GetIdOfFirstMatchingResourceString(uint32_t category, uint32_t subIndex,
                                                       const unistring& text) {
  DBResourceFirstMatchingStringRetriever retriever(text);
  return int32_t(retriever.Retrieve(category, subIndex));
}

Locale::Type DBResource::GetLocaleTypeOfResources() {
  unistring language = GetResourceString(129, 0, 1);
  return Locale::GetTypeFromNonLocalizedName(language.c_str());
}

// ---------------------------------------------------------------------------
// Function lists

bool DBResource::SkipCalcFunctionFeatureFlagCheck(uint32_t category, uint64_t index) {
  bool hidden = (category == 145 && (index == 2 || index == 3)) || (category == 142 && index == 14);
  return hidden && !gDebugger.HasBit(98);
}

void DBResource::GetSortedStringsByCategory(uint32_t category, uint32_t selectSubIndex,
                                            uint32_t valueSubIndex, int16_t group,
                                            StringList& list, bool requireSubIndex2) {
  if (!sResourceFile) return;
  const International* intl = DBResourceCollation();
  const bool require2 = valueSubIndex != 2 && requireSubIndex2;
  DBResourceForEachItem(category, [&](HBPosition& anchor, const HBAbstractKey& item) {
    unistring select;
    if (!DBResourceReadItem(anchor, item, selectSubIndex, select)) return true;
    if (uint16_t(select.StringToNum()) != uint16_t(group + 1)) return true;
    if (SkipCalcFunctionFeatureFlagCheck(category, DBResourceItemNumber(item) - 1)) return true;
    unistring value;
    if (require2 && !DBResourceReadItem(anchor, item, 2, value)) return true;
    if (!DBResourceReadItem(anchor, item, valueSubIndex, value)) return true;
    DBResourceInsertCollated(list, value, intl);
    return true;
  });
}

void DBResource::GetSortedStringsByCategory(uint32_t category, uint32_t selectSubIndex,
                                            int16_t group, EntryList& list, bool sort) {
  if (!sResourceFile) return;
  bool found = DBResourceForEachItem(category, [&](HBPosition& anchor, const HBAbstractKey& item) {
    unistring select;
    if (!DBResourceReadItem(anchor, item, selectSubIndex, select)) return true;
    if (uint16_t(select.StringToNum()) != uint16_t(group + 1)) return true;
    Entry entry(4);
    for (uint32_t sub = 1; sub <= 4; ++sub) DBResourceReadItem(anchor, item, sub, entry[sub - 1]);
    if (entry[0].empty() || entry[1].empty()) return true;
    list.push_back(std::move(entry));
    return true;
  });
  if (found && sort) DBResourceSortEntries(list);
}

void DBResource::GetCalcFunctStrings(uint32_t category, StringList& list) {
  if (!sResourceFile) return;
  const International* intl = DBResourceCollation();
  DBResourceForEachItem(category, [&](HBPosition& anchor, const HBAbstractKey& item) {
    if (SkipCalcFunctionFeatureFlagCheck(category, DBResourceItemNumber(item) - 1)) return true;
    unistring text;
    if (DBResourceReadItem(anchor, item, 2, text) && !text.empty())
      DBResourceInsertCollated(list, text, intl);
    return true;
  });
}

void DBResource::GetCalcFunctStrings(uint32_t category, EntryList& list, bool sort,
                                     bool excludeGetGroup) {
  if (!sResourceFile) return;
  // The function group of the Get selectors, which the exclusion leaves out.
  static const unistring getFlagFunctionCategory = [] {
    unistring text;
    unistring::Internal<int32_t>::NumToString(text, kCalcGetArea + 1);
    return text;
  }();
  EntryList local;
  DBResourceForEachItem(category, [&](HBPosition& anchor, const HBAbstractKey& item) {
    Entry entry(4);
    for (uint32_t sub = 1; sub <= 4; ++sub) {
      unistring& text = entry[sub - 1];
      bool present = DBResourceReadItem(anchor, item, sub, text);
      if (excludeGetGroup) {
        if (!present || !DBResourceUsable(text) || text == getFlagFunctionCategory) return true;
      } else if (sub <= 2) {
        if (!present || !DBResourceUsable(text)) return true;
      } else if (!DBResourceUsable(text)) {
        text.clear();
      }
    }
    local.push_back(std::move(entry));
    return true;
  });
  if (sort) DBResourceSortEntries(local);
  list.insert(list.end(), std::make_move_iterator(local.begin()),
              std::make_move_iterator(local.end()));
}

namespace {
const uint32_t kDBResourceFunctionCategories[] = {130, 131, 139, 140, 142, 143, 144, 145, 141};
}

void DBResource::GetAllCalcFunctStrings(StringList& list) {
  if (!sResourceFile) return;
  for (uint32_t category : kDBResourceFunctionCategories) GetCalcFunctStrings(category, list);
  GetSortedStringsByCategory(134, 3, 2, 18, list, false);
  GetSortedStringsByCategory(156, 3, 2, 19, list, false);
}

void DBResource::GetAllCalcFunctStrings(EntryList& list, bool sort) {
  if (!sResourceFile) return;
  for (uint32_t category : kDBResourceFunctionCategories)
    GetCalcFunctStrings(category, list, sort, category == 130);
  GetSortedStringsByCategory(134, 3, 18, list, sort);
  GetSortedStringsByCategory(156, 3, 19, list, sort);
}

// ---------------------------------------------------------------------------
// Placeholders

void DBResource::SetParamText(unistring& text, const unistring& param, uint16_t number) {
  unistring placeholder(1, char16_t(0x7F));
  unistring digits;
  unistring::Internal<int32_t>::NumToString(digits, int32_t(number));
  placeholder += digits;
  size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != unistring::npos) {
    text.replace(pos, placeholder.size(), param);
    pos += param.size();
  }
}

void DBResource::SetParamText(unistring& text, const StringList& params) {
  // Highest first: the placeholder of parameter 1 is a prefix of that of
  // parameter 10, so filling 1 first would eat the start of 10.
  for (size_t i = params.size(); i-- > 0;) SetParamText(text, params[i], uint16_t(i));
}

unistring DBResource::SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                   const unistring& param, uint16_t number) {
  unistring text = GetResourceString(category, index, subIndex);
  SetParamText(text, param, number);
  return text;
}

unistring DBResource::SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                   const StringList& params) {
  unistring text = GetResourceString(category, index, subIndex);
  SetParamText(text, params);
  return text;
}

// ---------------------------------------------------------------------------
// The cacher

const unistring& DBResourceCacher::GetCachedString(uint32_t category, uint64_t index,
                                                   uint32_t subIndex) {
  MutexHolder<Mutex> hold(mLock);
  auto key = std::make_tuple(category, index, subIndex);
  auto it = mStrings.find(key);
  if (it == mStrings.end())
    it = mStrings.emplace(key, DBResource::GetResourceString(category, index, subIndex)).first;
  return it->second;
}

unistring DBResourceCacher::SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                         const unistring& param, uint16_t number) {
  unistring text = GetCachedString(category, index, subIndex);
  DBResource::SetParamText(text, param, number);
  return text;
}

unistring DBResourceCacher::SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                         const DBResource::StringList& params) {
  unistring text = GetCachedString(category, index, subIndex);
  DBResource::SetParamText(text, params);
  return text;
}

Error DBResource::GetRuntimeClosingSplashImage(DBBinaryData& image) {
  if (sResourceFile == nullptr) return Error(-1);
  HBPosition root(sResourceFile);
  HBKey<8> key;
  key.Append(HBKey<2>(2));
  key.Append(HBKey<2>(78));
  HBPosition at;
  if (!at.GetAnchor(root, key)) return Error(-1);
  return image.Load(at, true);
}

}  // namespace Velmar
