// The plug-in loader against real shared objects (tools/testplugins, built
// beside the test programs): loading and its refusals, enabling, the call
// block as the plug-in sees it, duplicates, updates with their backup, the
// call lock, and both listings.
#include "Velmar/DBEngine/Controller/DBPlugIn.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBPlugIn_test {
namespace {

std::string TestPlugInDir() {
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? size_t(n) : 0);
  return path.substr(0, path.rfind('/')) + "/testplugins";
}

unistring ErrorText(const Error& err) {
  DBFileError details;
  return details.Retrieve(err) ? details.mText : unistring();
}

class DBPlugInTest : public ::testing::Test {
 protected:
  void TearDown() override { DBPlugIn::ShutdownAll(); }

  // A bundle folder `name` in the plug-in folder holding the test plug-in
  // `kind`; returns its path.
  UniversalPath Bundle(const std::string& name, const std::string& kind,
                       const std::string& signature, const std::string& version = "1.2.3") {
    const std::string folder = mFolder.File(name);
    ::mkdir(folder.c_str(), 0700);
    std::ofstream plist(folder + "/Info.plist");
    plist << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
          << "<key>CFBundleSignature</key><string>" << signature << "</string>";
    if (!version.empty()) plist << "<key>CFBundleVersion</key><string>" << version << "</string>";
    plist << "<key>CFBundleExecutable</key><string>qnp_" << kind << ".so</string>"
          << "</dict></plist>\n";
    plist.close();
    const std::string so = TestPlugInDir() + "/qnp_" + kind + ".so";
    EXPECT_EQ(::symlink(so.c_str(), (folder + "/qnp_" + kind + ".so").c_str()), 0);
    return testing::PathOf(folder);
  }

  // The test plug-in's own record of its last call block.
  static const unsigned char* LastBlock(const std::string& kind) {
    void* handle = ::dlopen((TestPlugInDir() + "/qnp_" + kind + ".so").c_str(),
                            RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto* block = static_cast<const unsigned char*>(::dlsym(handle, "gTestPlugInLastBlock"));
    ::dlclose(handle);
    return block;
  }

  testing::TempFolder mFolder;
};

template <class T>
T Field(const unsigned char* block, size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

TEST(DBPlugInNames, ExtensionsAndBuiltIns) {
  const struct {
    const char* path;
    bool valid;
  } cases[] = {
      {"/x/A.qnplugin", true},          {"/x/A.QNPLUGIN", true},
      {"/x/A.qnplugin.framework", true}, {"/x/.qnplugin.framework", true},
      {"/x/A.plugin", false},           {"/x/qnplugin", false},
      {"/x/A.qnplugin.zip", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DBPlugIn::ValidMacExtension(testing::PathOf(c.path)), c.valid) << c.path;
  EXPECT_EQ(DBPlugIn::GetPlugInStatus(QuadChar("QNDR")), 1);
  EXPECT_EQ(DBPlugIn::GetPlugInStatus(QuadChar("ROZA")), 1);
  EXPECT_EQ(DBPlugIn::GetPlugInStatus(QuadChar("None")), -1);
}

TEST_F(DBPlugInTest, LoadEnableAndTheCallBlock) {
  const UniversalPath path = Bundle("Echo.qnplugin", "echo", "Echo");
  Error err;
  DBPlugIn* echo = DBPlugIn::AddPlugIn(path, 0, &err);
  ASSERT_NE(echo, nullptr) << err.code << " " << ErrorText(err).size();
  EXPECT_EQ(echo->GetID(), QuadChar("Echo"));
  EXPECT_EQ(echo->GetName(), u"Echo");
  EXPECT_EQ(echo->GetDescription(), u"A plug-in for tests");
  EXPECT_EQ(echo->GetStatus(), 0) << "listed, not yet enabled";

  ASSERT_EQ(echo->SetStatus(1, 0).code, 0);
  EXPECT_EQ(echo->GetStatus(), 1);
  EXPECT_TRUE(DBPlugIn::sPlugInNeedIdle.load());
  const unsigned char* block = LastBlock("echo");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Field<int16_t>(block, 0), 73);
  EXPECT_EQ(Field<int32_t>(block, 2), -1);
  EXPECT_NE(Field<uint64_t>(block, 6), 0u);
  EXPECT_EQ(block[14], 0);
  EXPECT_EQ(block[15], 0) << "the initialise message";
  EXPECT_EQ(block[17], uint8_t(ApplicationInfo::GetInstance().GetApplicationType()));
  EXPECT_EQ(Field<uint64_t>(block, 50), 0u);
  // Before SetCallbacks the block carries the defaults, which answer 100.
  const auto start = reinterpret_cast<DBPlugIn::StartScriptProc>(Field<uint64_t>(block, 58));
  const auto env = reinterpret_cast<DBPlugIn::CurrentEnvProc>(Field<uint64_t>(block, 66));
  ASSERT_EQ(start, &QNVi_StartScript);
  EXPECT_EQ(start(nullptr, nullptr, 0, nullptr), 100);
  EXPECT_EQ(env(nullptr), 100);

  DBPlugIn::IdleAll(4, 77);
  block = LastBlock("echo");
  EXPECT_EQ(block[15], 1);
  EXPECT_EQ(int8_t(block[16]), 1) << "idle type 4";
  EXPECT_EQ(block[17], 4);
  EXPECT_EQ(Field<uint64_t>(block, 18), 77u);
  DBPlugIn::SendFileShutdown(5, 9);
  block = LastBlock("echo");
  EXPECT_EQ(block[15], 9);
  EXPECT_EQ(Field<uint64_t>(block, 26), 9u);

  // After a call the thread's record names no plug-in.
  const CallingPlugIn* record = Thread::CurrentThread()->FindThreadStorage<CallingPlugIn>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mPlugInID, QuadChar());

  ASSERT_EQ(echo->SetStatus(0, 0).code, 0);
  EXPECT_FALSE(echo->IsCodeLoaded());
  EXPECT_EQ(LastBlock("echo"), nullptr) << "the code is unloaded";
}

TEST_F(DBPlugInTest, RefusalsKeepTheirTexts) {
  ::mkdir(mFolder.File("Plain.qnplugin").c_str(), 0700);
  const struct {
    UniversalPath path;
    const char16_t* text;
  } cases[] = {
      {Bundle("Bad.qnplugin", "badopts", "Ec!o"), u"Invalid plug-in options"},
      {Bundle("NoEntry.qnplugin", "noentry", "None"), u"Plug-in entry point not found"},
      {testing::PathOf(mFolder.File("Plain.qnplugin")), nullptr},
      {testing::PathOf(mFolder.File("Missing.qnplugin")), u"Unrecognized plug-in file"},
  };
  for (const auto& c : cases) {
    Error err;
    EXPECT_EQ(DBPlugIn::AddPlugIn(c.path, 0, &err), nullptr);
    EXPECT_EQ(err.code, 1550);
    if (c.text) {
      EXPECT_EQ(ErrorText(err), c.text);
    }
  }
  unistring plain = ErrorText(Error(0));
  EXPECT_TRUE(plain.empty());

  // A plug-in that throws from its initialise message is listed, ignored
  // and unloaded.
  Error err;
  DBPlugIn* thrower = DBPlugIn::AddPlugIn(Bundle("T.qnplugin", "throws", "Thro", ""), 0, &err);
  ASSERT_NE(thrower, nullptr);
  EXPECT_EQ(thrower->SetStatus(1, 0).code, 3);
  EXPECT_EQ(thrower->GetStatus(), 2);
  EXPECT_FALSE(thrower->IsCodeLoaded());
  EXPECT_EQ(DBPlugIn::GetInstalledPlugins(false), u"Thrower;;Ignored");
}

TEST_F(DBPlugInTest, DuplicatesAndListings) {
  const UniversalPath first = Bundle("Echo.qnplugin", "echo", "Echo");
  Error err;
  DBPlugIn* echo = DBPlugIn::AddPlugIn(first, 0, &err);
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->SetStatus(1, 0).code, 0);
  const UniversalPath second = Bundle("Echo2.qnplugin", "echo2", "Echo", "2.0");
  EXPECT_EQ(DBPlugIn::AddPlugIn(second, 0, &err), nullptr);
  EXPECT_EQ(ErrorText(err), u"Plug-in with duplicate id already loaded");
  EXPECT_EQ(DBPlugIn::sPlugIns.size(), 1u);

  DBPlugIn* replaced = DBPlugIn::AddPlugIn(second, 0x1, &err);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(DBPlugIn::sPlugIns.size(), 1u);
  struct stat st;
  EXPECT_EQ(::stat(mFolder.File("Saved/Echo.qnplugin").c_str(), &st), 0) << "the old one is saved";
  ASSERT_EQ(replaced->SetStatus(1, 0).code, 0);

  DBPlugIn* thrower = DBPlugIn::AddPlugIn(Bundle("T.qnplugin", "throws", "Thro", ""), 0, &err);
  ASSERT_NE(thrower, nullptr);
  (void)thrower->SetStatus(0, 0);
  EXPECT_EQ(DBPlugIn::GetInstalledPlugins(false), u"Echo Two;2.0;Enabled\rThrower;;Disabled");

  std::string json;
  DBPlugIn::GetInstalledPlugins(true).ConvertToStdString(json, Unicode::kEncoding_UTF8);
  EXPECT_EQ(json.find('\n'), std::string::npos) << "line breaks become carriage returns";
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder reader;
  std::istringstream in(json);
  ASSERT_TRUE(Json::parseFromStream(reader, in, &root, &errors)) << errors;
  EXPECT_EQ(root["APIVers"].asInt(), 2);
  EXPECT_EQ(root["environment"]["architecture"].asString(), "arm64");
  ASSERT_EQ(root["plugins"].size(), 2u);
  EXPECT_EQ(root["plugins"][0]["id"].asString(), "Echo");
  EXPECT_EQ(root["plugins"][0]["version"].asString(), "2.0");
  EXPECT_EQ(root["plugins"][0]["state"].asString(), "Enabled");
  EXPECT_EQ(root["plugins"][1]["state"].asString(), "Disabled");
}

TEST_F(DBPlugInTest, TheCallLockKeepsCodeLoaded) {
  Error err;
  DBPlugIn* echo = DBPlugIn::AddPlugIn(Bundle("Echo.qnplugin", "echo", "Echo"), 0, &err);
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->SetStatus(1, 0).code, 0);

  std::atomic<int> step{0};
  // Another thread holds the lock for writing: calls fail at once.
  std::thread writer([&] {
    ASSERT_TRUE(DBPlugIn::PrepareUnloadPlugin());
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    DBPlugIn::FinishUnloadPlugin();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(echo->MakeCall(5, 0, 0, 0, 0, 0), 113u);
  step = 2;
  writer.join();

  // A call running elsewhere: disabling cannot unload, the status stays.
  step = 0;
  std::thread reader([&] {
    ASSERT_TRUE(DBPlugIn::PrepareExecutePlugin());
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    DBPlugIn::FinishExecutePlugin();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(echo->SetStatus(0, 0).code, 3);
  EXPECT_EQ(echo->GetStatus(), 1);
  EXPECT_TRUE(echo->IsCodeLoaded());
  step = 2;
  reader.join();
  EXPECT_EQ(echo->MakeCall(7, 0, 130, 0, 0, 42), 0u) << "the plug-in answered (no text 130)";
}

TEST_F(DBPlugInTest, UpdateKeepsABackupAndRestoresOnFailure) {
  const UniversalPath path = Bundle("Echo.qnplugin", "echo", "Echo");
  Error err;
  DBPlugIn* echo = DBPlugIn::AddPlugIn(path, 0, &err);
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->SetStatus(1, 0).code, 0);

  EXPECT_EQ(DBPlugIn::UpdatePlugIn(path, u"../elsewhere", 0).code, 20405);
  EXPECT_EQ(DBPlugIn::UpdatePlugIn(path, u"Missing.qnplugin", 0).code, 20405);

  Bundle("New.qnplugin", "echo2", "Echo", "2.0");
  ASSERT_EQ(DBPlugIn::UpdatePlugIn(path, u"New.qnplugin", 0).code, 0);
  DBPlugIn* updated = DBPlugIn::FindPlugIn(path);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->GetName(), u"Echo Two");
  EXPECT_EQ(updated->GetStatus(), 1) << "the old status";
  struct stat st;
  EXPECT_EQ(::stat(mFolder.File("Saved/Echo.qnplugin").c_str(), &st), 0);

  // A copy that fails to load: the plug-in in place comes back.
  Bundle("Broken.qnplugin", "badopts", "Ec!o");
  EXPECT_NE(DBPlugIn::UpdatePlugIn(path, u"Broken.qnplugin", 0).code, 0);
  DBPlugIn* back = DBPlugIn::FindPlugIn(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), u"Echo Two");
  EXPECT_EQ(back->GetStatus(), 1);
}

std::atomic<int> sStepCalls{0};

uint16_t CountingStep(int16_t step, const DBExpressionEnv&, const DBDataVect&, DBData&) {
  ++sStepCalls;
  return uint16_t(step + 10);
}

uint16_t ThrowingStep(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) {
  throw 7;
}

TEST(DBPlugInSteps, RegistrationOrderAndGuardedCalls) {
  const QuadChar mobile("ROZA"), other("Nope"), early("AAAZ");
  ASSERT_EQ(DBPlugIn::RegisterScriptStep(mobile, 3, Text(u"Three"), Text(u"d"), Text(u"x"), 9,
                                         &CountingStep).code, 0);
  EXPECT_EQ(DBPlugIn::RegisterScriptStep(mobile, 3, Text(u"Again"), Text(u""), Text(u""), 0,
                                         &CountingStep).code, 1210);
  ASSERT_EQ(DBPlugIn::RegisterScriptStep(mobile, -2, Text(u"Neg"), Text(u""), Text(u""), 0,
                                         &ThrowingStep).code, 0);
  ASSERT_EQ(DBPlugIn::RegisterScriptStep(other, 1, Text(u"Other"), Text(u""), Text(u""), 0,
                                         &CountingStep).code, 0);
  ASSERT_EQ(DBPlugIn::RegisterScriptStep(early, 1, Text(u"Early"), Text(u""), Text(u""), 0,
                                         &CountingStep).code, 0);

  unistring name, definition, description;
  uint32_t flags = 0;
  ASSERT_EQ(DBPlugIn::GetRegisterScriptStep(mobile, 3, name, definition, description, flags).code,
            0);
  EXPECT_EQ(name, u"Three") << "the first registration stays";
  EXPECT_EQ(flags, 9u);
  EXPECT_EQ(DBPlugIn::GetRegisterScriptStep(mobile, 4, name, definition, description, flags).code,
            4);
  // Ids by their characters, first character first; then step ids.
  const auto keys = DBPlugIn::GetRegisterredScriptSteps();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].first, early);
  EXPECT_EQ(keys[1].first, other);
  EXPECT_EQ(keys[2], std::make_pair(mobile, int16_t(-2)));
  EXPECT_EQ(keys[3], std::make_pair(mobile, int16_t(3)));

  DBExpressionEnv env;
  DBDataVect arguments;
  DBData result;
  sStepCalls = 0;
  EXPECT_EQ(DBPlugIn::CallRegisterScriptStep(mobile, 3, env, arguments, result).code, 13)
      << "the step's own result";
  EXPECT_EQ(sStepCalls.load(), 1) << "the built-in set counts as enabled";
  EXPECT_EQ(DBPlugIn::CallRegisterScriptStep(other, 1, env, arguments, result).code, 4);
  EXPECT_EQ(sStepCalls.load(), 1) << "a step of a plug-in that is not enabled is not entered";
  EXPECT_EQ(DBPlugIn::CallRegisterScriptStep(mobile, -2, env, arguments, result).code, 4101);
  const CallingPlugIn* record = Thread::CurrentThread()->FindThreadStorage<CallingPlugIn>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mPlugInID, QuadChar()) << "cleared after the step threw";

  for (const auto& key : keys) EXPECT_EQ(DBPlugIn::UnRegisterScriptStep(key.first, key.second).code, 0);
  EXPECT_EQ(DBPlugIn::UnRegisterScriptStep(mobile, 3).code, 1208);
}

}  // namespace
}  // namespace DBPlugIn_test
}  // namespace Velmar
