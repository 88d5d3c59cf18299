// Velmar::DBFunctionCatalog: a file's custom functions.
//
// So far only the snapshot of function names and parameter counts that the
// formula scanner and parser use to recognise calls (ParsingInfo); the
// catalog itself comes with the schema catalogs.
#pragma once

#include <cstdint>
#include <map>

#include "Velmar/DBEngine/Scan/DBStrMap.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFunctionCatalog {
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
};

}  // namespace Velmar
