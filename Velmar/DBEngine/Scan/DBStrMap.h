// Velmar::DBStrMap: a name map of the formula language with exact and
// prefix lookup without regard to case.
//
// Entries are kept sorted by unistring::CaseInsensitiveCompare (language 0:
// each code unit mapped to its simple lower-case form).  Names are not
// unique: the same name may be held twice, with the same or different
// values, and one value may stand under several names.  Every lookup takes
// an identifier-character test that decides where a name ends in a text.
//
// Searches by value that find nothing return the empty entry (empty name,
// default value).
//
// Thread-safety: none of its own; readers may share a map that no one
// changes.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

template <typename V>
struct DBStrPair {
  unistring name;
  V value{};
};

template <typename V>
class DBStrMap {
 public:
  using Pair = DBStrPair<V>;
  using IdentifierTest = bool (*)(char16_t);

  // Inserts at the sorted place: among names equal without regard to case,
  // in front of the one the search stopped at.
  void Add(const unistring& name, const V& value) {
    uint32_t slot = FindSlot(0, uint32_t(mEntries.size()), name.c_str(), uint32_t(name.size()));
    while (slot < mEntries.size() && mEntries[slot].name.CaseInsensitiveCompare(name, 0) < 0) ++slot;
    mEntries.insert(mEntries.begin() + slot, Pair{name, value});
  }

  // Removes the first entry in name order holding `value`.
  bool Remove(const V& value) {
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
      if (it->value == value) {
        mEntries.erase(it);
        return true;
      }
    }
    return false;
  }

  // The longest name that begins `text` (NUL-terminated) and ends at a
  // word boundary: the unit after it is white space, NUL, or fails
  // `isIdentifierChar`.
  bool FindPrefix(const char16_t* text, uint32_t& length, V& value,
                  IdentifierTest isIdentifierChar) const {
    if (mEntries.empty()) return false;
    uint32_t n = Unicode::StringLength(text);
    uint32_t slot = FindSlot(0, uint32_t(mEntries.size()), text, n);
    if (slot >= mEntries.size()) slot = uint32_t(mEntries.size()) - 1;
    const char16_t first = Lower(text[0]);
    for (uint32_t i = slot + 1; i-- > 0;) {
      const unistring& name = mEntries[i].name;
      const uint32_t m = uint32_t(name.size());
      // Entries sort by their first unit: none before one whose first unit
      // is below the text's can begin the text (only an empty name could,
      // and it sorts first).
      if (m > 0 && Lower(name[0]) < first) {
        i = mEntries[0].name.empty() ? 1 : 0;
        continue;
      }
      if (m > n) continue;
      if (Unicode::StringCaseCompare(name.c_str(), text, m) != 0) continue;
      if (!EndsWord(text[m], isIdentifierChar)) continue;
      length = m;
      value = mEntries[i].value;
      return true;
    }
    return false;
  }

  // An entry whose name equals `name` without regard to case.
  bool FindExact(const unistring& name, uint32_t& length, V& value,
                 IdentifierTest isIdentifierChar) const {
    return FindPrefix(name.c_str(), length, value, isIdentifierChar) && length == name.size();
  }

  // The binary search behind Add and FindPrefix over entries [low, high).
  uint32_t FindSlot(uint32_t low, uint32_t high, const char16_t* text, uint32_t n) const {
    if (low == high) return low;
    for (;;) {
      uint32_t mid = (low + high) / 2;
      const unistring& name = mEntries[mid].name;
      uint32_t m = uint32_t(name.size());
      int c = Unicode::StringCaseCompare(text, name.c_str(), m < n ? m : n);
      if (c == 0 && m < n) {
        uint32_t r = FindSlot(mid + 1, high, text, n);
        return (r > mid && r < high) ? r : mid;
      }
      if (c == 0 && m == n) return mid;
      if (c > 0) {
        low = mid + 1;
        if (low == high) return high;
      } else {
        high = mid;
        if (low == mid) return low;
      }
    }
  }

  // The first entry in name order holding `value`, else the empty entry.
  const Pair& FindByValue(const V& value) const {
    for (const Pair& p : mEntries)
      if (p.value == value) return p;
    return sEmpty;
  }

  uint32_t GetCount() const { return uint32_t(mEntries.size()); }
  const Pair& operator[](uint32_t i) const { return mEntries[i]; }
  const std::vector<Pair>& GetEntries() const { return mEntries; }

 private:
  static char16_t Lower(char16_t c) {
    return char16_t(Unicode::GetCaseMapping(c, Unicode::kCaseDirection_Lower));
  }
  static bool EndsWord(char16_t t, IdentifierTest isIdentifierChar) {
    return t == 0 || Unicode::IsWhitespace(t) || !isIdentifierChar(t);
  }

  static inline const Pair sEmpty{};
  std::vector<Pair> mEntries;
};

}  // namespace Velmar
