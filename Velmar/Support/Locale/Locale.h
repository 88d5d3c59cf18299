// Velmar::Locale: a language-and-region value.
//
// A small copyable value holding a shared pointer to the Velmar::International
// whose conventions it stands for; copies share the International.  The
// conventions are read through the Locale (`locale->Compare(...)`).
//
// The locale subsystem builds Locales from their types, from the system
// settings and from stored forms; until then only the type numbers that
// the core string functions rely on and the sharing of an International
// exist here.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Locale/International.h"

namespace Velmar {

class Locale {
 public:
  // Locale types.  Only the values are fixed; the ones named here are those
  // that the core functions test for.
  enum Type : int32_t {
    kType_UnicodeStandard = 0,
    kType_System = 1,      // the system locale; used when none is given
    kType_UnicodeRaw = 2,  // the fixed raw Unicode locale
    kType_English = 21,    // decimal point is the full stop
    kType_Turkish = 43,    // the only type with its own case rules
  };

  enum Variation : int32_t {
    kVariation_Empty = 0,
    kVariation_BuiltIn = 1,
    kVariation_System = 2,
    kVariation_Stored = 3,
  };

  explicit Locale(Variation v = kVariation_Empty) : mVariation(v) {}
  Locale(const Locale& other) = default;
  Locale& operator=(const Locale& other) = default;
  ~Locale() = default;

  // The held conventions; null for an empty Locale.
  const International* operator->() const { return mInternational.get(); }

 protected:
  void SetInternational(std::shared_ptr<const International> intl, Variation v) {
    mInternational = std::move(intl);
    mVariation = v;
  }

 private:
  Variation mVariation;
  std::shared_ptr<const International> mInternational;
};

}  // namespace Velmar
