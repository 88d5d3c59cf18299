// Velmar::Comparator: compares two texts grapheme by grapheme through the
// primary collation keys of a locale, as the formula language's text
// comparisons do ("a" = "A", "a" < "b" whatever the case or accent).
//
// EqualityComparator answers whether the texts are equal,
// LessThanComparator whether the left one sorts first.  Construct, call
// Process once, read the answer.  Not thread-safe; cheap to construct.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class International;

class Comparator {
 public:
  Comparator(const unistring& left, const unistring& right, const International& collation,
             bool initial)
      : mLeft(left), mRight(right), mCollation(collation), mResult(initial) {}
  virtual ~Comparator() = default;
  Comparator(const Comparator&) = delete;
  Comparator& operator=(const Comparator&) = delete;

  // Walks both texts; the answer.
  bool Process();
  bool GetResult() const { return mResult; }

 protected:
  // At the next grapheme boundaries: whether each text has ended.  True
  // stops the walk with mResult as the answer.
  virtual bool DoComparison(bool leftEnded, bool rightEnded) = 0;
  // On the keys of the graphemes just passed: `order` < 0 when the left key
  // sorts first, > 0 when after; whether each text is now at its end.
  virtual bool DoComparison(int order, bool leftAtEnd, bool rightAtEnd) = 0;

  const unistring& mLeft;
  const unistring& mRight;
  const International& mCollation;
  bool mResult;
};

class EqualityComparator : public Comparator {
 public:
  EqualityComparator(const unistring& left, const unistring& right, const International& collation)
      : Comparator(left, right, collation, true) {}

 protected:
  bool DoComparison(bool leftEnded, bool rightEnded) override;
  bool DoComparison(int order, bool leftAtEnd, bool rightAtEnd) override;
};

class LessThanComparator : public Comparator {
 public:
  LessThanComparator(const unistring& left, const unistring& right, const International& collation)
      : Comparator(left, right, collation, false) {}

 protected:
  bool DoComparison(bool leftEnded, bool rightEnded) override;
  bool DoComparison(int order, bool leftAtEnd, bool rightAtEnd) override;
};

}  // namespace Velmar
