#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Files/PropertyReader.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace PropertyList_test {
namespace {

struct PropertyListTest : ::testing::Test {
  Text text;
  PropertyList list{Options(), text};
  static PropertyListOptions Options() {
    PropertyListOptions o;
    o.SetOptions(u"[", u"]", u"[end]");
    return o;
  }
  std::u16string Chars() const { return text.GetBuffer().Chars(); }
};

TEST_F(PropertyListTest, AddingBuildsGroupsAndLines) {
  list.AddOrModifyProperty(u"g", u"a", u"1");
  EXPECT_EQ(Chars(), u"[g]\ra=1\r[end]\r");
  list.AddOrModifyProperty(u"g", u"b", u"2");
  EXPECT_EQ(Chars(), u"[g]\ra=1\rb=2\r[end]\r") << "before the group's end marker";
  list.AddOrModifyProperty(u"g", u"a", u"long value");
  EXPECT_EQ(Chars(), u"[g]\ra=long value\rb=2\r[end]\r");
  list.AddOrModifyProperty(u"h", u"c", u"3");
  EXPECT_EQ(Chars(), u"[g]\ra=long value\rb=2\r[end]\r[h]\rc=3\r[end]\r");
  EXPECT_EQ(list.GetProperty(u"g", u"b"), u"2");
  EXPECT_EQ(list.GetProperty(u"h", u"c"), u"3");
  EXPECT_EQ(list.GetProperty(u"h", u"a"), u"") << "a key of another group";
  EXPECT_EQ(list.GetProperty(u"x", u"a"), u"");
}

TEST_F(PropertyListTest, NewGroupClosesAnOpenOne) {
  text.Set(u"[g]\ra=1", 7);
  list.AddOrModifyProperty(u"h", u"b", u"2");
  EXPECT_EQ(Chars(), u"[g]\ra=1\r[end]\r[h]\rb=2\r[end]\r");
}

TEST_F(PropertyListTest, FindWithAndWithoutGroups) {
  text.Set(u"[g]\ra=1\r[end]\r[h]\rb=2\r", 22);
  unsigned pos = 0;
  EXPECT_EQ(list.FindProperty(u"g", u"a", pos), 2);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(list.FindProperty(u"g", u"b", pos), 1);
  EXPECT_EQ(pos, 8u) << "the end-marker line";
  EXPECT_EQ(list.FindProperty(u"h", u"b", pos), 2) << "a group without end marker reaches the end";
  EXPECT_EQ(list.FindProperty(u"", u"b", pos), 2);
  EXPECT_EQ(list.FindProperty(u"", u"z", pos), 0);
  EXPECT_EQ(list.FindProperty(u"q", u"a", pos), 0);
  EXPECT_EQ(list.FindLiteralAtBeginningOfLine(u"=1", 0), PropertyList::kNotFound);
  EXPECT_EQ(list.FindEndOfLine(PropertyList::kAfterLineBreak, 4), 8u);
  EXPECT_EQ(list.FindEndOfLine(PropertyList::kBeforeLineBreak, 20), 21u);
  EXPECT_EQ(list.FindEndOfLine(PropertyList::kBeforeLineBreak, 22), 22u);

  Text empty;
  PropertyList none(Options(), empty);
  none.AddOrModifyProperty(u"", u"k", u"v");
  EXPECT_EQ(empty.GetBuffer().Chars(), u"[]\rk=v\r[end]\r");
}

TEST_F(PropertyListTest, RemovingPropertiesAndGroups) {
  text.Set(u"[g]\ra=1\rb=2\r[end]\r[h]\rc=3\r[end]", 31);
  EXPECT_EQ(list.RemoveProperty(u"g", u"a"), 2);
  EXPECT_EQ(Chars(), u"[g]\rb=2\r[end]\r[h]\rc=3\r[end]");
  EXPECT_EQ(list.RemoveProperty(u"g", u"zz"), 1);
  EXPECT_EQ(list.RemoveProperty(u"q", u"b"), 0);
  list.RemoveGroup(u"g");
  EXPECT_EQ(Chars(), u"[h]\rc=3\r[end]");
  list.RemoveGroup(u"h");
  EXPECT_EQ(Chars(), u"") << "to the end when the marker line has no line break";
}

}  // namespace
}  // namespace PropertyList_test
}  // namespace Velmar
