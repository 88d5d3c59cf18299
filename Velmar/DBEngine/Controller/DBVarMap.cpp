#include "Velmar/DBEngine/Controller/DBVarMap.h"

#include <atomic>
#include <functional>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Unicode.h"

namespace Velmar {

namespace {

bool DBVarMapDefaultNameRule(const unistring& name) {
  if (name.empty()) return false;
  if (name[0] >= u'0' && name[0] <= u'9') return false;
  static const char16_t kForbidden[] = u" \t\r\n\"'`+-*/^&=<>\u2260\u2264\u2265()[]{};:,.!?\\|~@#%$\u00B6";
  for (char16_t c : name) {
    for (const char16_t* f = kForbidden; *f; ++f) {
      if (c == *f) return false;
    }
  }
  return true;
}

std::atomic<DBVarMap::NameValidator> sDBVarMapValidator{&DBVarMapDefaultNameRule};

bool DBVarMapIsValidName(const unistring& name) { return sDBVarMapValidator.load()(name); }

}  // namespace

bool VarLessThan::operator()(const unistring& a, const unistring& b) const {
  return Unicode::StringCaseCompare(a.c_str(), b.c_str()) < 0;
}

DBVarMap::NameValidator DBVarMap::SetNameValidator(NameValidator validator) {
  return sDBVarMapValidator.exchange(validator ? validator : &DBVarMapDefaultNameRule);
}

DBVarMap::~DBVarMap() { ClearVariables(); }

void DBVarMap::ClearVariables() {
  MutexHolder<Mutex> hold(mLock);
  for (auto& entry : mVariables) delete entry.second;
  mVariables.clear();
}

bool DBVarMap::ValidVariableName(unistring& name) {
  if (name.size() < 2 || name[0] != u'$') return false;
  const size_t prefix = name[1] == u'$' ? 2 : 1;
  if (DBVarMapIsValidName(name.substr(prefix))) return true;

  const size_t open = name.find(u'[');
  if (open == unistring::npos || open <= prefix) return false;
  if (name.size() - open - 1 < 2 || name.back() != u']') return false;
  const unistring base = name.substr(prefix, open - prefix);
  const unistring repetition = name.substr(open + 1, name.size() - open - 2);
  if (!DBVarMapIsValidName(base) || !repetition.IsAnInteger(10)) return false;
  name.resize(open);
  if (repetition != u"1") {
    name += u'\\';
    name += repetition;
  }
  return true;
}

bool DBVarMap::SetVariableValue(const unistring& name, DBData* value, bool validate) {
  return SetVariableValueImpl(name, value, validate, false);
}

bool DBVarMap::SetVariableValue(const unistring& name, MutexPtr<DBData>& value, bool validate) {
  return SetVariableValueImpl(name, value.get(), validate, value.GetMutex() == &mLock);
}

bool DBVarMap::SetVariableValueImpl(const unistring& name, DBData* value, bool validate,
                                    bool alreadyLocked) {
  if (!alreadyLocked) mLock.Grab();
  unistring stored = name;
  bool ok = !validate || ValidVariableName(stored);
  if (ok) {
    auto it = mVariables.find(stored);
    if (it == mVariables.end()) {
      mVariables.emplace(stored, value);
    } else if (it->second != value) {
      // The replaced value is the map's own: delete it, or it would leak.
      delete it->second;
      it->second = value;
    }
  }
  if (!alreadyLocked) mLock.Release();
  return ok;
}

bool DBVarMap::DeleteVariable(const unistring& name) {
  MutexHolder<Mutex> hold(mLock);
  auto it = mVariables.find(name);
  if (it == mVariables.end()) return false;
  delete it->second;
  mVariables.erase(it);
  return true;
}

void DBVarMap::MoveVariablesFrom(DBVarMap& other) {
  // Moving a map into itself would clear it and then wait on its own lock.
  if (&other == this) return;
  ClearVariables();
  Mutex* first = std::less<Mutex*>()(&mLock, &other.mLock) ? &mLock : &other.mLock;
  Mutex* second = first == &mLock ? &other.mLock : &mLock;
  MutexHolder<Mutex> holdFirst(*first);
  MutexHolder<Mutex> holdSecond(*second);
  mVariables.swap(other.mVariables);
  other.mVariables.clear();
}

bool DBVarMap::GetVarNameAt(unistring& out, uint32_t index) {
  MutexHolder<Mutex> hold(mLock);
  if (index == 0 || index > mVariables.size()) return false;
  auto it = mVariables.begin();
  std::advance(it, index - 1);
  unistring name = it->first;
  bool replaced = false;
  for (char16_t& c : name) {
    if (c == u'\\') {
      c = u'[';
      replaced = true;
    }
  }
  if (replaced) name += u']';
  out = name;
  return true;
}

MutexPtr<DBData> DBVarMap::GetVariableValue(const unistring& name) {
  mLock.Grab();
  auto it = mVariables.find(name);
  if (it == mVariables.end()) {
    mLock.Release();
    return MutexPtr<DBData>(nullptr, nullptr);
  }
  // The MutexPtr takes over the lock grabbed above.
  return MutexPtr<DBData>(it->second, &mLock, MutexPtr<DBData>::AdoptLock{});
}

MutexPtr<std::map<unistring, DBData*, VarLessThan>> DBVarMap::GetVarMap() {
  return MutexPtr<std::map<unistring, DBData*, VarLessThan>>(&mVariables, &mLock);
}

size_t DBVarMap::Count() {
  MutexHolder<Mutex> hold(mLock);
  return mVariables.size();
}

}  // namespace Velmar
