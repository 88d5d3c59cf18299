// Tests of intrusive reference counting.
#include <gtest/gtest.h>

#include "Velmar/Support/Core/RefCountedObj.h"

namespace Velmar {
namespace RefCountedObj_test {
namespace {

struct Pooled : RefCountedObj {
  void DestroyObject() override { ++returned; }
  int returned = 0;
};

struct Counted : RefCountedObj {
  explicit Counted(int* destroyed) : mDestroyed(destroyed) {}
  ~Counted() override {
    ++*mDestroyed;
    // A temporary reference taken and dropped while dying must not destroy
    // the object a second time.
    RefCountedObjPtr<Counted> temporary(this);
  }
  int* mDestroyed;
  RefCountedObjPtr<Counted> mChild;
};


TEST(RefCountedObjTest, LastReleaseDestroysOnce) {
  {
    auto* never = new Pooled;  // never held: the counting never destroys it
    EXPECT_EQ(never->refCount.load(), 0u);
    EXPECT_EQ(never->returned, 0);
    delete never;
  }

  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  RefCountedObjPtr<Counted> first(obj);
  {
    RefCountedObjPtr<Counted> second(first);
    EXPECT_EQ(obj->refCount.load(), 2u);
  }
  EXPECT_EQ(obj->refCount.load(), 1u);
  EXPECT_EQ(destroyed, 0);
  first.Set(obj);  // same object: unchanged
  EXPECT_EQ(obj->refCount.load(), 1u);
  first.Set(nullptr);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedObjTest, OverriddenDestroyObjectReplacesDeletion) {
  Pooled p;
  {
    RefCountedObjPtr<Pooled> a(&p);
    RefCountedObjPtr<Pooled> b = a;
  }
  EXPECT_EQ(p.returned, 1);
  EXPECT_EQ(p.DecrReference() + 1, 0u);  // DecrReference never destroys
  EXPECT_EQ(p.returned, 1);
}

// Moving to an object that only the old object kept alive must not destroy
// it in between.
TEST(RefCountedObjTest, SetKeepsNewObjectAliveWhileDroppingOld) {
  int destroyed = 0;
  auto* parent = new Counted(&destroyed);
  auto* child = new Counted(&destroyed);
  parent->mChild = child;
  RefCountedObjPtr<Counted> p(parent);
  p.Set(child);  // drops the parent, which held the child
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(p->refCount.load(), 1u);
  p.Set(nullptr);
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace RefCountedObj_test
}  // namespace Velmar
