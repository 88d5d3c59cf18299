// Velmar::DBFunctionCatalog and Velmar::DBFunction: a file's custom
// functions, formulas with a name and named parameters that other formulas
// call like built-in functions.
//
// The catalog (key path KGlobalFunctions) keeps one formula parser for all
// definitions of the file and a cached snapshot of the function names and
// parameter counts (ParsingInfo) that scanners use to recognise calls.
// Stored form of a function, besides its name:
//   KArity      the parameter count (16-bit key value)
//   KParamList  the parameter names joined with ";" whatever the locale
//   KFunction   node: KFormula the tokenized body, KPolish its opcode stream
//   KAvailable  node: one byte, 0 hides the function from users without
//               global access
// A function's parameters are its body's first local variables, numbered
// from 0 in declaration order.
//
// Thread-safety: the snapshot is read without a lock and rebuilt under the
// catalog's mutex; definitions of one file are made by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Scan/DBStrMap.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBBindingEnv;
class DBCalcParse;
class DBScanError;
class SwapIStream;
class Text;

// Functions defined together (an import of several definitions): each may
// call the others while its body is parsed.
// The scanner asks it for functions the file does not hold yet: a name
// renamed through RemapFunctionName is looked up as usual, and a name it
// knows resolves to its key.
struct DBFunctionNameRemap {
  struct Entry {
    unistring name;
    HBSerialKey<5> key;
    uint16_t count = 0;
  };
  virtual ~DBFunctionNameRemap() = default;
  // Gives the name the file knows the function by; unchanged by default.
  virtual void RemapFunctionName(unistring& name) const { (void)name; }
  // The key of the entry named `name` (letter case ignored), or the null
  // key.
  HBSerialKey<5> GetFunctionKey(const unistring& name) const;
  // The entry named `name`, or null.
  const Entry* FindEntry(const unistring& name) const;

  std::vector<Entry> entries;
};

class DBFunctionCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  using FunctionKey = HBSerialKey<5>;

  // The names and parameter counts of the custom functions visible to one
  // scanner.  A copyable value.
  class ParsingInfo {
   public:
    // With a count above 0 the name goes among the functions with
    // parameters (and the count is kept), else among those without.
    void AddFunction(const unistring& name, const FunctionKey& key, uint16_t count) {
      if (count > 0) {
        mWithParams.Add(name, key);
        mParamCounts[key] = count;
      } else {
        mNoParams.Add(name, key);
      }
    }
    void RemoveFunction(const FunctionKey& key) {
      if (mNoParams.Remove(key)) return;
      mWithParams.Remove(key);
      mParamCounts.erase(key);
    }
    void Clear() {
      mNoParams = DBStrMap<FunctionKey>();
      mWithParams = DBStrMap<FunctionKey>();
      mParamCounts.clear();
    }

    const DBStrMap<FunctionKey>& GetNoParamNames() const { return mNoParams; }
    const DBStrMap<FunctionKey>& GetParamNames() const { return mWithParams; }
    // The parameter count of a function with parameters; 0 otherwise.
    uint16_t GetParamCount(const FunctionKey& key) const {
      auto it = mParamCounts.find(key);
      return it == mParamCounts.end() ? 0 : it->second;
    }

   private:
    DBStrMap<FunctionKey> mNoParams;
    DBStrMap<FunctionKey> mWithParams;
    std::map<FunctionKey, uint16_t> mParamCounts;
  };

  DBFunctionCatalog(DBFileUser* fileUser, const Locale& locale);
  // The locale; no parser and no snapshot yet.
  DBFunctionCatalog(const DBFunctionCatalog& other);
  ~DBFunctionCatalog() override;

  // The catalog's parser, made on first use.  Not thread-safe.
  DBCalcParse* GetParser();
  const Locale& GetLocale() const { return mLocale; }
  // A copy of the snapshot of names and counts (functions hidden from the
  // user are left out unless the file user has global access).
  ParsingInfo GetCalcParsingInfo();
  // Rebuilds the parser's own names and counts from the stored functions.
  void RefreshCachedData();
  // Removes the text of every body, keeping the compiled streams; the
  // first commit error.
  Error StripAllCalculationText();

  void ClearCachedData() const override;
  void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  void GetCatalogKeyPath(HBAbstractKey& out) const override;

 private:
  Locale mLocale;
  std::unique_ptr<DBCalcParse> mParser;
  uint32_t mLastOrdering = kKeyOrder;
  mutable std::shared_ptr<const ParsingInfo> mParsingInfo;
  std::mutex mParsingInfoMutex;
};

class DBFunction : public DBCatalogMember {
 public:
  DBFunction(DBFunctionCatalog* catalog, const HBAbstractKey& key);
  ~DBFunction() override;

  // 8200 for a leading or trailing space (kept when the name is otherwise
  // valid), 1300 for a name that is no valid formula name or names a
  // built-in function, 12 when another function has it.
  Error ValidateName(const unistring& name) const override;
  // Stores the name only when it validates with 0.
  Error SetName(const unistring& name) override;
  // Defines the whole function.  The name is checked first; nothing is
  // stored when the name, the parameter list or the body fails, and the
  // parser's names are then as before.  REQUIRES: the function is open.
  Error Set(const unistring& name, const unistring& parameters, const unistring& body,
            const DBFunctionNameRemap* remap = nullptr);
  // Replaces only the body.
  Error SetBodyCalculation(const unistring& body);
  void SetParameterList(const std::vector<unistring>& names);
  // The stored names; `pretty` writes " ; " between them.
  unistring GetParamList(bool pretty) const;
  void GetParmeterList(std::vector<unistring>& names) const;
  uint16_t GetArity() const;
  // "name ( a ; b )", or the name alone without parameters.
  unistring GetPrototype() const;
  Error GetBodyAsText(Text& text) const;
  Error GetBodyCalculation(unistring& text) const;
  // The compiled body as a stream, rewound; null when it cannot be read.
  // Valid until ReleaseBody or the next GetBody.
  SwapIStream* GetBody();
  void ReleaseBody();
  // The locale's list separator replaced by ";".
  unistring ConvertList(const unistring& text) const;
  // Reads "a ; b ; c" into `env` as local variables 0, 1, 2; 1204 for
  // anything but names and separators (with its span in `error`).
  Error ParseParamList(const unistring& text, DBScanError& error, DBBindingEnv& env) const;
  bool GetIsAvailableToUser() const;
  void SetIsAvailableToUser(bool available);
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
  bool DoRecover(Task& task, RecoverInfo& info) override;
  void StripAllCalculationText();
  void ClearCachedData() const override;

 private:
  DBFunctionCatalog* GetFunctionCatalog() const;
  // Parses and stores the body with the parameters in `params`.
  Error StoreBody(const unistring& body, DBBindingEnv& params);

  std::string mBodyBytes;
  std::unique_ptr<SwapIStream> mBody;
  mutable bool mBodyPositioned = false;
};

}  // namespace Velmar
