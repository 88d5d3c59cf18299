// Engine events as the database layer fills them.
#include "Velmar/DBEngine/Controller/DBEventSender.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBEventSender_test {
namespace {

unistring DBEventSenderTestString(int32_t group, int32_t id, int32_t) {
  return group == 129 && id == 119 ? unistring(u"Guest (localised)") : unistring();
}

class DBEventSenderTest : public ::testing::Test {
 protected:
  DBEventSenderTest() {
    mQueue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEngineEventQ(mQueue, this);
  }
  ~DBEventSenderTest() override { HBEngine::sEngine->SetEngineEventQ(nullptr, nullptr); }

  std::unique_ptr<EngineEventMsg> Take() {
    Msg* msg = mQueue->TryGetMsg();
    auto* event = dynamic_cast<EngineEventMsg*>(msg);
    if (msg && !event) delete msg;
    return std::unique_ptr<EngineEventMsg>(event);
  }

  DBResourceHook::Scoped mResources{{DBEventSenderTestString, nullptr, nullptr}};
  testing::EngineScope mEngine{false};
  std::shared_ptr<MsgQ> mQueue;
};

TEST_F(DBEventSenderTest, GuestNamesAndPrivilegeSets) {
  DBSession session;
  session.SetShortSessionName(u"iPad of Ann");
  auto fileUser = std::make_shared<DBFileUser>(&session);
  fileUser->SetPrivilegeSetName(u"[Read-Only Access]");
  DBAuthenticationInfo guest, other;
  guest.SetAccountName(DBUserAccount::sGuestAccountName);
  guest.SetSingleSignOnName(u"sso");
  other.SetAccountName(u"[guest]");
  other.SetSingleSignOnName(u"sso");
  other.SetPrivilegeExtension(u"qnapp");

  DBEventSender::Send(30, guest, *fileUser);
  auto event = Take();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetMsgCode(), 30);
  EXPECT_EQ(event->mText0, u"Guest (localised)");
  EXPECT_EQ(event->mText2, u"") << "the guest has no second name";
  EXPECT_EQ(event->mText4, u"[Read-Only Access]");
  EXPECT_EQ(event->mText1, u"iPad of Ann");
  EXPECT_EQ(event->mValue1, session.GetID());
  EXPECT_EQ(event->mBaseName, u"") << "a file user without a file";
  EXPECT_EQ(event->mPathType, u"");

  DBEventSender::Send(1, other, *fileUser);
  event = Take();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->mText0, u"[guest]") << "case counts";
  EXPECT_EQ(event->mText2, u"sso");
  EXPECT_EQ(event->mText3, u"qnapp");
  EXPECT_EQ(event->mText4, u"") << "only event 30 names the privilege set";
}

TEST_F(DBEventSenderTest, TextsPathAndValues) {
  const UniversalPath path(u"file", u"/docs\xE000", u"Sales.qnr12");
  DBEventSender::Send(126, u"detail", u"session text", path, 1, 2, 3);
  auto event = Take();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->mText3, u"detail");
  EXPECT_EQ(event->mText1, u"session text");
  EXPECT_EQ(event->mBaseName, u"Sales.qnr12");
  EXPECT_EQ(event->mPathType, u"file");
  EXPECT_EQ(event->mPathHost, u"/docs\xE000");
  EXPECT_EQ(event->mEventValues[0], 1u);
  EXPECT_EQ(event->mEventValues[2], 3u);
  EXPECT_EQ(Take(), nullptr);

  // Without a registered queue nothing is posted anywhere.
  HBEngine::sEngine->SetEngineEventQ(nullptr, nullptr);
  DBEventSender::Send(126, u"detail", u"text", path, 1, 2, 3);
  EXPECT_EQ(Take(), nullptr);
}

}  // namespace
}  // namespace DBEventSender_test
}  // namespace Velmar
