// Host file list entries: which thumbnail pair each size answers, and the
// paths in list order.
#include "Velmar/Network/Remote/RCFileList.h"

#include <gtest/gtest.h>

namespace Velmar {
namespace RCFileList_test {
namespace {

UniversalPath RCFileListTestPath(const char16_t* name) {
  return UniversalPath(u"qnnet", u"host", name);
}

TEST(RCFileListItemTest, EachSizeAnswersItsOwnPair) {
  // The constructor takes mini, small, large; the small pair lacks its
  // digest.
  const RCFileListItem item(RCFileListTestPath(u"A.qnr12"), u"mini-url", u"mini-md5",
                            u"small-url", u"", u"large-url", u"large-md5");
  struct Case {
    int32_t size;
    bool complete;
    const char16_t* first;
    const char16_t* second;
  } cases[] = {
      {1, true, u"large-url", u"large-md5"},
      {2, false, u"small-url", u""},
      {3, true, u"mini-url", u"mini-md5"},
      {0, false, u"", u""},
      {4, false, u"", u""},
      {-1, false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    unistring first = u"stale", second = u"stale";
    EXPECT_EQ(item.GetDocumentThumbnailRef(c.size, first, second), c.complete);
    EXPECT_EQ(first, unistring(c.first));
    EXPECT_EQ(second, unistring(c.second));
  }
}

TEST(RCFileListTest, PathsInListOrder) {
  RCFileList list;
  EXPECT_TRUE(list.GetPaths().empty());
  for (const char16_t* name : {u"Zeta.qnr12", u"Alpha.qnr12", u"Mid.qnr12"})
    list.push_back(RCFileListItem(RCFileListTestPath(name), u"", u"", u"", u"", u"", u""));
  RCFileList copy = list;  // entries copy as values
  const std::vector<UniversalPath> paths = copy.GetPaths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].mName, u"Zeta.qnr12");
  EXPECT_EQ(paths[1].mName, u"Alpha.qnr12");
  EXPECT_EQ(paths[2].mName, u"Mid.qnr12");
}

}  // namespace
}  // namespace RCFileList_test
}  // namespace Velmar
