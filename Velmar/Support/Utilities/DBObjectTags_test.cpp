#include "Velmar/Support/Utilities/DBObjectTags.h"

#include <gtest/gtest.h>

#include <vector>

namespace DBObjectTags_test {
namespace {

using Velmar::unistring;
using Tags = std::vector<unistring>;

TEST(DBObjectTagsTest, Constants) {
  EXPECT_EQ(DBObjectTags::kPrimaryTag, u"^QNI*");
  EXPECT_EQ(DBObjectTags::kPossibleSecondaryTag, u"^QNI_");
  EXPECT_EQ(DBObjectTags::kDefaultObjectTag, u"_QNI_0");
  EXPECT_EQ(DBObjectTags::kAutoCreatedObjectTag, u"_QNI_1");
  EXPECT_EQ(DBObjectTags::kGUIDTagPrefix, u"^QNI%");
  EXPECT_EQ(DBObjectTags::kSecondaryGUIDTagPrefix, u"^QNI_%_");
}

TEST(DBObjectTagsTest, AddRemoveAndTest) {
  unistring list;
  DBObjectTags::Add(u"x", list);
  EXPECT_EQ(list, u"#x ");
  DBObjectTags::Add(u"x", list);
  EXPECT_EQ(list, u"#x ");
  DBObjectTags::Add(u"y", list);
  EXPECT_EQ(list, u"#x #y ");
  DBObjectTags::Add(u"X", list);  // case-sensitive
  EXPECT_EQ(list, u"#x #y #X ");

  EXPECT_FALSE(DBObjectTags::HasTag(u"x", u"#xy "));
  EXPECT_FALSE(DBObjectTags::HasTag(u"y", u"#xy "));
  EXPECT_TRUE(DBObjectTags::HasTagPrefix(u"x", u"#xy "));
  EXPECT_FALSE(DBObjectTags::HasTagPrefix(u"y", u"#xy "));
  EXPECT_TRUE(DBObjectTags::HasTagPrefix(u"", u"#xy "));
  EXPECT_FALSE(DBObjectTags::HasTagPrefix(u"", u""));
  EXPECT_TRUE(DBObjectTags::HasTag(DBObjectTags::kPrimaryTag, u"#a #^QNI* "));

  struct Case {
    const char16_t* before;
    const char16_t* tag;
    const char16_t* after;
  } removals[] = {
      {u"#a #x #b ", u"x", u"#a #b "},
      {u"#a ", u"x", u"#a "},
      {u"#xy #x ", u"x", u"#xy "},
      {u"#x #x ", u"x", u"#x "},  // only the first occurrence
      {u"", u"x", u""},
  };
  for (const Case& c : removals) {
    unistring l = c.before;
    DBObjectTags::Remove(c.tag, l);
    EXPECT_EQ(l, c.after) << unistring(c.before);
  }
}

TEST(DBObjectTagsTest, WalkingTheEntries) {
  Tags tags;
  EXPECT_TRUE(DBObjectTags::GetTagsWithPrefix(u"b", u"#abc #bcd #e ", tags));
  EXPECT_EQ(tags, (Tags{u"abc", u"bcd"}));
  tags.clear();
  EXPECT_FALSE(DBObjectTags::GetTagsWithPrefix(u"b", u"", tags));
  EXPECT_TRUE(tags.empty());
  EXPECT_TRUE(DBObjectTags::GetTagsWithPrefix(u"", u"#p #q ", tags));
  EXPECT_EQ(tags, (Tags{u"p", u"q"}));  // appended to

  tags.clear();
  DBObjectTags::GetValues(u"junk#a #b", tags);
  EXPECT_EQ(tags, (Tags{u"a", u"b"}));
  tags.clear();
  DBObjectTags::GetValues(u"#a  x #b ", tags);  // text between entries is skipped
  EXPECT_EQ(tags, (Tags{u"a", u"b"}));
  tags.clear();
  DBObjectTags::GetValues(u"no tags here", tags);
  EXPECT_TRUE(tags.empty());

  EXPECT_EQ(DBObjectTags::GetValuesAsUnistring(u"#a #b "), u"a\rb\r");
  EXPECT_EQ(DBObjectTags::GetValuesAsUnistring(u""), u"");

  unistring list = u"#abc #bcd #e ";
  EXPECT_TRUE(DBObjectTags::RemoveTagsWithPrefix(u"b", list));
  EXPECT_EQ(list, u"#e ");
  EXPECT_FALSE(DBObjectTags::RemoveTagsWithPrefix(u"z", list));
  EXPECT_EQ(list, u"#e ");
}

TEST(DBObjectTagsTest, GUIDTags) {
  EXPECT_EQ(DBObjectTags::GetSecondaryGUIDFromPrimaryGUID(u"^QNI%abc"), u"^QNI_%_abc");
  EXPECT_EQ(DBObjectTags::GetSecondaryGUIDFromPrimaryGUID(u"x^QNI%abc"), u"");
  EXPECT_EQ(DBObjectTags::GetSecondaryGUIDFromPrimaryGUID(u"^QNI"), u"");

  const unistring list = u"#a #^QNI_%_1 #^QNI%1 #^QNI%2 #b ";
  EXPECT_EQ(DBObjectTags::GetPrimaryGUIDIfAny(list), u"^QNI%1");
  EXPECT_EQ(DBObjectTags::GetSecondaryGUIDIfAny(list), u"^QNI_%_1");
  EXPECT_EQ(DBObjectTags::GetPrimaryGUIDIfAny(u"#a "), u"");
  EXPECT_EQ(DBObjectTags::GetSecondaryGUIDIfAny(u""), u"");

  Tags tags;
  EXPECT_TRUE(DBObjectTags::GetAllGUIDTags(list, tags));
  EXPECT_EQ(tags, (Tags{u"^QNI%1", u"^QNI%2", u"^QNI_%_1"}));
  tags.clear();
  EXPECT_FALSE(DBObjectTags::GetAllGUIDTags(u"#a #^QNI_ ", tags));

  unistring out;
  EXPECT_TRUE(DBObjectTags::RemoveAllGUIDTags(u"#a #^QNI%1 #^QNI_%_1 #b ", out));
  EXPECT_EQ(out, u"#a #b ");
  out = u"#b ";
  EXPECT_FALSE(DBObjectTags::RemoveAllGUIDTags(u"#a #b #^QNI* ", out));
  EXPECT_EQ(out, u"#b #a #^QNI* ");
}

}  // namespace
}  // namespace DBObjectTags_test
