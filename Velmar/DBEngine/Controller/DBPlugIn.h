// Velmar::DBPlugIn: the engine's external plug-ins and the machinery of
// calling them.
//
// A plug-in is a code bundle in a folder whose name ends in ".qnplugin"
// (Platform::Bundle).  The process-wide list (sPlugIns, sorted by name
// without regard to case, guarded by sPlugInsSharingLock) holds one record
// per plug-in: its four-character id, name, description and options text,
// all supplied by the plug-in itself through message 7, and its status
// (-1 not a plug-in, 0 disabled, 1 enabled, 2 enabled but refused to
// initialise).  AddPlugIn loads and lists a plug-in, SetStatus enables and
// disables it (messages 0 and 4), UpdatePlugIn replaces it by a newer copy
// and keeps the old one in "Saved".
//
// Calls into plug-in code go through the plug-in's one entry point,
// "QNExternCallProc", with a 74-byte call block (DBPlugInCallBlock).  Every
// call holds the call lock (sPluginCallLock) for reading, tried and never
// waited for; unloading any code needs it for writing.  So code is never
// unloaded while any call runs, and a call that meets an unload fails with
// 113.  The calling thread's CallingPlugIn record names the running
// plug-in for the duration of a call.
//
// Plug-ins are native code without any integrity check (the bundle format
// has none): they are loaded only from the folders the app lists.
//
// The engine's own function sets register under gBuiltinQNPlugID "QNDR"
// and gBuiltinMobilePlugID "ROZA", which count as enabled plug-ins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Platform {
class Bundle;
}

namespace qnv {
class Text;
class Data;
class ExprEnv;
}  // namespace qnv

namespace Velmar {

class DBData;
class DBDataVect;
class DBExpressionEnv;
class DBFileUser;
class DBSession;
class Text;

// The one argument of a plug-in's entry point: 74 bytes, packed, in the
// machine's byte order.
#pragma pack(push, 1)
struct DBPlugInCallBlock {
  int16_t extnVersion;      // 73
  int32_t unused1;          // -1
  uint64_t entryPoint;      // the plug-in's entry point
  uint8_t unused2;          // 0
  uint8_t message;
  int8_t parm1;
  uint8_t parm2;
  uint64_t parm3;
  uint64_t parm4;
  uint64_t instanceID;      // the plug-in's bundle handle
  uint64_t result;          // parameter 5 on entry; the plug-in's answer
  uint64_t unused3;         // 0
  uint64_t startScript;     // address of the start-script callback
  uint64_t currentEnv;      // address of the set-current-environment callback
};
#pragma pack(pop)
static_assert(sizeof(DBPlugInCallBlock) == 74);
static_assert(offsetof(DBPlugInCallBlock, entryPoint) == 6);
static_assert(offsetof(DBPlugInCallBlock, message) == 15);
static_assert(offsetof(DBPlugInCallBlock, parm3) == 18);
static_assert(offsetof(DBPlugInCallBlock, instanceID) == 34);
static_assert(offsetof(DBPlugInCallBlock, result) == 42);
static_assert(offsetof(DBPlugInCallBlock, startScript) == 58);
static_assert(offsetof(DBPlugInCallBlock, currentEnv) == 66);

// The plug-in whose code runs on this thread, with the session and file
// user of the call (all empty outside a call).
class CallingPlugIn : public Thread::Storage {
 public:
  std::unique_ptr<Thread::Storage> CopyToChildThread() const override;
  QuadChar mPlugInID;
  DBSession* mSession = nullptr;
  DBFileUser* mFileUser = nullptr;
  DBPlugInCallBlock mCallBlock{};
};

// A script step a plug-in registered.
struct RegisteredScriptStepMapped {
  unistring mName;
  unistring mDefinition;
  unistring mDescription;
  uint32_t mFlags = 0;
  uint16_t (*mFunction)(int16_t step, const DBExpressionEnv& env, const DBDataVect& arguments,
                        DBData& result) = nullptr;
};

// Registered steps by (plug-in id, step id): ids ordered by their four
// characters as unsigned bytes, first character first, then step ids.
struct RegisteredScriptStepKeyLess {
  bool operator()(const std::pair<QuadChar, int16_t>& a,
                  const std::pair<QuadChar, int16_t>& b) const;
};
using RegisteredScriptStepMap =
    std::map<std::pair<QuadChar, int16_t>, RegisteredScriptStepMapped, RegisteredScriptStepKeyLess>;
// Guarded by gScriptStepMapMutex: written under its writer side, read under
// its reader side.
extern RegisteredScriptStepMap gScriptStepMap;
extern SharingLock gScriptStepMapMutex;

// The built-in callbacks: they do nothing and return 100.
int16_t QNVi_StartScript(const qnv::Text* fileName, const qnv::Text* scriptName,
                         unsigned char control, const qnv::Data* parameter);
int16_t QNVi_SetToCurrentEnv(qnv::ExprEnv* env);

class DBPlugIn {
 public:
  using State = int32_t;
  using Function = uint16_t (*)(int16_t function, const DBExpressionEnv& env,
                                const DBDataVect& arguments, DBData& result);
  using EntryPoint = void (*)(DBPlugInCallBlock* block);
  using StartScriptProc = int16_t (*)(const qnv::Text*, const qnv::Text*, unsigned char,
                                      const qnv::Data*);
  using CurrentEnvProc = int16_t (*)(qnv::ExprEnv*);

  struct sDetails {
    QuadChar mID;
    State mStatus = 0;
    UniversalPath mPath;
    unistring mName;
    unistring mDescription;
  };

  static const unistring kBundleExt;     // ".qnplugin"
  static const unistring kAltBundleExt;  // ".qnplugin.framework"
  static const QuadChar gBuiltinQNPlugID;      // "QNDR"
  static const QuadChar gBuiltinMobilePlugID;  // "ROZA"

  // A record for the path: status 0 when it leads to a ".qnplugin" folder
  // (aliases resolved), else -1.
  explicit DBPlugIn(const UniversalPath& path);
  // Frees texts and paths; callers unload the code first.
  ~DBPlugIn();
  DBPlugIn(const DBPlugIn&) = delete;
  DBPlugIn& operator=(const DBPlugIn&) = delete;

  // ---- The list ----
  static std::vector<DBPlugIn*> sPlugIns;
  static SharingLock sPlugInsSharingLock;
  static std::atomic<bool> sPlugInNeedIdle;
  static std::atomic<bool> sPlugInNeedNotify;

  static bool IsPluginFile(const UniversalPath& path);
  static bool ValidMacExtension(const UniversalPath& path);
  // Loads and lists the plug-in (its status stays as made until
  // SetStatus); null with `error` set when it cannot be.  Options bit 0x1:
  // a listed plug-in of the same id is replaced (and moved to "Saved").
  static DBPlugIn* AddPlugIn(const UniversalPath& path, int32_t options, Error* error);
  // Takes the plug-in off the list (caller holds the list's write lock).
  static bool RemovePlugIn(std::vector<DBPlugIn*>::iterator it, bool backup);
  static bool RemovePlugIn(const UniversalPath& path);
  // Moves what is at `path` into the folder "Saved" beside it.
  static Error BackupOldPlugIn(const UniversalPath& path, UniversalPath& backup);
  // Replaces the plug-in at `path` by `newName` in the same folder; 20405
  // when there is no such copy.  `newName` must be one path element.
  static Error UpdatePlugIn(const UniversalPath& path, const unistring& newName, int32_t options);
  static void ShutdownAll();
  static DBPlugIn* FindPlugIn(QuadChar id);
  static DBPlugIn* FindPlugIn(const UniversalPath& path);
  // 1 for the built-in ids; -1 when no plug-in has the id.
  static int32_t GetPlugInStatus(QuadChar code);
  static bool GetPlugInDetails(QuadChar id, sDetails& details);
  static bool IsEnabled(QuadChar id, bool remove);
  static void IdleAll(unsigned char idleType, uint32_t sessionId);
  static void SendNotifications(unsigned char message, uint32_t sessionId, int32_t fileId);
  static void SendSessionShutdown(uint32_t sessionId) { SendNotifications(8, sessionId, 0); }
  static void SendFileShutdown(uint32_t sessionId, int32_t fileId) {
    SendNotifications(9, sessionId, fileId);
  }
  // name;version;state lines joined by CR, or the JSON listing.
  static unistring GetInstalledPlugins(bool json);
  // "CFBundleVersion" of the bundle folder (a native path text).
  static unistring GetPluginVersion(const unistring& path);

  // ---- One plug-in ----
  Error LoadCode(int32_t options);
  Error Load(int32_t options);
  // False (nothing changed) when the call lock is busy.
  bool Unload();
  Error SetStatus(State state, int32_t options);
  bool IsDuplicate(bool remove);
  void GetDetails(sDetails& details) const;

  QuadChar GetID() const { return mID; }
  State GetStatus() const { return mStatus.load(); }
  const unistring& GetName() const { return mName; }
  const unistring& GetDescription() const { return mDescription; }
  const unistring& GetOptions() const { return mOptions; }
  const UniversalPath& GetPath() const { return mPath; }
  const UniversalPath& GetResolvedPath() const { return mResolvedPath; }
  bool IsCodeLoaded() const { return mBundle != nullptr; }

  // ---- Calls ----
  static void SetCallbacks(StartScriptProc startScript, CurrentEnvProc currentEnv,
                           DBSession* session);
  // Sends one message; 113 when the call lock is busy or the code is not
  // loaded, 4101 when the executable went away or the plug-in threw.
  uint64_t MakeCall(unsigned char message, char p1, unsigned char p2, uint64_t p3, uint64_t p4,
                    uint64_t p5) const;
  DBPlugInCallBlock* GetCallDataStruct(CallingPlugIn& record) const;
  // The plug-in's text `id` (message 7); true when it is not empty.
  bool LoadString(int32_t id, unistring& out) const;
  void DoApplicationPreferences() const;

  static bool PrepareExecutePlugin();
  static void FinishExecutePlugin();
  static bool PrepareUnloadPlugin();
  static void FinishUnloadPlugin();
  // Calls `function` with the thread's calling-plug-in record set; an
  // exception it throws becomes error 4101.
  static uint16_t SafePlugInCall(QuadChar code, Function function, int16_t id,
                                 const DBExpressionEnv& env, const DBDataVect& arguments,
                                 DBData& result);
  static SharingLock& GetPlugInCallLock() { return sPluginCallLock; }

  // ---- Registered functions and script steps ----
  // Hands a calculation function to the formula scanner; its result.
  static Error RegisterFunction(QuadChar id, int16_t functionId, const Text& name,
                                const Text& prototype, const Text& description, int16_t minArgs,
                                int16_t maxArgs, uint32_t flags, Function function);
  static Error UnRegisterFunction(QuadChar id, int16_t functionId);
  // 1210 when the step is registered already (the first one stays).
  static Error RegisterScriptStep(QuadChar id, int16_t stepId, const Text& name,
                                  const Text& definition, const Text& description,
                                  uint32_t flags, Function function);
  // 1208 when there is no such step.
  static Error UnRegisterScriptStep(QuadChar id, int16_t stepId);
  // 4 when there is no such step.
  static Error GetRegisterScriptStep(QuadChar id, int16_t stepId, unistring& name,
                                     unistring& definition, unistring& description,
                                     uint32_t& flags);
  static std::vector<std::pair<QuadChar, int16_t>> GetRegisterredScriptSteps();
  // Runs the step under the call lock; 4 when there is no such step, its
  // plug-in is not enabled or an unload is in progress.
  static Error CallRegisterScriptStep(QuadChar id, int16_t stepId, const DBExpressionEnv& env,
                                      const DBDataVect& arguments, DBData& result);

  // ---- Files for plug-ins ----
  // The open file named `fileName` of the running plug-in's session (the
  // default session outside a call, for application types 0, 1, 2 and 5).
  // 5 without a session or a name, 100 when no such file is open.  A file
  // other than the caller's own is handed out only when its extended
  // privileges let the running plug-in in ("qnplugin", or "qnplugin" and
  // the plug-in's id, naming the found file user's privilege set; a file
  // without such keywords lets every plug-in in); otherwise the file is
  // opened anew for the calling file user, who must authenticate, and
  // without a calling file user the answer is 825.
  static Error GetFileForPlugin(std::shared_ptr<DBFileUser>& out, const Text* fileName);

  static SharingLock sPluginCallLock;
  static StartScriptProc sStartScript;
  static CurrentEnvProc sCurrentEnv;
  static DBSession* sDefaultSession;

 private:
  QuadChar mID;
  std::atomic<State> mStatus{0};
  bool mInit = false;
  bool mIdle = false;
  bool mNotify = false;
  int32_t mKind = 0;
  bool mOption5 = false;
  UniversalPath mPath;
  UniversalPath mResolvedPath;
  unistring mName;
  unistring mDescription;
  unistring mString130;
  unistring mOptions;
  unistring mString132;
  EntryPoint mEntryPoint = nullptr;
  std::unique_ptr<Platform::Bundle> mBundle;
};

}  // namespace Velmar
