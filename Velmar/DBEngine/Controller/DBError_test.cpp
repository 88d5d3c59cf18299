// Error texts are addressed by resource group and id; a fake resource table
// answers "g<group>.<id>.<variant>" so every test sees which string was
// chosen.
#include "Velmar/DBEngine/Controller/DBError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldError.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {
namespace DBError_test {
namespace {

unistring DBErrorTestU(const std::string& s) { return unistring(s.begin(), s.end()); }

unistring DBErrorTestString(int32_t group, int32_t id, int32_t variant) {
  if (group == 129 && id == 1245) {
    // The file-open template: "<0>: <1>" with its placeholders.
    unistring t;
    t += Unicode::kParamTextLead;
    t += u'0';
    t += u": ";
    t += Unicode::kParamTextLead;
    t += u'1';
    return t;
  }
  if (group == 159) {
    // Descriptions: index i describes error 1000 + i / 2 (each number
    // twice, so the first entry must win).
    return variant == 1 ? DBErrorTestU(std::to_string(1000 + id / 2))
                        : DBErrorTestU("desc" + std::to_string(id));
  }
  return DBErrorTestU("g" + std::to_string(group) + "." + std::to_string(id) + "." +
                      std::to_string(variant));
}
int32_t DBErrorTestCount(int32_t group) { return group == 159 ? 6 : 0; }
unistring DBErrorTestFixed(int32_t n) { return DBErrorTestU("sql" + std::to_string(n)); }

class DBErrorTest : public ::testing::Test {
 protected:
  DBResourceHook::Scoped mResources{{DBErrorTestString, DBErrorTestCount, DBErrorTestFixed}};
};

DBError DBErrorTestWithText(int32_t code, const char* text) {
  DBError e;
  e.Set(ErrorString(code, DBErrorTestU(text)));
  return e;
}

DBError DBErrorTestFileError(int32_t underlying, int32_t count = -1) {
  Error inner(underlying);
  if (count >= 0) inner.Set(ExtendedError(underlying, count));
  DBError e;
  e.Set(DBFileError(300, inner, UniversalPath(u"file", u"/docs\xE000", u"Sales.qnr12")));
  return e;
}

TEST_F(DBErrorTest, ErrorStringTable) {
  struct Row {
    int32_t code;
    std::string text;
    bool handled;
  };
  const std::vector<Row> rows = {
      {0, "", true},          {8, "", true},          {101, "", true},
      {100, "g129.56.1", true}, {102, "g129.60.1", true}, {103, "g129.65.1", true},
      {407, "g129.65.1", true}, {105, "g129.63.1", true}, {106, "g129.59.1", true},
      {107, "g129.61.1", true}, {2055, "g129.61.1", true}, {8206, "g129.61.1", true},
      {108, "g129.64.1", true}, {114, "g129.57.1", true}, {117, "g129.57.1", true},
      {200, "g129.55.1", true}, {202, "g129.55.1", true}, {309, "g129.70.1", true},
      {416, "g129.58.1", true}, {1224, "g129.62.1", true}, {1413, "g129.66.1", true},
      {20603, "g129.66.1", true}, {8311, "sql53", true}, {8314, "sql56", true},
      {9, "", false},         {104, "", false},       {8315, "", false},
  };
  for (const auto& row : rows) {
    bool handled = !row.handled;
    EXPECT_EQ(DBError(row.code).GetErrorString(&handled), DBErrorTestU(row.text)) << row.code;
    EXPECT_EQ(handled, row.handled) << row.code;
  }
  bool handled = false;
  EXPECT_EQ(DBErrorTestWithText(1650, "own text").GetErrorString(&handled), u"own text");
  EXPECT_TRUE(handled);
  EXPECT_EQ(DBError(8309).GetErrorString(&handled), u"");
  EXPECT_TRUE(handled);
}

TEST_F(DBErrorTest, FileOpenMessageReasons) {
  struct Row {
    int32_t underlying;
    int32_t count;
    int32_t reason;
  };
  const std::vector<Row> rows = {
      {806, -1, 1251},  {8500, -1, 1515}, {8502, -1, 1517}, {8503, -1, 1248},
      {8504, -1, 1518}, {8513, -1, 1527}, {8514, 39, 1319}, {8514, 40, 1320},
      {8514, -1, 1319}, {8550, -1, 1321}, {20402, -1, 1246}, {20404, -1, 1247},
      {20406, -1, 1250}, {20407, -1, 1249}, {20410, -1, 1252}, {20414, -1, 1253},
      {20602, -1, 1255}, {5, -1, 1248},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DBErrorTestFileError(row.underlying, row.count).GetFileOpenErrorMessage(),
              DBErrorTestU("Sales.qnr12: g129." + std::to_string(row.reason) + ".1"))
        << row.underlying << " " << row.count;
  }
  // No file details: the name reads "?" and the reason is the general one.
  EXPECT_EQ(DBError(300).GetFileOpenErrorMessage(), u"?: g129.1248.1");
  EXPECT_EQ(DBError(300).GetFileErrorCode(), u"?");
  EXPECT_EQ(DBErrorTestFileError(-3).GetFileErrorCode(), u"4294967293");
  // A folder path names its last element.
  DBError folder;
  folder.Set(DBFileError(100, Error(20402), UniversalPath(u"file", u"/docs\xE000Inbox\xE000", u"")));
  EXPECT_EQ(folder.GetFileName(), u"Inbox");
}

TEST_F(DBErrorTest, FileSystemErrorsMapToFileErrors) {
  struct Row {
    int32_t code;
    int32_t mapped;
  };
  const std::vector<Row> rows = {
      {805, 807},   {807, 807},   {824, 807},   {20401, 10},  {20402, 300}, {20407, 300},
      {20302, 100}, {20403, 100}, {20410, 100}, {20500, 100}, {-1, 5},      {20408, 5},
      {20599, 5},
  };
  const UniversalPath path(u"file", u"/docs\xE000", u"A.qnr12");
  for (const auto& row : rows) {
    DBError mapped = DBError::GetFileBasedMappedError(DBError(row.code), &path);
    EXPECT_EQ(mapped.code, row.mapped) << row.code;
    DBFileError details;
    ASSERT_TRUE(details.Retrieve(mapped)) << row.code;
    EXPECT_EQ(details.code, row.mapped);
    EXPECT_EQ(details.mError.code, int16_t(row.code)) << "the original code is kept";
    EXPECT_TRUE(details.mPath == path);
  }
  // Unchanged: 412 keeps its own details, 20600 lies outside the range.
  DBError withText = DBErrorTestWithText(412, "locked");
  DBError same = DBError::GetFileBasedMappedError(withText);
  EXPECT_EQ(same.code, 412);
  EXPECT_EQ(same.index, withText.index);
  EXPECT_EQ(DBError::GetFileBasedMappedError(DBError(20600)).code, 20600);
  DBFileError none;
  EXPECT_FALSE(none.Retrieve(DBError::GetFileBasedMappedError(DBError(20600))));
  // Without a path the details hold an empty one.
  DBFileError details;
  ASSERT_TRUE(details.Retrieve(DBError::GetFileBasedMappedError(DBError(20401))));
  EXPECT_TRUE(details.mPath == UniversalPath());
}

TEST_F(DBErrorTest, PlugInAndScriptTexts) {
  EXPECT_EQ(DBError(1551).GetPlugInErrorString(), u"");
  EXPECT_EQ(DBError(1560).GetPlugInErrorString(), u"");
  EXPECT_EQ(DBError(1555).GetPlugInErrorString(), u"[1555] g129.1080.1");
  EXPECT_EQ(DBErrorTestWithText(1552, "plug").GetPlugInErrorString(), u"plug");
  EXPECT_EQ(DBError(5000).GetCustomScriptErrorString(), u"[5000]");
  EXPECT_EQ(DBErrorTestWithText(5499, "bad").GetCustomScriptErrorString(), u"[5499] bad");
  EXPECT_EQ(DBError(4999).GetCustomScriptErrorString(), u"");
  EXPECT_EQ(DBError(5500).GetCustomScriptErrorString(), u"");
}

TEST_F(DBErrorTest, PublishedCodesAndClassification) {
  EXPECT_EQ(DBError::MapToPublishedError(Error(20630)).code, 1632);
  EXPECT_EQ(DBError::MapToPublishedError(Error(20631)).code, 1633);
  EXPECT_EQ(DBError::MapToPublishedError(Error(20632)).code, 1634);
  EXPECT_EQ(DBError::MapToPublishedError(Error(1636)).code, 1634);
  DBError changed = DBErrorTestWithText(20633, "tls");
  EXPECT_EQ(DBError::MapToPublishedError(changed).index, 0) << "a changed code drops details";
  DBError kept = DBErrorTestWithText(20634, "tls");
  EXPECT_EQ(DBError::MapToPublishedError(kept).index, kept.index);

  for (int32_t c : {20630, 20647, 1636}) EXPECT_TRUE(DBError::IsConnectionEncryptionError(c)) << c;
  for (int32_t c : {20629, 20648, 1635}) EXPECT_FALSE(DBError::IsConnectionEncryptionError(c)) << c;
  for (int32_t c : {20802, 20803, 20804, 20810}) EXPECT_TRUE(DBError::IsAppleIDLoginError(c)) << c;
  EXPECT_FALSE(DBError::IsAppleIDLoginError(20801));
  EXPECT_TRUE(DBError::IsAppleIDLoginError(20801, true));
  for (int32_t c = 20805; c <= 20809; ++c) EXPECT_FALSE(DBError::IsAppleIDLoginError(c, true)) << c;
}

TEST_F(DBErrorTest, DescriptionsFirstEntryWins) {
  EXPECT_EQ(DBError::GetErrorDescriptionString(Error(1000)), u"desc0");
  EXPECT_EQ(DBError::GetErrorDescriptionString(Error(1002)), u"desc4");
  EXPECT_EQ(DBError::GetErrorDescriptionString(Error(1003)), u"");
}

class DBErrorTestHandler : public InteractiveErrorHandler {
 public:
  void Process(Error& err) override {
    seen = err.code;
    err = 0;
  }
  int32_t seen = -1;
};

TEST_F(DBErrorTest, FieldErrorsGetTheirFieldThenTheHandler) {
  auto* fileUser = reinterpret_cast<DBFileUser*>(0x10);
  DBError none(0);
  DBErrorTestHandler handler;
  ProcessFieldError(fileUser, nullptr, &handler, none);
  EXPECT_EQ(handler.seen, -1);

  DBError err(509);
  ProcessFieldError(fileUser, nullptr, nullptr, err);
  DBFieldError details;
  ASSERT_TRUE(details.Retrieve(err));
  EXPECT_EQ(details.mFileUser, fileUser);
  EXPECT_EQ(err.code, 509);

  DBError own = DBErrorTestWithText(509, "kept");
  ProcessFieldError(fileUser, nullptr, &handler, own);
  EXPECT_EQ(handler.seen, 509);
  EXPECT_EQ(own.code, 0) << "the handler may clear the error";
}

}  // namespace
}  // namespace DBError_test
}  // namespace Velmar
