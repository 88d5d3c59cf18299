// Velmar::DBResource: the engine's localised texts, read from the resource
// file "QNStrs.dls".
//
// The resource file is a read-only keyed block file.  Every text lies under
// the key [category][KItems][item index + 1][sub-index], the first, third
// and fourth sub-keys serial keys, the value text in stored-text form.
// Sub-index 1 holds an item's main text; some categories keep further texts
// under sub-indexes 0, 2, 3 and 4.  [129][KItems][1][1] names the file's
// language ("English").
//
// DBResource is a set of static functions over the one open file: the
// engine controller calls OpenResource while it starts and CloseResource
// when it shuts down; every lookup in between builds its own position on
// the file, so lookups may run on any thread.  Without a file every lookup
// answers an empty text, counts are 0 and walks return -1.
//
// Parameterised texts mark parameter n (0-based) with U+007F followed by
// the decimal digits of n; SetParamText fills them in.
//
// DBResourceCacher keeps texts that are wanted again and again (per record,
// per field) in memory; references it returns stay valid until it is
// deleted.  It may be used from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

class DBBinaryData;
class HBFile;
class HBPosition;


// The function group of the Get selectors (0-based; the resource texts
// hold it 1-based, "18").
constexpr int16_t kCalcGetArea = 17;

class DBResourceCacher;

class DBResource {
 public:
  using StringList = std::vector<unistring>;
  // Sub-indexes 1 to 4 of one item.
  using Entry = std::vector<unistring>;
  using EntryList = std::vector<Entry>;

  static const unistring kResourceFileName;  // "QNStrs.dls"
  static HBFile* sResourceFile;

  // Opens "QNStrs.dls" from the localised resource folder, else from the
  // application folder, read-only.  Creates the default cacher whatever the
  // outcome.  True when a file is open.
  static bool OpenResource();
  // Deletes the default cacher and closes the file.  True when a file was
  // open and closed without error.
  static bool CloseResource();

  static unistring GetResourceString(uint32_t category, uint64_t index, uint32_t subIndex);
  // The text without its access-key marks: the first "(&X)" (and a blank
  // before it) goes, then every remaining "&".
  static unistring GetWpfLabelString(uint32_t category, uint64_t index, uint32_t subIndex);
  static uint32_t GetStringCount(uint32_t category);
  // The text under [category][KItems][index + 1, in 16 bits][subIndex].
  static unistring GetCategoryName(uint32_t category, uint32_t subIndex, int16_t index);
  // Appends the sub-index of every item; true when an item was visited.
  static bool GetResourceStrings(uint32_t category, uint32_t subIndex, StringList& out);
  // Adds text -> position for every item; the first position of a text
  // stays.  True when an item was visited.
  static bool GetResourceStringToIdMap(uint32_t category, uint32_t subIndex,
                                       std::map<unistring, int>& out);
  // The position of the first item whose text equals `text` exactly (case
  // counts); the number of items when none does; -1 without a file or
  // category.
  static int32_t GetIdOfFirstMatchingResourceString(uint32_t category, uint32_t subIndex,
                                                    const unistring& text);
  static Locale::Type GetLocaleTypeOfResources();

  // Inserts the value sub-index of the items whose select sub-index reads
  // group + 1 into `list` in collation order (a text goes before texts
  // that collate equal to it).
  static void GetSortedStringsByCategory(uint32_t category, uint32_t selectSubIndex,
                                         uint32_t valueSubIndex, int16_t group,
                                         StringList& list, bool requireSubIndex2);
  // Appends an entry (sub-indexes 1 to 4) per selected item; with `sort`,
  // sorts the whole list by the second text.
  static void GetSortedStringsByCategory(uint32_t category, uint32_t selectSubIndex,
                                         int16_t group, EntryList& list, bool sort);
  // True for the functions hidden from the lists unless debug bit 98 is set.
  static bool SkipCalcFunctionFeatureFlagCheck(uint32_t category, uint64_t index);
  static void GetCalcFunctStrings(uint32_t category, StringList& list);
  static void GetCalcFunctStrings(uint32_t category, EntryList& list, bool sort,
                                  bool excludeGetGroup);
  static void GetAllCalcFunctStrings(StringList& list);
  static void GetAllCalcFunctStrings(EntryList& list, bool sort);

  // Replaces every placeholder of `number` by `param`; inserted text is not
  // scanned again.
  static void SetParamText(unistring& text, const unistring& param, uint16_t number);
  // Parameter i replaces placeholder i.  Fills from the highest number down
  // so that placeholder 1 never eats the start of placeholder 10.
  static void SetParamText(unistring& text, const StringList& params);
  static unistring SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                const unistring& param, uint16_t number);
  static unistring SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                                const StringList& params);

  // The closing splash image the resource file keeps under [2][78]: the
  // load's result, -1 without a resource file.
  static Error GetRuntimeClosingSplashImage(DBBinaryData& image);

  // The key of a text: [category][KItems][index + 1][subIndex].
  static void MakeKey(HBAbstractKey& out, uint32_t category, uint64_t index, uint32_t subIndex);
};

// Walks the items of one category in key order.
class DBResourceStringRetriever {
 public:
  virtual ~DBResourceStringRetriever() = default;
  // Called per item with its text (empty when the sub-index is absent) and
  // its position in the walk; false stops the walk.
  virtual bool RetrieveAndOrContinue(const unistring& text, int position) = 0;
  // The position where the walk stopped, the number of items when it ran
  // to the end, or 0xFFFFFFFF without a file or category.
  uint32_t Retrieve(uint32_t category, uint32_t subIndex);
};

class DBResourceStringVectorRetriever : public DBResourceStringRetriever {
 public:
  explicit DBResourceStringVectorRetriever(DBResource::StringList& target) : mTarget(target) {}
  bool RetrieveAndOrContinue(const unistring& text, int position) override;

 private:
  DBResource::StringList& mTarget;
};

class DBResourceStringIdMapRetriever : public DBResourceStringRetriever {
 public:
  explicit DBResourceStringIdMapRetriever(std::map<unistring, int>& target) : mTarget(target) {}
  bool RetrieveAndOrContinue(const unistring& text, int position) override;

 private:
  std::map<unistring, int>& mTarget;
};

class DBResourceFirstMatchingStringRetriever : public DBResourceStringRetriever {
 public:
  explicit DBResourceFirstMatchingStringRetriever(const unistring& target) : mTarget(target) {}
  bool RetrieveAndOrContinue(const unistring& text, int position) override;

 private:
  const unistring& mTarget;
};

// Texts kept in memory by (category, index, sub-index).  Entries are never
// evicted; a returned reference stays valid until the cacher is deleted.
// Thread-safe.
class DBResourceCacher {
 public:
  static DBResourceCacher* sDefaultResourceCacher;

  const unistring& GetResourceString(uint32_t category, uint64_t index, uint32_t subIndex) {
    return GetCachedString(category, index, subIndex);
  }
  const unistring& GetCachedString(uint32_t category, uint64_t index, uint32_t subIndex);
  unistring SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                         const unistring& param, uint16_t number);
  unistring SetParamText(uint32_t category, uint64_t index, uint32_t subIndex,
                         const DBResource::StringList& params);

 private:
  Mutex mLock;
  std::map<std::tuple<uint32_t, uint64_t, uint32_t>, unistring> mStrings;
};

}  // namespace Velmar
