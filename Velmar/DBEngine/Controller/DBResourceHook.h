// Velmar::DBResourceHook: where the engine controller reads its resource
// strings until the engine's resource database answers them directly.
//
// Messages of the engine are resource strings addressed by a group and an
// id, with variant 1 the localised and variant 2 the English form.  The
// controller's code asks through the functions below, which answer from the
// engine's resource database (DBResource) unless other lookups are
// installed (tests install their own tables).  A missing string is empty.
// The SQL engine's fixed texts come from NQL::NonLocalizedStrings.
//
// Thread-safety: Install before engine threads run (or in a test, under
// Scoped); lookups may come from any thread.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBResourceHook {
 public:
  struct Lookups {
    // The text of (group, id, variant); empty when missing.
    unistring (*getString)(int32_t group, int32_t id, int32_t variant) = nullptr;
    // The number of strings of a group.
    int32_t (*getCount)(int32_t group) = nullptr;
    // The SQL engine's fixed, not localised texts by number.
    unistring (*getNonLocalized)(int32_t n) = nullptr;
  };

  // Replaces the lookups; returns the previous ones.
  static Lookups Install(const Lookups& lookups);

  static unistring GetResourceString(int32_t group, int32_t id, int32_t variant = 1);
  static int32_t GetStringCount(int32_t group);
  static unistring GetNonLocalizedString(int32_t n);

  // Installs lookups for one scope and puts the previous ones back.
  class Scoped {
   public:
    explicit Scoped(const Lookups& lookups) : mPrevious(Install(lookups)) {}
    ~Scoped() { Install(mPrevious); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    Lookups mPrevious;
  };
};

}  // namespace Velmar
