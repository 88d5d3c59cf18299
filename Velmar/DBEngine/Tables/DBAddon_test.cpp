// Add-ons and their persistent variables over a real database file: the
// built-in add-on, little-endian flags and sizes, look-ups by UUID, the
// hashing of names and privacy codes (checked against Python's hmac and
// hashlib), and creating, finding and protecting variables.
#include "Velmar/DBEngine/Tables/DBAddon.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBAddonPersistentVar.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "platform/Graphics/Graphics.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBAddon_test {
namespace {

class AddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Addons.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = std::make_unique<DBAddonCatalog>(mUser.get());
    ASSERT_EQ(mCatalog->Create().code, 0);
  }
  void TearDown() override {
    mCatalog.reset();
    mUser.reset();
  }

  // A committed add-on; `setup` runs while it is open.
  template <class F>
  HBKey<32> Make(const char16_t* name, F setup) {
    EXPECT_EQ(mCatalog->Open(false).code, 0);
    DBAddon addon(mCatalog.get(), KNull);
    EXPECT_EQ(addon.Create(nullptr).code, 0);
    EXPECT_EQ(addon.SetName(name).code, 0);
    setup(addon);
    EXPECT_EQ(addon.Commit(true, nullptr).code, 0);
    EXPECT_EQ(mCatalog->Commit(true, nullptr).code, 0);
    return HBKey<32>(addon.GetKey());
  }
  std::string Bytes(const DBAddon& addon, const HBAbstractKey& key) {
    uint8_t bytes[16] = {};
    uint32_t size = 0;
    addon.GetMemberData(key, bytes, size, sizeof bytes);
    return std::string(reinterpret_cast<char*>(bytes), size);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::unique_ptr<DBAddonCatalog> mCatalog;
};

TEST_F(AddonTest, TheCatalogStartsWithTheBuiltinAddon) {
  std::unique_ptr<DBMemberTypedIterator<DBAddon>> it(mCatalog->MakeAddonIterator(1));
  ASSERT_TRUE(it->Next(1));
  DBAddon builtin(*it->Current());
  EXPECT_FALSE(it->Next(1)) << "exactly one member";
  EXPECT_EQ(Bytes(builtin, KMiscFlags), std::string("\x06\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(builtin.GetUUID(true), DBAddonCatalog::GetBuiltinUUID_GlobalPVAR());
  EXPECT_TRUE(DBAddonCatalog::IsBuiltin(builtin));
  EXPECT_EQ(builtin.Validate(nullptr).code, 0);
  EXPECT_EQ(mCatalog->DBAddonWithInstalledUUID(u""), builtin.GetKey());
  EXPECT_EQ(mCatalog->MakeAddonIterator(3), nullptr);

  const HBKey<32> odd = Make(u"Odd", [](DBAddon& a) {
    a.SetUUID(unistring(u"AAAAAAAA-0000-0000-0000-000000000001"), true);
    a.SetOwnerID(unistring(u"BBBBBBBB-0000-0000-0000-000000000002"));
  });
  EXPECT_EQ(mCatalog->DBAddonWithInstalledUUID(u"aaaaaaaa-0000-0000-0000-000000000001"), odd);
  EXPECT_EQ(mCatalog->DBAddonWithOriginalUUID(u"bbbbbbbb-0000-0000-0000-000000000002"), odd);
  // Built-in by its flags but with another UUID: invalid, so not committed.
  DBAddon addon(mCatalog.get(), odd);
  EXPECT_FALSE(DBAddonCatalog::IsBuiltin(addon));
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  ASSERT_EQ(addon.Open(false).code, 0);
  (void)addon.SetAddonFlags(2);
  EXPECT_TRUE(DBAddonCatalog::IsBuiltin(addon));
  EXPECT_EQ(addon.Validate(nullptr).code, 1709);
  EXPECT_EQ(addon.Commit(true, nullptr).code, 1709);
  (void)mCatalog->Abort();
  DBAddon reread(mCatalog.get(), odd);
  EXPECT_EQ(reread.GetAddonFlags(), 0u) << "the refused change is not kept";
  EXPECT_EQ(mCatalog->DBAddonWithOriginalUUID(u"cccccccc-0000-0000-0000-000000000002"), KNull);
}

TEST_F(AddonTest, FlagsAndSizesAreLittleEndian) {
  struct Case {
    bool hasFlags;
    uint64_t before;
    bool required;
    uint64_t after;
  };
  for (const Case& c : {Case{false, 0, true, 1}, Case{true, 6, true, 7}, Case{true, 7, false, 6}}) {
    const HBKey<32> key = Make(u"Group", [&](DBAddon& a) {
      if (c.hasFlags) {
        // Flags with bit 1 make a built-in add-on, which needs the nil UUID.
        a.SetUUID(DBAddonCatalog::GetBuiltinUUID_GlobalPVAR(), true);
        (void)a.SetAddonFlags(c.before);
      }
      (void)a.SetLayoutGroupRequiresRelationship(c.required);
      (void)a.SetLayoutGroupSize(CoordSize(10.5, 20.4));
    });
    DBAddon addon(mCatalog.get(), key);
    EXPECT_EQ(addon.GetAddonFlags(), c.after);
    EXPECT_EQ(addon.LayoutGroupRequiresRelationship(), (c.after & 1) != 0);
    EXPECT_EQ(addon.GetLayoutGroupSize(), CoordSize(11, 20));
  }
  const HBKey<32> key = Make(u"Sized", [](DBAddon& a) {
    (void)a.SetMemberData_CoordSize(KIconSize, CoordSize(258, 3));
  });
  DBAddon addon(mCatalog.get(), key);
  HBPosition node;
  ASSERT_TRUE(addon.SetupNodePos(node, KNull));
  HBPosition sizes;
  ASSERT_TRUE(sizes.GetAnchor(node, KIconSize));
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  ASSERT_EQ(sizes.Get(KIndex, bytes, size, sizeof bytes), HBPosition::kDataEntry);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), std::string("\x02\x01\0\0\0\0\0\0", 8));
  node.Disassociate();
  addon.Release();
}

std::shared_ptr<Image2D> Picture(bool png, int32_t width) {
  Platform::Bitmap bitmap;
  bitmap.Allocate(width, 3);
  for (size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = uint8_t(i * 7);
  for (size_t i = 3; i < bitmap.pixels.size(); i += 4) bitmap.pixels[i] = 255;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(png ? Platform::EncodePNG(bitmap, bytes) : Platform::EncodeJPEG(bitmap, bytes));
  auto buffer = std::make_unique<ByteBuffer>(reinterpret_cast<const char*>(bytes.data()),
                                             uint32_t(bytes.size()), 0);
  return std::shared_ptr<Image2D>(Image2D::LoadImage(
      std::move(buffer), png ? QuadChar::kType_PNG : QuadChar::kType_JPEG, nullptr, -1, nullptr));
}

TEST_F(AddonTest, IconsArePngPicturesWithTheirSize) {
  const HBKey<32> key = Make(u"Iconic", [](DBAddon&) {});
  DBAddon addon(mCatalog.get(), key);
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  ASSERT_EQ(addon.Open(false).code, 0);
  // Wide enough that the stored stream spans more than one entry.
  ASSERT_EQ(addon.SetAddonIcon(Picture(true, 400), CoordSize(32, 16)).code, 0);
  EXPECT_EQ(addon.SetAddonIcon(Picture(false, 5), CoordSize(8, 8)).code, 408);
  CoordSize size;
  std::shared_ptr<Image2D> icon = addon.GetAddonIcon(size);
  ASSERT_NE(icon, nullptr) << "a refused picture leaves the stored one";
  EXPECT_EQ(icon->GetDimensions(), CoordSize(400, 3));
  EXPECT_EQ(size, CoordSize(8, 8)) << "the size is stored before the picture is checked";
  ASSERT_EQ(addon.SetAddonIcon(nullptr, CoordSize(1, 1)).code, 0);
  EXPECT_EQ(addon.GetAddonIcon(size), nullptr);
  (void)addon.Abort();
  (void)mCatalog->Abort();
}

TEST(AddonPersistentVarKeyTest, ComputeKeyIsTheKeyedSha256AndMd5InHex) {
  // python3: hmac.new(key, t, sha256).hexdigest().upper() + md5(t).hexdigest().upper(),
  // t = "Colour\u00e9" in UTF-16BE, key the built-in 16-byte key.
  EXPECT_EQ(DBAddonPersistentVar::ComputeKey(u"Colour\u00e9"),
            u"468F697D2EA33DD5379EE37D74C181E1936FA2FBBAE36D48F405700AD9286CCA"
            u"3D6A71E8F8D92AA480DD8FC92BF06509");
}

TEST_F(AddonTest, VariablesAreCreatedFoundAndProtected) {
  const HBKey<32> key = Make(u"Tools", [](DBAddon&) {});
  DBAddon addon(mCatalog.get(), key);
  ASSERT_EQ(DBAddonPVarListManager::SetPVar(addon, u"Colour", u"red", u"secret").code, 0);
  ASSERT_EQ(DBAddonPVarListManager::SetPVar(addon, u"Size", u"XL", u"").code, 0);
  EXPECT_EQ(addon.GetLastPVarKey().GetSerialKeyValue(), 2u);

  DBAddonPersistentVar colour(&addon, KNull);
  ASSERT_EQ(DBAddonPVarListManager::FindPVar(u"COLOUR", colour).code, 0) << "names ignore case";
  EXPECT_EQ(colour.GetItemDataKey().GetSerialKeyValue(), 1u);
  EXPECT_EQ(colour.GetDisplayKey(), u"Colour");
  EXPECT_EQ(colour.GetType(), 1);
  unistring value;
  EXPECT_EQ(colour.GetValueAsText(value).code, 0);
  EXPECT_EQ(value, u"red");
  EXPECT_TRUE(colour.MatchesPrivacyCode(u"secret"));
  EXPECT_TRUE(colour.MatchesPrivacyCode(u"secret")) << "stable";
  EXPECT_FALSE(colour.MatchesPrivacyCode(u"guess"));
  EXPECT_EQ(colour.SetValueAsText(u"blue", u"guess").code, 9);
  EXPECT_EQ(colour.SetValueAsText(u"blue", u"secret").code, 20404) << "the add-on is closed";

  // Updating an existing name keeps its key; a wrong code leaves the value.
  ASSERT_EQ(DBAddonPVarListManager::SetPVar(addon, u"colour", u"green", u"guess").code, 0);
  DBAddonPersistentVar again(&addon, KNull);
  ASSERT_EQ(DBAddonPVarListManager::FindPVar(u"Colour", again).code, 0);
  EXPECT_EQ(again.GetItemDataKey().GetSerialKeyValue(), 1u);
  (void)again.GetValueAsText(value);
  EXPECT_EQ(value, u"red");
  ASSERT_EQ(DBAddonPVarListManager::SetPVar(addon, u"Colour", u"green", u"secret").code, 0);
  again.UpdateCachedVarsFromStorage();
  (void)again.GetValueAsText(value);
  EXPECT_EQ(value, u"green");
  EXPECT_EQ(addon.GetLastPVarKey().GetSerialKeyValue(), 2u);

  DBAddonPersistentVar missing(&addon, KNull);
  EXPECT_EQ(DBAddonPVarListManager::FindPVar(u"Weight", missing).code, 20405);
  DBAddonPersistentVar orphan(nullptr, KNull);
  EXPECT_EQ(DBAddonPVarListManager::FindPVar(u"Colour", orphan).code, 10);
  EXPECT_EQ(DBAddonPVarListManager::FindPVarInFile(mUser.get(), u"Colour", orphan, nullptr).code,
            20405);
}

}  // namespace
}  // namespace DBAddon_test
}  // namespace Velmar
