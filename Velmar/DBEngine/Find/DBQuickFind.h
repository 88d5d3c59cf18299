// Quick find: one string typed by the user searched across a list of
// fields of one table occurrence.  Every word must occur, each in any of
// the fields.
//
// Usage: create a DBQuickFind for the file user, locale and table
// occurrence, add the field specs of the fields enabled for quick find
// (AddFieldSpec), call ParseString, and hand the quick find to the result
// set that runs it: the finds of the entries are intersected, and inside
// one entry the rows (one per field) are joined.
//
// Unlike typed find requests the words are literal: DBQuickFindBuilder
// escapes every find operator and wildcard in them before the request
// parser (DBPredicateBuilder) builds their finders.  A phrase in double
// quotes is one word.
//
// Thread-safety: one thread at a time.  The quick find owns the finds of
// its entries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class Text;

// One word of a quick find and the find that searches it in every field.
struct DBQuickFindEntry {
  unistring mWord;  // as it came out of word splitting, escapes included
  std::unique_ptr<DBFind> mFind;
};

class DBQuickFind {
 public:
  DBQuickFind(const DBFileUser& fileUser, const Locale& locale, const HBAbstractKey& table);
  DBQuickFind(const DBQuickFind&) = delete;
  DBQuickFind& operator=(const DBQuickFind&) = delete;

  void AddFieldSpec(const DBFieldSpec& spec) { mFieldSpecs.push_back(spec); }
  // Splits `text` into words and builds an entry per word that some field
  // can search.  Errors of storing a word into a field other than 500,
  // 501 and 508 end the parse (the entries built before stay).
  Error ParseString(const unistring& text);

  const DBFileUser& GetFileUser() const { return mFileUser; }
  const Locale& GetLocale() const { return mLocale; }
  const HBAbstractKey& GetTableKey() const { return mTable; }
  const std::vector<DBFieldSpec>& GetFieldSpecs() const { return mFieldSpecs; }
  const std::vector<DBQuickFindEntry>& GetEntries() const { return mEntries; }
  std::vector<DBQuickFindEntry>& GetEntries() { return mEntries; }
  const unistring& GetSearchString() const { return mSearchString; }

 private:
  const DBFileUser& mFileUser;
  Locale mLocale;
  HBSerialKey<5> mTable;
  std::vector<DBFieldSpec> mFieldSpecs;
  std::vector<DBQuickFindEntry> mEntries;
  unistring mSearchString;
};

class DBQuickFindBuilder {
 public:
  // One entry per word of `text`.
  static Error BuildQuickFind(DBQuickFind& quickFind, const Text& text);
  // The word that starts at `start` (escaped, see the file comment);
  // `end` receives the position after it.
  static void GetNextWord(const Text& text, uint32_t start, uint32_t& end, unistring& word);
  // Builds the find of one word: one request row per field that accepts
  // the word.  A word no field accepts adds no entry.
  static Error BuildSingleFind(DBQuickFind& quickFind, const unistring& word);
};

}  // namespace Velmar
