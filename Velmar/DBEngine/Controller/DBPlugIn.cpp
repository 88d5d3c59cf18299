// The plug-in list, loading and life cycle of plug-ins, and the calls into
// their code.
#include "Velmar/DBEngine/Controller/DBPlugIn.h"

#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Cache/HBLog.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/PlatformQueries.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Bundles/Bundles.h"

namespace Velmar {

const QuadChar DBPlugIn::gBuiltinQNPlugID("QNDR");
const QuadChar DBPlugIn::gBuiltinMobilePlugID("ROZA");
const unistring DBPlugIn::kBundleExt(u".qnplugin");
const unistring DBPlugIn::kAltBundleExt(u".qnplugin.framework");

std::vector<DBPlugIn*> DBPlugIn::sPlugIns;
SharingLock DBPlugIn::sPlugInsSharingLock;
std::atomic<bool> DBPlugIn::sPlugInNeedIdle{false};
std::atomic<bool> DBPlugIn::sPlugInNeedNotify{false};
SharingLock DBPlugIn::sPluginCallLock;
DBPlugIn::StartScriptProc DBPlugIn::sStartScript = nullptr;
DBPlugIn::CurrentEnvProc DBPlugIn::sCurrentEnv = nullptr;
DBSession* DBPlugIn::sDefaultSession = nullptr;

int16_t QNVi_StartScript(const qnv::Text*, const qnv::Text*, unsigned char, const qnv::Data*) {
  return 100;
}

int16_t QNVi_SetToCurrentEnv(qnv::ExprEnv*) { return 100; }

std::unique_ptr<Thread::Storage> CallingPlugIn::CopyToChildThread() const {
  auto copy = std::make_unique<CallingPlugIn>();
  copy->mPlugInID = mPlugInID;
  copy->mSession = mSession;
  copy->mFileUser = mFileUser;
  copy->mCallBlock = mCallBlock;
  return copy;
}

namespace {

// A line of the plug-in debug category.
void DBPlugInLog(const std::string& text) {
  if (!gDebugger.IsPrintable(10)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

std::string DBPlugInUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring DBPlugInFromUtf8(const std::string& text) {
  unistring out;
  out.ConvertFromStdString(text, Unicode::kEncoding_UTF8);
  return out;
}

// The native form of a path without a final separator.
std::string DBPlugInNative(const UniversalPath& path) {
  std::string native = path.GetOSCommandLineFormat();
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

UniversalPath DBPlugInPathOf(const std::string& native, bool folder) {
  UniversalPath path;
  FilePlatformSpec spec;
  spec = DBPlugInFromUtf8(native);
  (void)path.Set(spec, folder);
  return path;
}

std::string DBPlugInLastElement(const std::string& native) {
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

bool DBPlugInEqualNoCase(const std::string& a, const unistring& b) {
  return DBPlugInFromUtf8(a).CaseInsensitiveCompare(b, 0) == 0;
}

bool DBPlugInIsFolder(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DBPlugInExists(const std::string& native) {
  struct stat st;
  return ::lstat(native.c_str(), &st) == 0;
}

// The last element ends in ".qnplugin" (without regard to case).
bool DBPlugInHasBundleExt(const std::string& native) {
  const std::string last = DBPlugInLastElement(native);
  const size_t dot = last.rfind('.');
  return dot != std::string::npos && DBPlugInEqualNoCase(last.substr(dot), DBPlugIn::kBundleExt);
}


Error DBPlugInFileError(const UniversalPath& path, const char* text) {
  Error err(1550);
  err.Set(DBFileError(1550, Error(1550), path, DBPlugInFromUtf8(text)));
  return err;
}

const char* DBPlugInStateText(DBPlugIn::State state) {
  return state == 1 ? "Enabled" : state == 0 ? "Disabled" : "Ignored";
}

// Unicode categories N (numbers) and L (letters) by the engine's table.
bool DBPlugInLetterOrNumber(char16_t c, bool numberOnly) {
  const unsigned category = Unicode::GetCategory(c);
  const bool number = category >= Unicode::kCat_DecimalDigit && category <= Unicode::kCat_OtherNumber;
  if (numberOnly) return number;
  return number || (category >= Unicode::kCat_Upper && category <= Unicode::kCat_OtherLetter);
}

bool DBPlugInRemoveAll(const std::string& native) {
  std::error_code ec;
  std::filesystem::remove_all(native, ec);
  return !ec;
}

}  // namespace

// True when the path leads (through an alias, a symbolic link here) to a
// ".qnplugin" folder; `resolved` names that folder.
bool ResolvePlugIn(const UniversalPath& path, UniversalPath& resolved) {
  const std::string native = DBPlugInNative(path);
  if (native.empty() || !DBPlugInExists(native)) return false;
  std::string target = native;
  // An alias (symbolic link) leads to the bundle.
  char real[PATH_MAX];
  if (::realpath(native.c_str(), real) != nullptr) target = real;
  if (!DBPlugInIsFolder(target)) return false;
  resolved = DBPlugInPathOf(target, true);
  return DBPlugInHasBundleExt(target);
}

// ----- records -----

DBPlugIn::DBPlugIn(const UniversalPath& path) : mPath(path) {
  mStatus = ResolvePlugIn(path, mResolvedPath) ? 0 : -1;
}

DBPlugIn::~DBPlugIn() = default;

bool DBPlugIn::IsPluginFile(const UniversalPath& path) {
  UniversalPath scratch;
  return ResolvePlugIn(path, scratch);
}

bool DBPlugIn::ValidMacExtension(const UniversalPath& path) {
  const std::string last = DBPlugInLastElement(DBPlugInNative(path));
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) return false;
  if (DBPlugInEqualNoCase(last.substr(dot), kBundleExt)) return true;
  if (dot == 0) return false;
  const size_t before = last.rfind('.', dot - 1);
  return before != std::string::npos && DBPlugInEqualNoCase(last.substr(before), kAltBundleExt);
}

// ----- loading -----

Error DBPlugIn::LoadCode(int32_t options) {
  if (mBundle) return Error(0);
  const char* failure = "Unrecognized plug-in file";
  std::string text;
  const std::string native = DBPlugInNative(mResolvedPath);
  std::unique_ptr<Platform::Bundle> bundle;
  if (!native.empty() && DBPlugInIsFolder(native) && ValidMacExtension(mResolvedPath))
    bundle = Platform::Bundle::CreateFromFolder(native);
  if (bundle) {
    std::string signature;
    if (bundle->GetInfoString("CFBundleSignature", signature) && signature.size() == 4) {
      const QuadChar id(uint32_t(uint8_t(signature[0])) | uint32_t(uint8_t(signature[1])) << 8 |
                        uint32_t(uint8_t(signature[2])) << 16 |
                        uint32_t(uint8_t(signature[3])) << 24);
      if (IsEnabled(id, (options & 0x1) != 0)) {
        failure = "Plug-in with duplicate id already loaded";
        DBPlugInLog("PluginLoadCode duplicate of " + DBPlugInNative(mPath) + " already loaded");
        bundle.reset();
      }
    }
  }
  if (bundle) {
    std::string description;
    int code = 0;
    if (!bundle->LoadExecutable(description, code)) {
      text = "Could not load plug-in code, macOS error: " + description + " (" +
             std::to_string(code) + ")";
      failure = text.c_str();
      DBPlugInLog("PluginLoadCode no code: " + text + " for " + DBPlugInNative(mPath));
      bundle.reset();
    }
  }
  if (bundle) {
    void* entry = bundle->GetFunctionPointerForName("QNExternCallProc");
    if (entry == nullptr) {
      bundle->UnloadExecutable();
      failure = "Plug-in entry point not found";
      DBPlugInLog("PluginLoadCode no QNExternCallProc for " + DBPlugInNative(mPath));
      bundle.reset();
    } else {
      mEntryPoint = reinterpret_cast<EntryPoint>(entry);
      DBPlugInLog("PluginLoadCode instance ID " + std::to_string(bundle->GetHandleValue()) +
                  " for " + DBPlugInNative(mPath));
      mBundle = std::move(bundle);
      return Error(0);
    }
  }
  DBPlugInLog("DBPlugIn::LoadCode() failed.");
  return DBPlugInFileError(mResolvedPath, failure);
}

Error DBPlugIn::Load(int32_t options) {
  Error err = LoadCode(options);
  if (err.code != 0) {
    DBPlugInLog("DBPlugIn::Load() failed. ");
    return err;
  }
  (void)LoadString(131, mOptions);
  const char* failure = nullptr;
  bool valid = mOptions.size() >= 11;
  for (size_t i = 0; valid && i < 4; ++i) valid = DBPlugInLetterOrNumber(mOptions[i], false);
  if (valid) valid = DBPlugInLetterOrNumber(mOptions[4], true);
  if (!valid) {
    failure = "Invalid plug-in options";
    DBPlugInLog("PluginLoad options check failed for " + DBPlugInNative(mPath));
  } else {
    mID = QuadChar(uint32_t(mOptions[0] & 0xFF) | uint32_t(mOptions[1] & 0xFF) << 8 |
                   uint32_t(mOptions[2] & 0xFF) << 16 | uint32_t(mOptions[3] & 0xFF) << 24);
    if (!LoadString(128, mName)) {
      failure = "Missing plug-in name";
      DBPlugInLog("PluginLoad kQNVT_NameStr check failed for " + DBPlugInNative(mPath));
    }
  }
  if (failure != nullptr) {
    (void)Unload();
    DBPlugInLog("DBPlugin::Load(): failed and the plugin is unloaded.");
    return DBPlugInFileError(mResolvedPath, failure);
  }
  mKind = int32_t(mOptions[4]) - int32_t(u'1');
  mOption5 = mOptions[5] == u'Y';
  mInit = mOptions[7] == u'Y';
  mIdle = mOptions[8] == u'Y';
  mNotify = mOptions[9] == u'Y';
  (void)LoadString(129, mDescription);
  (void)LoadString(130, mString130);
  (void)LoadString(131, mOptions);
  (void)LoadString(132, mString132);
  return Error(0);
}

bool DBPlugIn::Unload() {
  if (!PrepareUnloadPlugin()) return false;
  if (mBundle) {
    DBPlugInLog("PluginUnload of " + DBPlugInNative(mPath));
    mBundle->UnloadExecutable();
    mBundle.reset();
    mEntryPoint = nullptr;
  }
  FinishUnloadPlugin();
  return true;
}

Error DBPlugIn::SetStatus(State state, int32_t options) {
  sPlugInNeedIdle = false;
  const State previous = mStatus.load();
  Error err(0);
  if (state != previous) {
    if (state == 0) {
      if (mInit) {
        DBPlugInLog("PlugInSetEnabled shut down plugin " + DBPlugInNative(mPath));
        (void)MakeCall(4, 0, 0, 0, 0, 0);
      } else {
        DBPlugInLog("PlugInSetEnabled disabled " + DBPlugInNative(mPath));
      }
      mStatus = 0;
    } else if (state == 1) {
      err = Load(options);
      if (err.code == 0) {
        if (mInit) {
          const unistring& version = ApplicationInfo::GetInstance().GetVersionString();
          const uint64_t result =
              MakeCall(0, 0, uint8_t(ApplicationInfo::GetInstance().GetApplicationType()),
                       uint64_t(reinterpret_cast<uintptr_t>(version.c_str())), 0, 0);
          mStatus = (result >= 4 && result <= 255) ? 1 : 2;
          DBPlugInLog("PlugInSetEnabled mStatus " + std::to_string(mStatus.load()) +
                      ", results " + std::to_string(result) + ", initializing plugin " +
                      DBPlugInNative(mPath));
        } else {
          mStatus = 1;
          DBPlugInLog("PlugInSetEnabled enabled " + DBPlugInNative(mPath));
        }
      }
    }
    if (mStatus.load() != 1 && !Unload()) mStatus = previous;
  }
  bool idle = false, notify = false;
  for (const DBPlugIn* p : sPlugIns) {
    if (p->GetStatus() != 1) continue;
    idle = idle || p->mIdle;
    notify = notify || p->mNotify;
  }
  if (std::find(sPlugIns.begin(), sPlugIns.end(), this) == sPlugIns.end() && mStatus.load() == 1) {
    idle = idle || mIdle;
    notify = notify || mNotify;
  }
  sPlugInNeedIdle = idle;
  sPlugInNeedNotify = notify;
  if (err.code == 0 && mStatus.load() != state) err = Error(3);
  return err;
}

// ----- the list -----

DBPlugIn* DBPlugIn::AddPlugIn(const UniversalPath& path, int32_t options, Error* error) {
  auto record = std::make_unique<DBPlugIn>(path);
  Error err = record->Load(options);
  if (err.code != 0) {
    if (error) *error = err;
    return nullptr;
  }
  if (record->IsDuplicate((options & 0x1) != 0)) {
    DBPlugInLog("AddPlugin found duplicate, id " + DBPlugInUtf8(record->mID.GetQuadAsText()) +
                " for " + DBPlugInNative(path));
    (void)record->Unload();
    if (error) *error = DBPlugInFileError(path, "Plug-in with duplicate id already loaded");
    return nullptr;
  }
  sPlugInsSharingLock.WriterGrab();
  auto at = std::find_if(sPlugIns.begin(), sPlugIns.end(), [&](const DBPlugIn* p) {
    return p->mName.CaseInsensitiveCompare(record->mName, 0) > 0;
  });
  DBPlugIn* added = record.release();
  sPlugIns.insert(at, added);
  sPlugInsSharingLock.WriterRelease();
  if (error) *error = Error(0);
  return added;
}

bool DBPlugIn::IsDuplicate(bool remove) {
  sPlugInsSharingLock.WriterGrab();
  bool result = false;
  auto it = std::find_if(sPlugIns.begin(), sPlugIns.end(),
                         [&](const DBPlugIn* p) { return p != this && p->mID == mID; });
  if (it != sPlugIns.end()) result = remove ? !RemovePlugIn(it, true) : true;
  sPlugInsSharingLock.WriterRelease();
  return result;
}

bool DBPlugIn::IsEnabled(QuadChar id, bool remove) {
  sPlugInsSharingLock.WriterGrab();
  bool result = false;
  if (remove) {
    auto it = std::find_if(sPlugIns.begin(), sPlugIns.end(),
                           [&](const DBPlugIn* p) { return p->mID == id; });
    if (it != sPlugIns.end()) {
      const bool enabled = (*it)->GetStatus() == 1;
      result = enabled && !RemovePlugIn(it, true);
    }
  } else {
    for (const DBPlugIn* p : sPlugIns) result = result || (p->mID == id && p->GetStatus() == 1);
  }
  sPlugInsSharingLock.WriterRelease();
  return result;
}

bool DBPlugIn::RemovePlugIn(std::vector<DBPlugIn*>::iterator it, bool backup) {
  DBPlugIn* plugIn = *it;
  if (plugIn->SetStatus(0, 0).code != 0) return false;
  const UniversalPath path = plugIn->mPath;
  (void)plugIn->Unload();
  delete plugIn;
  sPlugIns.erase(it);
  if (!backup) return true;
  UniversalPath saved;
  return BackupOldPlugIn(path, saved).code == 0;
}

bool DBPlugIn::RemovePlugIn(const UniversalPath& path) {
  sPlugInsSharingLock.WriterGrab();
  bool result = false;
  for (auto it = sPlugIns.begin(); it != sPlugIns.end(); ++it) {
    if ((*it)->mPath == path && RemovePlugIn(it, false)) {
      result = true;
      break;
    }
  }
  sPlugInsSharingLock.WriterRelease();
  DBPlugInLog(std::string("RemovePlugin result ") + (result ? "true" : "false") + " for " +
              DBPlugInNative(path));
  return result;
}

Error DBPlugIn::BackupOldPlugIn(const UniversalPath& path, UniversalPath& backup) {
  const std::string native = DBPlugInNative(path);
  if (!DBPlugInExists(native)) return Error(0);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
  const std::string name = DBPlugInLastElement(native);
  const std::string savedFolder = folder + "/Saved";
  const std::string target = savedFolder + "/" + name;
  backup = DBPlugInPathOf(target, DBPlugInIsFolder(native));
  if (DBPlugInExists(target)) {
    if (!DBPlugInRemoveAll(target)) return Error(-1);
  } else if (!DBPlugInIsFolder(savedFolder)) {
    std::error_code ec;
    std::filesystem::create_directory(savedFolder, ec);
    if (ec) return Error(-1);
  }
  if (::rename(native.c_str(), target.c_str()) != 0) return Error(-1);
  return Error(0);
}

Error DBPlugIn::UpdatePlugIn(const UniversalPath& path, const unistring& newName,
                             int32_t options) {
  // The new name comes from outside: it must name one element beside the
  // old plug-in, not a path elsewhere.
  if (newName.empty() || newName == u"." || newName == u".." ||
      newName.find(u'/') != unistring::npos || newName.find(u'\\') != unistring::npos)
    return Error(20405);
  sPluginCallLock.WriterGrab();
  sPluginCallLock.WriterRelease();

  State restore = 1;
  bool listed = false;
  {
    sPlugInsSharingLock.ReaderGrab();
    for (const DBPlugIn* p : sPlugIns) {
      if (p->mPath == path) {
        restore = p->GetStatus();
        listed = true;
        break;
      }
    }
    sPlugInsSharingLock.ReaderRelease();
  }
  const std::string native = DBPlugInNative(path);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
  const std::string fresh = folder + "/" + DBPlugInUtf8(newName);
  if (!DBPlugInExists(fresh)) return Error(20405);
  if (listed) (void)RemovePlugIn(path);
  UniversalPath backup;
  const bool hadOld = DBPlugInExists(native);
  Error err = BackupOldPlugIn(path, backup);
  if (err.code != 0) return err;
  if (::rename(fresh.c_str(), native.c_str()) != 0) err = Error(-1);
  if (err.code == 0) {
    DBPlugIn* added = AddPlugIn(path, options | 0x1, &err);
    if (added != nullptr) err = added->SetStatus(restore, options);
  }
  if (err.code != 0 && hadOld) {
    // Put the old plug-in back with its status.
    (void)DBPlugInRemoveAll(native);
    if (::rename(DBPlugInNative(backup).c_str(), native.c_str()) == 0) {
      Error ignored;
      DBPlugIn* back = AddPlugIn(path, 0, &ignored);
      if (back != nullptr) (void)back->SetStatus(restore, 0);
    }
  }
  return err;
}

void DBPlugIn::ShutdownAll() {
  sPlugInsSharingLock.WriterGrab();
  for (DBPlugIn* p : sPlugIns) {
    if (p->SetStatus(0, 0).code != 0)
      DBPlugInLog(
          "Can't disable plugin during shutdown, probably we are executing code inside the "
          "plugin");
  }
  for (DBPlugIn* p : sPlugIns) {
    (void)p->Unload();
    delete p;
  }
  sPlugIns.clear();
  sPlugInNeedIdle = false;
  sPlugInNeedNotify = false;
  sPlugInsSharingLock.WriterRelease();
}

DBPlugIn* DBPlugIn::FindPlugIn(QuadChar id) {
  sPlugInsSharingLock.ReaderGrab();
  DBPlugIn* found = nullptr;
  for (DBPlugIn* p : sPlugIns) {
    if (p->mID == id) {
      found = p;
      break;
    }
  }
  sPlugInsSharingLock.ReaderRelease();
  return found;
}

DBPlugIn* DBPlugIn::FindPlugIn(const UniversalPath& path) {
  sPlugInsSharingLock.ReaderGrab();
  DBPlugIn* found = nullptr;
  for (DBPlugIn* p : sPlugIns) {
    if (p->mPath == path) {
      found = p;
      break;
    }
  }
  sPlugInsSharingLock.ReaderRelease();
  return found;
}

int32_t DBPlugIn::GetPlugInStatus(QuadChar code) {
  if (code == gBuiltinQNPlugID || code == gBuiltinMobilePlugID) return 1;
  const DBPlugIn* p = FindPlugIn(code);
  return p ? p->GetStatus() : -1;
}

void DBPlugIn::GetDetails(sDetails& details) const {
  details.mID = mID;
  details.mStatus = GetStatus();
  details.mPath = mPath;
  details.mName = mName;
  details.mDescription = mDescription;
}

bool DBPlugIn::GetPlugInDetails(QuadChar id, sDetails& details) {
  const DBPlugIn* p = FindPlugIn(id);
  if (p == nullptr) return false;
  p->GetDetails(details);
  return true;
}

void DBPlugIn::IdleAll(unsigned char idleType, uint32_t sessionId) {
  if (!sPlugInNeedIdle.load()) return;
  sPlugInsSharingLock.ReaderGrab();
  for (const DBPlugIn* p : sPlugIns) {
    if (p->GetStatus() == 1 && p->mIdle)
      (void)p->MakeCall(1, idleType == 4 ? 1 : 0, idleType, sessionId, 0, 0);
  }
  sPlugInsSharingLock.ReaderRelease();
}

void DBPlugIn::SendNotifications(unsigned char message, uint32_t sessionId, int32_t fileId) {
  if (!sPlugInNeedNotify.load()) return;
  sPlugInsSharingLock.ReaderGrab();
  for (const DBPlugIn* p : sPlugIns) {
    if (p->GetStatus() == 1 && p->mNotify)
      (void)p->MakeCall(message, 1, 0, sessionId, uint64_t(int64_t(fileId)), 0);
  }
  sPlugInsSharingLock.ReaderRelease();
}

unistring DBPlugIn::GetPluginVersion(const unistring& path) { return CopyBundleVersion(path); }

unistring DBPlugIn::GetInstalledPlugins(bool json) {
  sPlugInsSharingLock.ReaderGrab();
  unistring out;
  if (!json) {
    for (size_t i = 0; i < sPlugIns.size(); ++i) {
      const DBPlugIn* p = sPlugIns[i];
      if (i > 0) out += u'\r';
      out += p->mName;
      out += u';';
      out += GetPluginVersion(p->mResolvedPath.GetCommandLineFormat());
      out += u';';
      out += DBPlugInFromUtf8(DBPlugInStateText(p->GetStatus()));
    }
  } else {
    Json::Value root(Json::objectValue);
    root["APIVers"] = 2;
    Json::Value environment(Json::objectValue);
    environment["architecture"] = "arm64";
    environment["version"] = DBPlugInUtf8(Machine::GetOSShortVersion());
    environment["platform"] = ApplicationInfo::MapExecutableTypeToCalcPlatform(
        ApplicationInfo::GetInstance().GetExecutableType());
    root["environment"] = environment;
    Json::Value list(Json::arrayValue);
    for (const DBPlugIn* p : sPlugIns) {
      Json::Value item(Json::objectValue);
      item["name"] = DBPlugInUtf8(p->mName);
      item["version"] = DBPlugInUtf8(GetPluginVersion(p->mResolvedPath.GetCommandLineFormat()));
      item["id"] = DBPlugInUtf8(p->mID.GetQuadAsText());
      item["description"] = DBPlugInUtf8(p->mDescription);
      item["filepath"] = DBPlugInUtf8(p->mPath.GetUserEntryFormat());
      item["state"] = DBPlugInStateText(p->GetStatus());
      list.append(item);
    }
    root["plugins"] = list;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    std::string text = Json::writeString(builder, root);
    std::replace(text.begin(), text.end(), '\n', '\r');
    out = DBPlugInFromUtf8(text);
  }
  sPlugInsSharingLock.ReaderRelease();
  return out;
}

// ----- calls -----

void DBPlugIn::SetCallbacks(StartScriptProc startScript, CurrentEnvProc currentEnv,
                            DBSession* session) {
  sStartScript = startScript;
  sCurrentEnv = currentEnv;
  sDefaultSession = session;
}

DBPlugInCallBlock* DBPlugIn::GetCallDataStruct(CallingPlugIn& record) const {
  DBPlugInCallBlock& block = record.mCallBlock;
  std::memset(&block, 0, sizeof block);
  block.extnVersion = 73;
  block.unused1 = -1;
  block.entryPoint = uint64_t(reinterpret_cast<uintptr_t>(mEntryPoint));
  block.instanceID = mBundle ? uint64_t(mBundle->GetHandleValue()) : 0;
  block.startScript = uint64_t(reinterpret_cast<uintptr_t>(
      sStartScript ? sStartScript : &QNVi_StartScript));
  block.currentEnv = uint64_t(reinterpret_cast<uintptr_t>(
      sCurrentEnv ? sCurrentEnv : &QNVi_SetToCurrentEnv));
  return &block;
}

uint64_t DBPlugIn::MakeCall(unsigned char message, char p1, unsigned char p2, uint64_t p3,
                            uint64_t p4, uint64_t p5) const {
  if (!PrepareExecutePlugin()) return 113;
  uint64_t result = 113;
  if (mBundle && !mBundle->IsExecutableLoaded()) {
    result = 4101;
  } else if (mBundle && mEntryPoint != nullptr) {
    CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
    DBPlugInCallBlock* block = GetCallDataStruct(record);
    block->message = message;
    block->parm1 = int8_t(p1);
    block->parm2 = p2;
    block->parm3 = p3;
    block->parm4 = p4;
    block->result = p5;
    record.mPlugInID = mID;
    record.mSession = nullptr;
    record.mFileUser = nullptr;
    try {
      mEntryPoint(block);
    } catch (...) {
      block->result = 4101;
    }
    result = block->result;
    record.mPlugInID = QuadChar();
    record.mSession = nullptr;
    record.mFileUser = nullptr;
  }
  FinishExecutePlugin();
  return result;
}

bool DBPlugIn::LoadString(int32_t id, unistring& out) const {
  out.clear();
  int language = -1;
  (void)Directory::GetLocalizedDirectory(language, true);
  char16_t buffer[256] = {};
  const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(buffer));
  const uint64_t result =
      MakeCall(7, 0, uint8_t(id & 0xFF), uint64_t(int64_t(language)), 256, address);
  if (result == address && buffer[0] != 0) {
    size_t n = 0;
    while (n < 256 && buffer[n] != 0) ++n;
    out.assign(buffer, n);
  }
  return !out.empty();
}

void DBPlugIn::DoApplicationPreferences() const {
  if (GetStatus() == 1) (void)MakeCall(5, 0, 0, 0, 0, 0);
}

bool DBPlugIn::PrepareExecutePlugin() { return sPluginCallLock.TryReaderGrab(); }

void DBPlugIn::FinishExecutePlugin() { sPluginCallLock.ReaderRelease(); }

bool DBPlugIn::PrepareUnloadPlugin() { return sPluginCallLock.TryWriterGrab(); }

void DBPlugIn::FinishUnloadPlugin() { sPluginCallLock.WriterRelease(); }

uint16_t DBPlugIn::SafePlugInCall(QuadChar code, Function function, int16_t id,
                                  const DBExpressionEnv& env, const DBDataVect& arguments,
                                  DBData& result) {
  CallingPlugIn& record = Thread::CurrentThread()->GetThreadStorage<CallingPlugIn>();
  record.mPlugInID = code;
  record.mFileUser = const_cast<DBFileUser*>(env.mFileUser);
  record.mSession = record.mFileUser ? record.mFileUser->GetSession() : sDefaultSession;
  uint16_t answer = 0;
  try {
    answer = function(id, env, arguments, result);
  } catch (...) {
    answer = 4101;
  }
  record.mPlugInID = QuadChar();
  record.mSession = nullptr;
  record.mFileUser = nullptr;
  return answer;
}

// ----- registered functions and script steps -----

RegisteredScriptStepMap gScriptStepMap;
SharingLock gScriptStepMapMutex;

namespace {

// The id as a big-endian number: its first character is the most
// significant.
uint32_t DBPlugInStepOrder(QuadChar id) {
  const uint32_t v = id.GetValue();
  return (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
}

unistring DBPlugInPlain(const Text& text) {
  unistring out;
  text.GetBuffer().GetLiteral(out);
  return out;
}

}  // namespace

bool RegisteredScriptStepKeyLess::operator()(const std::pair<QuadChar, int16_t>& a,
                                             const std::pair<QuadChar, int16_t>& b) const {
  const uint32_t x = DBPlugInStepOrder(a.first), y = DBPlugInStepOrder(b.first);
  if (x != y) return x < y;
  return a.second < b.second;
}

Error DBPlugIn::RegisterFunction(QuadChar id, int16_t functionId, const Text& name,
                                 const Text& prototype, const Text& description, int16_t minArgs,
                                 int16_t maxArgs, uint32_t flags, Function function) {
  return DBCalcScan::RegisterExternalFunction(id, functionId, DBPlugInPlain(name),
                                              DBPlugInPlain(prototype), DBPlugInPlain(description),
                                              minArgs, maxArgs, flags, function, false);
}

Error DBPlugIn::UnRegisterFunction(QuadChar id, int16_t functionId) {
  return DBCalcScan::UnRegisterExternalFunction(id, functionId);
}

Error DBPlugIn::RegisterScriptStep(QuadChar id, int16_t stepId, const Text& name,
                                   const Text& definition, const Text& description,
                                   uint32_t flags, Function function) {
  RegisteredScriptStepMapped step;
  step.mName = DBPlugInPlain(name);
  step.mDefinition = DBPlugInPlain(definition);
  step.mDescription = DBPlugInPlain(description);
  step.mFlags = flags;
  step.mFunction = function;
  gScriptStepMapMutex.WriterGrab();
  const bool added = gScriptStepMap.emplace(std::make_pair(id, stepId), step).second;
  gScriptStepMapMutex.WriterRelease();
  return Error(added ? 0 : 1210);
}

Error DBPlugIn::UnRegisterScriptStep(QuadChar id, int16_t stepId) {
  gScriptStepMapMutex.WriterGrab();
  const size_t erased = gScriptStepMap.erase(std::make_pair(id, stepId));
  gScriptStepMapMutex.WriterRelease();
  return Error(erased ? 0 : 1208);
}

Error DBPlugIn::GetRegisterScriptStep(QuadChar id, int16_t stepId, unistring& name,
                                      unistring& definition, unistring& description,
                                      uint32_t& flags) {
  gScriptStepMapMutex.ReaderGrab();
  auto it = gScriptStepMap.find(std::make_pair(id, stepId));
  const bool found = it != gScriptStepMap.end();
  if (found) {
    name = it->second.mName;
    definition = it->second.mDefinition;
    description = it->second.mDescription;
    flags = it->second.mFlags;
  }
  gScriptStepMapMutex.ReaderRelease();
  return Error(found ? 0 : 4);
}

std::vector<std::pair<QuadChar, int16_t>> DBPlugIn::GetRegisterredScriptSteps() {
  std::vector<std::pair<QuadChar, int16_t>> keys;
  gScriptStepMapMutex.ReaderGrab();
  for (const auto& entry : gScriptStepMap) keys.push_back(entry.first);
  gScriptStepMapMutex.ReaderRelease();
  return keys;
}

Error DBPlugIn::CallRegisterScriptStep(QuadChar id, int16_t stepId, const DBExpressionEnv& env,
                                       const DBDataVect& arguments, DBData& result) {
  gScriptStepMapMutex.ReaderGrab();
  auto it = gScriptStepMap.find(std::make_pair(id, stepId));
  if (it == gScriptStepMap.end()) {
    gScriptStepMapMutex.ReaderRelease();
    return Error(4);
  }
  const Function function = it->second.mFunction;
  if (function == nullptr || GetPlugInStatus(id) != 1 || !PrepareExecutePlugin()) {
    gScriptStepMapMutex.ReaderRelease();
    return Error(4);
  }
  // The map is released before the step runs: a step may register steps.
  gScriptStepMapMutex.ReaderRelease();
  const uint16_t answer = SafePlugInCall(id, function, stepId, env, arguments, result);
  FinishExecutePlugin();
  return Error(int32_t(answer));
}

}  // namespace Velmar

namespace Velmar {

namespace {

bool DBPlugInStartsWithNoCase(const unistring& text, const unistring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t x = text[i], y = prefix[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Whether the file's extended privileges let the plug-in `id` in.
bool DBPlugInMayReach(DBFileUser& found, QuadChar id) {
  DBPrivilegeExtensionsCatalog* catalog = found.GetPrivilegeExtensionsCatalog();
  if (catalog == nullptr) return true;
  const unistring keyword(kPlugInCrossFileSecurityStr);
  std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> it(
      catalog->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
  bool anyKeyword = false;
  while (it && it->Next(1)) {
    DBPrivilegeExtensions* extension = it->Current();
    if (extension == nullptr) continue;
    const unistring name = extension->GetName();
    if (!DBPlugInStartsWithNoCase(name, keyword)) continue;
    anyKeyword = true;
    bool applies = name.size() == keyword.size();
    if (name.size() == keyword.size() + 4) {
      uint32_t value = 0;
      for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(name[keyword.size() + i] & 0xFF) << (8 * i);
      applies = value == id.GetValue();
    }
    if (!applies) continue;
    HBKey<16> setKey(KUnknown);
    if (DBPrivileges* set = found.GetPrivileges()) setKey = set->GetKey();
    return extension->IsPrivilegeSetInList(setKey);
  }
  return !anyKeyword;
}

}  // namespace

Error DBPlugIn::GetFileForPlugin(std::shared_ptr<DBFileUser>& out, const Text* fileName) {
  out.reset();
  Error result(5);
  const CallingPlugIn* record = Thread::CurrentThread()->FindThreadStorage<CallingPlugIn>();
  DBSession* session = record ? record->mSession : nullptr;
  DBFileUser* caller = record ? record->mFileUser : nullptr;
  const QuadChar id = record ? record->mPlugInID : QuadChar();
  if (session == nullptr) {
    switch (ApplicationInfo::GetInstance().GetApplicationType()) {
      case 0:
      case 1:
      case 2:
      case 5:
        session = sDefaultSession;
        break;
      default:
        break;
    }
  }
  if (session == nullptr) return result;
  if (fileName != nullptr && fileName->GetLength() > 0) {
    unistring name;
    (void)fileName->GetBuffer().Get(name, 0, fileName->GetLength());
    result = Error(100);
    if (session->FindFileUser(out, name, caller)) result = Error(0);
  }
  if (result.code == 0 && out.get() != caller && !DBPlugInMayReach(*out, id)) {
    if (caller != nullptr) {
      const UniversalPath path = out->GetDBFile() ? out->GetDBFile()->GetPath() : UniversalPath();
      out.reset();
      result = session->OpenFileUser(out, path, caller, DBAuthenticationInfo::sEmptyInfo, 0,
                                     nullptr);
    } else {
      out.reset();
      result = Error(825);
    }
  }
  if (result.code == 100 && HBLogOn(61))
    HBLog(61, "DBPlugin::GetFileForPlugin - rowError was kFileMissing - kFileMissing");
  return result;
}

}  // namespace Velmar
