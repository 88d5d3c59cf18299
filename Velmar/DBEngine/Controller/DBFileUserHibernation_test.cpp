// Hibernation of a file user's variables and models: the stream form, the
// round trip through the temporary file, and damaged streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBFileUserHibernation_test {
namespace {

DBData* Value(const char16_t* text) {
  auto* d = new DBData;
  EXPECT_EQ(d->SetAsText(text, Locale(), kDBDataType_Text).code, 0);
  return d;
}

unistring TextOf(DBVarMap& map, const unistring& name) {
  MutexPtr<DBData> held = map.GetVariableValue(name);
  if (!held.get()) return u"<none>";
  unistring out;
  (void)held->GetAsText().GetBuffer().Get(out, 0, held->GetAsText().GetLength());
  return out;
}

class DBFileUserHibernationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
  }
  void TearDown() override { HBEngine::Shutdown(); }

  std::string Save(DBFileUser& user, Error& err) {
    std::ostringstream bytes;
    SwapOStream out(&bytes);
    err = user.SaveForHibernation(out);
    return bytes.str();
  }

  HBFile* mTemp = nullptr;
};

TEST_F(DBFileUserHibernationTest, NothingToSaveIsTwoEmptyListsAndNoModels) {
  DBFileUser user(nullptr, nullptr, mTemp);
  Error err;
  const std::string saved = Save(user, err);
  EXPECT_EQ(err.code, 0);
  std::ostringstream expected;
  {
    SwapOStream out(&expected);
    out.Put(unistring());
    out.Put(unistring());
    out.Put(uint64_t(0));
  }
  EXPECT_EQ(saved, expected.str());
  std::istringstream bytes(saved);
  SwapIStream in(&bytes);
  EXPECT_EQ(user.RestoreFromHibernation(in).code, 0);
  EXPECT_EQ(user.GetGlobalVars().Count(), 0u);
}

TEST_F(DBFileUserHibernationTest, VariablesComeBackWithTheirValues) {
  DBFileUser user(nullptr, nullptr, mTemp);
  user.GetGlobalVars().SetVariableValue(u"$$count", Value(u"42"), true);
  user.GetGlobalVars().SetVariableValue(u"$$name", Value(u"Ann"), true);
  user.GetScopedVars().SetVariableValue(u"$x", Value(u"scoped"), true);
  Error err;
  const std::string saved = Save(user, err);
  ASSERT_EQ(err.code, 0);

  // The new process restores over the same temporary file (the session
  // keeps it across the suspension); the maps start empty.
  user.GetGlobalVars().ClearVariables();
  user.GetScopedVars().ClearVariables();
  {
    std::istringstream bytes(saved);
    SwapIStream in(&bytes);
    EXPECT_EQ(user.RestoreFromHibernation(in).code, 0);
  }
  EXPECT_EQ(TextOf(user.GetGlobalVars(), u"$$count"), u"42");
  EXPECT_EQ(TextOf(user.GetGlobalVars(), u"$$name"), u"Ann");
  EXPECT_EQ(TextOf(user.GetScopedVars(), u"$x"), u"scoped");
  EXPECT_EQ(TextOf(user.GetGlobalVars(), u"$x"), u"<none>") << "lists stay apart";

  // Without the temporary file the values cannot be read: nothing is set
  // and the failure is reported, not swallowed.
  DBFileUser restored(nullptr, nullptr, nullptr);
  std::istringstream bytes(saved);
  SwapIStream in(&bytes);
  EXPECT_NE(restored.RestoreFromHibernation(in).code, 0);
  EXPECT_EQ(restored.GetGlobalVars().Count(), 0u);
}

TEST_F(DBFileUserHibernationTest, AValueThatCannotBeSavedIsLeftOutAndReported) {
  DBFileUser user(nullptr, nullptr, nullptr);  // no temporary file
  user.GetGlobalVars().SetVariableValue(u"$$a", Value(u"1"), true);
  Error err;
  const std::string saved = Save(user, err);
  EXPECT_NE(err.code, 0);
  std::istringstream bytes(saved);
  SwapIStream in(&bytes);
  unistring first;
  ASSERT_TRUE(in.Get(first));
  EXPECT_TRUE(first.empty()) << "the variable was not written";
  delete mTemp;
}

TEST_F(DBFileUserHibernationTest, DamagedStreamsEndCleanly) {
  DBFileUser user(nullptr, nullptr, mTemp);
  user.GetGlobalVars().SetVariableValue(u"$$a", Value(u"alpha"), true);
  user.GetScopedVars().SetVariableValue(u"$b", Value(u"beta"), true);
  Error err;
  std::string saved = Save(user, err);
  ASSERT_EQ(err.code, 0);
  // A model entry after the count: a path that makes no model.
  {
    std::ostringstream tail;
    SwapOStream out(&tail);
    out.Put(uint64_t(1));
    out.Put(unistring(u"m"));
    out.Put(int32_t(0));
    out.Put(unistring(u"no-such-model.mlmodelc"));
    saved = saved.substr(0, saved.size() - 8) + tail.str();
  }
  // Every prefix, and every single-byte change, is read without a crash;
  // a stream cut inside the model part is 10.
  for (size_t n = 0; n <= saved.size(); ++n) {
    DBFileUser target(nullptr, nullptr, nullptr);
    std::istringstream bytes(saved.substr(0, n));
    SwapIStream in(&bytes);
    (void)target.RestoreFromHibernation(in);
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    std::string damaged = saved;
    damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
    DBFileUser target(nullptr, nullptr, nullptr);
    std::istringstream bytes(damaged);
    SwapIStream in(&bytes);
    (void)target.RestoreFromHibernation(in);
  }
  DBFileUser target(nullptr, nullptr, nullptr);
  std::istringstream cut(saved.substr(0, saved.size() - 3));
  SwapIStream in(&cut);
  EXPECT_EQ(target.RestoreFromHibernation(in).code, 10);
  std::istringstream whole(saved);
  SwapIStream in2(&whole);
  DBFileUser other(nullptr, nullptr, nullptr);
  EXPECT_NE(other.RestoreFromHibernation(in2).code, 0) << "a model that cannot be made";
}

}  // namespace
}  // namespace DBFileUserHibernation_test
}  // namespace Velmar
