// Container verification and streaming-URL requests over the in-process
// loopback: members that exist or not, the request type's text form, the
// host's hook, and refused callers and short or malformed requests.
#include "Velmar/Network/Remote/RCVerifyContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace RCVerifyContainer_test {
namespace {

struct URLHookGuard {
  URLHookGuard() { DBBinaryData::sRCGetStreamingURLCall = &Hook; }
  ~URLHookGuard() { DBBinaryData::sRCGetStreamingURLCall = nullptr; }
  // Answers "<name>#<type>@<member>", or 824 for the name "bad".
  static Error Hook(const unistring& name, DBBinaryData& value, RCConnection* connection,
                    int32_t type, unistring& url) {
    if (connection == nullptr) return Error(-1);
    if (name == u"bad") return Error(824);
    url = name;
    url += u"#";
    for (char c : std::to_string(type)) url.push_back(char16_t(c));
    url += u"@";
    for (char c : std::to_string(value.GetLibraryKey().GetSerialKeyValue()))
      url.push_back(char16_t(c));
    return Error(0);
  }
};

class ContainerCallTest : public testing::DataCallFixture {
 protected:
  void SetUp() override {
    DataCallFixture::SetUp();
    RCVerifyContainer::Register(mHostStack);
    RCGetContainerURL::Register(mHostStack);
    mTable.SetSerialKeyValue(0x81);
    DBBinaryData v;
    DBBinaryData::DataStream* s = v.InsertStream(QuadChar("FILE"), 0);
    ASSERT_EQ(s->mData->Append("content", 7).code, 0);
    ASSERT_EQ(v.Save(mUser.get(), mTable, KUnknown, nullptr).code, 0);
    mMember = v.GetLibraryKey();
  }
  HBSerialKey<5> mTable;
  HBKey<255> mMember;
};

TEST_F(ContainerCallTest, VerifyAnswersForMembersAndRefusesUnknownCallers) {
  mHost->mOther.mLoggedIn = false;
  HBSerialKey<5> missing(0x4444);
  struct Case {
    uint32_t session;
    bool existing;
    int16_t result;
  } cases[] = {
      {kSession, true, 0}, {kSession, false, 100}, {kSession + 1, true, 100}, {99, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.session) + (c.existing ? " existing" : " missing"));
    for (bool flag : {false, true}) {
      RCVerifyContainer call(GuestConn(), c.session, kHostFile);
      EXPECT_EQ(call.Call(mTable, c.existing ? static_cast<const HBAbstractKey&>(mMember)
                                             : static_cast<const HBAbstractKey&>(missing),
                          flag)
                    .code,
                c.result);
    }
  }
}

TEST_F(ContainerCallTest, URLRequestsCarryTheTypeAndUseTheHostsHook) {
  unistring url = u"stale";
  {
    RCGetContainerURL call(GuestConn(), kSession, kHostFile);
    EXPECT_EQ(call.Call(mTable, mMember, u"movie.mp4", 3, url).code, 0);
    EXPECT_TRUE(url.empty()) << "no hook: an empty URL";
  }
  URLHookGuard guard;
  const std::string member = std::to_string(mMember.GetSerialKeyValue());
  struct Case {
    unistring name;
    int32_t type;
    int16_t result;
    std::string url;
  } cases[] = {
      {u"movie.mp4", 0, 0, "movie.mp4#0@" + member},
      {u"movie.mp4", 12, 0, "movie.mp4#12@" + member},
      {u"bad", 0, 824, ""},
  };
  for (const Case& c : cases) {
    RCGetContainerURL call(GuestConn(), kSession, kHostFile);
    EXPECT_EQ(call.Call(mTable, mMember, c.name, c.type, url).code, c.result);
    EXPECT_TRUE(url == unistring(c.url, Unicode::kEncoding_UTF8));
  }
  // Names with a second separator or a type that is not a number, and
  // callers that are not logged in, are refused.
  const unistring sep = DBBinaryData::sRequestTypeSeparator;
  auto joined = [&](std::initializer_list<const char16_t*> parts) {
    unistring out;
    for (const char16_t* p : parts) {
      if (!out.empty()) out += sep;
      out += p;
    }
    return out;
  };
  for (const unistring& name : {joined({u"a", u"1", u"2"}), joined({u"a", u"x"}), joined({u"a", u""})}) {
    RCGetContainerURL call(GuestConn(), kSession, kHostFile);
    EXPECT_EQ(call.Call(mTable, mMember, name, 0, url).code, 100);
    EXPECT_TRUE(url.empty());
  }
  RCGetContainerURL stranger(GuestConn(), 99, kHostFile);
  EXPECT_EQ(stranger.Call(mTable, mMember, u"movie.mp4", 0, url).code, 100);
}

TEST_F(ContainerCallTest, ShortRequestsAnswerFileMissing) {
  for (int8_t opcode : {RCVerifyContainer::kOpcode, RCGetContainerURL::kOpcode}) {
    for (int pushed = 0; pushed < 2; ++pushed) {
      SCOPED_TRACE(std::to_string(opcode) + "/" + std::to_string(pushed));
      RCTransaction call(GuestConn(), opcode, 256, kSession, kHostFile, 0);
      call.ResetCallPush();
      if (pushed > 0) call.Push(mTable);
      ASSERT_EQ(call.Send().code, 0);
      uint16_t result = 0;
      ASSERT_TRUE(call.Pop(result));
      EXPECT_EQ(result, 100);
    }
  }
}

}  // namespace
}  // namespace RCVerifyContainer_test
}  // namespace Velmar
