// Container uploads into the hosted file's binary library over the
// in-process loopback: new members, de-duplication (4102), values larger
// than one chunk, refused callers, and the web-service references.
#include "Velmar/Network/Remote/RCUploadBinaryData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace RCUploadBinaryData_test {
namespace {

DBBinaryData Value(const std::vector<uint8_t>& bytes) {
  DBBinaryData v;
  DBBinaryData::DataStream* s = v.InsertStream(QuadChar("FILE"), 0);
  EXPECT_EQ(s->mData->Append(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size())).code, 0);
  DBBinaryData::DataStream* n = v.InsertStream(QuadChar("FNAM"), 0);
  EXPECT_EQ(n->mData->Append("a.bin", 5).code, 0);
  return v;
}

// Restores the loading hook on every path out of a test.
struct HookGuard {
  explicit HookGuard(DBBinaryData::RCLoadWebServiceStreamsFunction f) {
    DBBinaryData::sRCLoadWebServiceStreamsCall = f;
  }
  ~HookGuard() { DBBinaryData::sRCLoadWebServiceStreamsCall = nullptr; }
};

std::string gHookFolder;  // what the hook names for deletion
unistring gHookSeen;      // the folder text the hook received

Error LoadNothingHook(const unistring& folder, const std::vector<QuadChar>&, DBBinaryData&,
                      unistring& folderPath) {
  gHookSeen = folder;
  folderPath = unistring(gHookFolder, Unicode::kEncoding_UTF8);
  return Error(0);
}

class UploadBinaryDataTest : public testing::DataCallFixture {
 protected:
  void SetUp() override {
    DataCallFixture::SetUp();
    RCUploadBinaryData::Register(mHostStack);
    mTable.SetSerialKeyValue(0x81);
  }

  Error Upload(DBBinaryData& v, HBKey<255>& id, uint32_t session = kSession) {
    RCUploadBinaryData call(GuestConn(), session, kHostFile);
    return call.Call(v, mTable, KUnknown, u"a.bin", id);
  }
  // The member's stored FILE bytes, or empty when there is no member.
  std::vector<uint8_t> Stored(const HBAbstractKey& id) {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    DBLibraryMember member(library.Get(), id);
    DBBinaryData v;
    if (!member.Exists() || member.Get(v).code != 0) return {};
    const int32_t i = v.GetIndex(QuadChar("FILE"));
    if (i < 0) return {};
    std::vector<uint8_t> out(v.GetSize(i));
    if (v.GetData(i, 0, uint32_t(out.size()), out.data()) != 0) return {};
    return out;
  }
  uint32_t RefCount(const HBAbstractKey& id) {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    DBLibraryMember member(library.Get(), id);
    return member.Exists() ? member.GetReferenceCount() : 0;
  }

  HBSerialKey<5> mTable;
};

TEST_F(UploadBinaryDataTest, SavesNewMembersAndNamesTheExistingOneForEqualData) {
  // One value well within a chunk, one that takes several chunks.
  for (uint32_t size : {100u, 1300007u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = testing::DataCallPattern(size, size % 13);
    DBBinaryData first = Value(bytes);
    HBKey<255> id;
    ASSERT_EQ(Upload(first, id).code, 0);
    ASSERT_TRUE(id.IsValidSerialKey());
    EXPECT_EQ(Stored(id), bytes);
    EXPECT_EQ(RefCount(id), 1u);

    DBBinaryData again = Value(bytes);
    HBKey<255> sameId;
    EXPECT_EQ(Upload(again, sameId).code, RCUploadBinaryData::kAlreadyInLibrary);
    EXPECT_TRUE(sameId == id);
    EXPECT_EQ(RefCount(id), 2u);
  }
  std::vector<uint8_t> other = testing::DataCallPattern(100, 99);
  DBBinaryData different = Value(other);
  HBKey<255> otherId;
  ASSERT_EQ(Upload(different, otherId).code, 0);
  EXPECT_EQ(Stored(otherId), other);
}

TEST_F(UploadBinaryDataTest, CallersWithoutALoggedInGuestFileSaveNothing) {
  mHost->mOther.mLoggedIn = false;
  const std::vector<uint8_t> bytes = testing::DataCallPattern(500, 4);
  for (uint32_t session : {kSession + 1, 99u}) {
    SCOPED_TRACE(session);
    DBBinaryData v = Value(bytes);
    HBKey<255> id;
    id = KUnknown;
    const Error err = Upload(v, id, session);
    EXPECT_NE(err.code, 0);
    EXPECT_NE(err.code, RCUploadBinaryData::kAlreadyInLibrary);
    EXPECT_TRUE(id == KUnknown) << "no library id for a refused upload";
  }
  // Nothing was saved: the first real upload makes a new member.
  DBBinaryData v = Value(bytes);
  HBKey<255> id;
  EXPECT_EQ(Upload(v, id).code, 0);
  EXPECT_EQ(RefCount(id), 1u);
}

TEST_F(UploadBinaryDataTest, WebServiceReferencesNeedAFolderAndTheHostsFolderIsDeleted) {
  const std::vector<uint8_t> bytes = testing::DataCallPattern(300, 8);
  auto upload = [&](const unistring& folderText, HBKey<255>& id) {
    DBBinaryData v = Value(bytes);
    DBTempPosition position;
    EXPECT_EQ(v.SaveToPosition(position, true).code, 0);
    position.PutNode(KFileReferences);
    HBPosition refs;
    EXPECT_TRUE(refs.GetAnchor(position, KFileReferences));
    refs.Put(KPathString, folderText);
    RCUploadBinaryData call(GuestConn(), kSession, kHostFile);
    return call.Call(&position, mTable, KUnknown, u"a.bin", id);
  };
  HBKey<255> id;
  // Without the host's loading hook the references are not looked at.
  EXPECT_EQ(upload(u"", id).code, 0);
  EXPECT_EQ(Stored(id), bytes);

  HookGuard guard(&LoadNothingHook);
  EXPECT_EQ(upload(u"", id).code, 10);

  // The folder the hook names is deleted after the save; a folder text
  // that climbs is never deleted.
  ::mkdir(mFolder.Native("upload").c_str(), 0755);
  ::mkdir(mFolder.Native("keep").c_str(), 0755);
  struct Case {
    std::string named;
    std::string probe;
    bool deleted;
  } cases[] = {
      {mFolder.Native("upload"), mFolder.Native("upload"), true},
      {mFolder.Native("upload/../keep"), mFolder.Native("keep"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    gHookFolder = c.named;
    ASSERT_EQ(upload(u"folder-1", id).code, RCUploadBinaryData::kAlreadyInLibrary);
    EXPECT_TRUE(gHookSeen == u"folder-1");
    struct stat st;
    EXPECT_EQ(::stat(c.probe.c_str(), &st) != 0, c.deleted);
  }
  gHookFolder.clear();
}

}  // namespace
}  // namespace RCUploadBinaryData_test
}  // namespace Velmar
