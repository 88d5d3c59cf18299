#include "Velmar/Support/Core/Error.h"

namespace Velmar {

std::map<uint16_t, ExtendedError*> Error::sMap;
uint16_t Error::sIndex = 0;
Mutex Error::sMapMutex;

namespace {
// Destroyed just before sMap: Errors released after that (in later static
// destructors) only forget their index.
struct TableGuard {
  ~TableGuard() { gone = true; }
  static inline bool gone = false;
} sTableGuard;

void Destroy(ExtendedError* ext) {
  if (ext && ext->ClaimForDestruction()) ext->DestroyObject();
}
}  // namespace

void Error::Set(const ExtendedError& ext) {
  code = static_cast<int16_t>(ext.code);
  if (code == 0) {
    if (index != 0) SetErrorIndexInternal(0);
    return;
  }
  ExtendedError* clone = ext.MakePtr();
  uint16_t newIndex = 0;
  if (!TableGuard::gone) {
    MutexHolder hold(sMapMutex);
    // Draw the next index, skipping 0 and indexes still in use.
    for (uint32_t tries = 0; tries < 65536u; ++tries) {
      ++sIndex;
      if (sIndex != 0 && sMap.find(sIndex) == sMap.end()) {
        newIndex = sIndex;
        sMap.emplace(newIndex, clone);
        break;
      }
    }
  }
  if (newIndex == 0) {
    // Table full: the code stays, no details.
    delete clone;
    if (index != 0) SetErrorIndexInternal(0);
    return;
  }
  if (index != newIndex) SetErrorIndexInternal(newIndex);
}

void Error::SetErrorIndexInternal(uint16_t newIndex) {
  if (TableGuard::gone) {
    index = 0;
    return;
  }
  ExtendedError* doomed = nullptr;
  {
    MutexHolder hold(sMapMutex);
    ExtendedError* old = nullptr;
    const uint16_t oldIndex = index;
    if (index != 0) {
      auto it = sMap.find(index);
      if (it != sMap.end()) old = it->second;
    }
    index = newIndex;
    if (newIndex != 0) {
      auto it = sMap.find(newIndex);
      if (it == sMap.end())
        index = 0;
      else
        it->second->AddReference();
    }
    if (old && old->DecrReference() == 0) {
      // The count reached zero under the mutex: no lookup can find it now.
      sMap.erase(oldIndex);
      doomed = old;
    }
  }
  Destroy(doomed);
}

ExtendedError* Error::GetExtendedError() const {
  if (index == 0 || TableGuard::gone) return nullptr;
  MutexHolder hold(sMapMutex);
  auto it = sMap.find(index);
  return it == sMap.end() ? nullptr : it->second;
}

size_t Error::TableSize() {
  MutexHolder hold(sMapMutex);
  return sMap.size();
}

bool ExtendedError::RetrieveIt(const Error& err) {
  Error hold(err);
  const ExtendedError* ext = hold.GetExtendedError();
  if (!ext) return false;
  code = ext->code;
  value = ext->value;
  return true;
}

bool ErrorCount::Retrieve(const Error& err) {
  Error hold(err);
  const auto* ext = dynamic_cast<const ErrorCount*>(hold.GetExtendedError());
  if (!ext) return false;
  code = ext->code;
  value = ext->value;
  extra = ext->extra;
  return true;
}

ErrorString::ErrorString(const Error& err) : ExtendedError(err.code, 0) { Retrieve(err); }

bool ErrorString::Retrieve(const Error& err) {
  Error hold(err);
  const auto* ext = dynamic_cast<const ErrorString*>(hold.GetExtendedError());
  if (!ext) return false;
  code = ext->code;
  value = ext->value;
  message = ext->message;
  return true;
}

bool ErrorDetail::Retrieve(const Error& err) {
  Error hold(err);
  const auto* ext = dynamic_cast<const ErrorDetail*>(hold.GetExtendedError());
  if (!ext) return false;
  code = ext->code;
  value = ext->value;
  detail = ext->detail;
  return true;
}

}  // namespace Velmar
