#include "Velmar/Support/Utilities/Debug.h"

// The debug output.  Lines are composed by their writers and either written
// at once (synchronous mode) or posted to the one debug thread, which keeps
// them in posting order.  The log file is an std::ofstream installed by
// compare-and-swap; every write to it, the fitting of its size limit and
// its rotation happen under mLogMutex, while console output is written
// outside that lock.  The configuration file is parsed with RapidJSON,
// which stays private to this file.
#include "Velmar/Support/Utilities/Debug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/CSTracer.h"
#include "Velmar/Support/Utilities/QNCounter.h"
#include "platform/Dispatch/Dispatch.h"

namespace Velmar {

namespace {
std::atomic<bool> sStopping{false};
}  // namespace

namespace {
// Bytes written to the current log file as far as counted, and the limit at
// which it is moved aside (fitted once to the free space).  Guarded by
// mLogMutex.
int64_t sLogFileSize = 0;
int64_t sLogFileMax = 52428800;
bool sHaveSetLogFileMax = false;
const char* sOrventConfigFileName = "OrventConfig.json";
}  // namespace

const char* const Debug::sCounterColnames[9] = {"Time",  "Module", "Name", "Type", "Count",
                                                "Total", "Max",    "Min",  "Avg"};

Debug gDebugger;

namespace {

struct FeatureFlagEntry {
  const char16_t* name;
  const char16_t* group;
  FeatureFlags bit;
};

// The named bits, by group.  Bit 0 and bits 84 to 90 have no name.
const FeatureFlagEntry FeatureFlagInitialization[] = {
    {u"AlwaysPrint", u" ", 2},
    {u"Assert", u" ", 3},
    {u"AuthFiles", u"Database", 47},
    {u"Catalog", u"Database", 29},
    {u"DBConverter", u"Database", 52},
    {u"Data", u"Database", 7},
    {u"DataSources", u"Database", 8},
    {u"Dependencies", u"Database", 9},
    {u"Finds", u"Database", 26},
    {u"Files", u"Database", 10},
    {u"NQL", u"Database", 13},
    {u"CalcEngine", u"Database", 71},
    {u"Indexing", u"Database", 19},
    {u"Locales", u"Database", 21},
    {u"Recover", u"Database", 27},
    {u"Summaries", u"Database", 30},
    {u"ValueLists", u"Database", 51},
    {u"Timer", u"Database", 32},
    {u"ZADI", u"Database", 14},
    {u"PersistCache", u"Database", 15},
    {u"Backup", u"Database", 16},
    {u"Browse", u"Surface", 6},
    {u"DrawContext", u"Surface", 11},
    {u"Layout", u"Surface", 20},
    {u"Portals", u"Surface", 55},
    {u"Printing", u"Surface", 12},
    {u"Text", u"Surface", 31},
    {u"IME", u"Surface", 40},
    {u"TabOrder", u"Surface", 54},
    {u"Themes", u"Surface", 53},
    {u"NativeViews", u"Surface", 36},
    {u"WebViewers", u"Surface", 58},
    {u"PDFWriter", u"Surface", 59},
    {u"Accessibility", u"Surface", 60},
    {u"ZADIRemote", u"Network", 18},
    {u"RemoteCalls", u"Network", 43},
    {u"UploadDownload", u"Network", 44},
    {u"Bonjour", u"Network", 42},
    {u"CORBA", u"Network", 41},
    {u"WebServices", u"Network", 57},
    {u"Cloud", u"Network", 45},
    {u"Notifications", u"Network", 24},
    {u"Locks", u"Network", 22},
    {u"CertVerify", u"Network", 76},
    {u"Privileges", u"Network", 25},
    {u"BinaryData", u"Containers", 49},
    {u"DeferredLoading", u"Containers", 35},
    {u"DiskCache", u"Containers", 48},
    {u"Library", u"Containers", 23},
    {u"Thumbnails", u"Containers", 50},
    {u"FileBox", u"Containers", 69},
    {u"Events", u"General", 5},
    {u"ScriptRuntime", u"General", 28},
    {u"ScriptTriggers", u"General", 39},
    {u"ZentorDialogs", u"General", 33},
    {u"XPALMenus", u"General", 34},
    {u"XMLEngine", u"General", 56},
    {u"NotificationsStackCrawls", u"General", 66},
    {u"ThreadedSorting", u"Feature Flags", 91},
    {u"DisableServerSideSorting", u"Feature Flags", 92},
    {u"DisableMemoryKeyCmpIndexing", u"Feature Flags", 93},
    {u"NormalTempFile", u"Feature Flags", 94},
    {u"PurgeTempDB", u"Feature Flags", 95},
    {u"SharingLock4Desk", u"Feature Flags", 96},
    {u"DisableSharingLockOnServer", u"Feature Flags", 97},
    {u"PersistentData", u"Feature Flags", 98},
    {u"DisableServerSideSummary", u"Feature Flags", 99},
    {u"SupportNestedPSOS", u"Feature Flags", 100},
    {u"UnstoredCalcAuditing", u"Feature Flags", 101},
    {u"UsingHttpProtocol", u"Feature Flags", 102},
    {u"DisablePSOSWithCallback", u"Feature Flags", 103},
    {u"RevealFile", u"Feature Flags", 104},
    {u"InternalInProductNotifications", u"Feature Flags", 105},
    {u"UseRESTInsteadOfKVR", u"Feature Flags", 106},
    {u"UseAttachments", u"Feature Flags", 107},
    {u"MigrateToRizoza", u"Feature Flags", 108},
    {u"DoNotPrint", u"", 1},
    {u"ForceOutput", u"", 4},
    {u"Authentication", u"", 17},
    {u"ResetPrivileges", u"", 37},
    {u"ExtendedCrashInfo", u"", 38},
    {u"WPC", u"", 46},
    {u"Server", u"", 61},
    {u"ServerCommands", u"", 62},
    {u"ServerComponents", u"", 63},
    {u"ServerDependencies", u"", 64},
    {u"QNHECLI", u"", 65},
    {u"Anchors", u"", 67},
    {u"BPlusTree", u"", 68},
    {u"Add-ons", u"", 72},
    {u"OData", u"", 73},
    {u"TransactSupport", u"", 74},
    {u"AdminAPI", u"", 75},
    {u"CurrentThread", u"", 77},
    {u"Consolidator", u"", 78},
    {u"DownloadService", u"", 79},
    {u"WIP", u"", 80},
    {u"EditOtherClientLayout", u"", 81},
    {u"RectAsSpacer", u"", 82},
    {u"CLI", u"", 83},
    {u"WAMasterDetail", u"", 109},
    {u"WARelationshipCreation", u"", 110},
    {u"WAButtonBarAction", u"", 111},
    {u"WAConditionalFormat", u"", 112},
    {u"WATopNavigationBar", u"", 113},
    {u"WAL10NReady", u"", 114},
    {u"WATemplateTable", u"", 115},
    {u"WAPhoneNumberField", u"", 116},
    {u"WACurrencyField", u"", 117},
    {u"WAAddon", u"", 118},
    {u"WAReleaseConsole", u"", 119},
    {u"WABottomTabBar", u"", 120},
    {u"WAConsumption", u"", 121},
    {u"WAConcealedEditBox", u"", 122},
};

unistring AsciiLower(const unistring& text) {
  unistring lower(text);
  for (auto& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return lower;
}

// The leading decimal number of the text (after spaces); 0 when none.
uint64_t LeadingNumber(const unistring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    n = n * 10 + (text[i] - u'0');
    if (n > 0xFFFFFFFFull) return n;
  }
  return n;
}

void WriteLine(const std::string& text) {
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << CSTracer::m_spcIndent << std::boolalpha << text << '\n';
  gDebugger.Out(msg);
}

}  // namespace

Debug::Debug() {
  for (const auto& e : FeatureFlagInitialization) {
    mFlagsByName.emplace(AsciiLower(unistring(e.name)), e.bit);
    mNamesByFlag.emplace(e.bit, FeatureFlagNames{e.name, e.group});
  }
  for (auto& b : mBits) b.store(0, std::memory_order_relaxed);
  mBits[kAlwaysPrint] = 1;
  mBits[kAssert] = 1;
  mLogFileName = u"DBDebug.log";
  mCounterGroups.max_load_factor(1.0f);
  sStopping.store(false);
}

Debug::~Debug() {
  ShutdownDebugThread();
  CloseLogFile();
}

void Debug::SetBit(unsigned bit, bool on) {
  if (bit < kBitCount) mBits[bit].store(on ? 1 : 0);
}

void Debug::ToggleBit(unsigned bit) {
  if (bit < kBitCount) mBits[bit].fetch_xor(1);
}

void Debug::RemoveAllBits() {
  for (auto& b : mBits) b.store(0);
}

void Debug::AddExtraFlag(const std::string& name) {
  MutexHolder hold(mFlagMutex);
  mExtraFlags.insert(name);
}

bool Debug::RemoveExtraFlag(const std::string& name) {
  MutexHolder hold(mFlagMutex);
  return mExtraFlags.erase(name) != 0;
}

bool Debug::HasExtraFlag(const std::string& name) const {
  MutexHolder hold(mFlagMutex);
  return mExtraFlags.count(name) != 0;
}

bool Debug::ToggleExtraFlag(const std::string& name) {
  MutexHolder hold(mFlagMutex);
  if (mExtraFlags.erase(name) != 0) return false;
  mExtraFlags.insert(name);
  return true;
}

void Debug::ClearExtraFlags() {
  MutexHolder hold(mFlagMutex);
  mExtraFlags.clear();
}

FeatureFlags Debug::LookupFlag(const unistring& name) const {
  auto it = mFlagsByName.find(AsciiLower(name));
  return it == mFlagsByName.end() ? 0 : it->second;
}

bool Debug::ToggleFlag(unistring& text, bool& isOn) {
  FeatureFlags bit = LookupFlag(text);
  bool named = bit != 0;
  if (!named) {
    const uint64_t number = LeadingNumber(text);
    if (number == 0) return false;
    if (number < kBitCount) bit = static_cast<FeatureFlags>(number);
    named = mNamesByFlag.count(static_cast<FeatureFlags>(number)) != 0;
    if (!named) {
      if (number < kBitCount) isOn = HasBit(bit);  // reported, not changed
      return false;
    }
  }
  ToggleBit(bit);
  text = unistring(mNamesByFlag.at(bit).name);
  isOn = HasBit(bit);
  if (IsPrintable(bit)) {
    auto* msg = new DebugUniStreamMsg;
    unistring prefix;
    MessagePrefix(prefix);
    msg->mStream << prefix << text << u'\n';
    Out(msg);
  }
  return true;
}

void Debug::DumpBitSettings(unistring* out, bool collect, bool withState) {
  std::string gathered;
  unistring text;
  for (const auto& [bit, names] : mNamesByFlag) {
    const bool set = HasBit(bit);
    if (collect && set) {
      if (!gathered.empty()) gathered += " | ";
      gathered += static_cast<std::string>(unistring(names.name));
    }
    if (withState) {
      text += names.name;
      text += set ? u": true\n" : u": false\n";
    } else if (out && set) {
      text += names.name;
      text += u'\n';
    }
  }
  if (collect && IsPrintable(kAlwaysPrint)) {
    WriteLine(gathered.empty()
                  ? std::string("Debug::DumpBitSettings() no feature enabled.")
                  : "Debug::DumpBitSettings() feature(s) enabled: [ " + gathered + " ]");
  }
  if (out) *out = text;
}

void Debug::DumpExtraFlags(unistring* out, bool log) const {
  std::set<std::string> flags;
  {
    MutexHolder hold(mFlagMutex);
    flags = mExtraFlags;
  }
  unistring text;
  for (const auto& flag : flags) {
    if (log && IsPrintable(kAlwaysPrint))
      WriteLine("Debug::DumpExtraFlags(): extra-flag enabled: " + flag);
    if (out) {
      text += unistring(flag, Unicode::kEncoding_UTF8);
      text += u'\n';
    }
  }
  if (out) *out = text;
}

namespace {

// The configuration file, read and parsed once for a run of look-ups.
class DebugConfig {
 public:
  DebugConfig() {
    std::string text;
    if (ReadFromLocalFile(sOrventConfigFileName, text).code != 0 || text.empty()) return;
    mDoc.Parse(text.data(), text.size());
    mUsable = !mDoc.HasParseError() && mDoc.IsObject();
  }
  bool IsUsable() const { return mUsable; }
  const rapidjson::Document& Doc() const { return mDoc; }

  // The attribute as text; false (value untouched) for a missing member or
  // a value that is not a string, a signed 64-bit integer, a boolean or null.
  bool Read(const std::string& key, unistring& value) const {
    if (!mUsable) return false;
    auto it = mDoc.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
    if (it == mDoc.MemberEnd()) return false;
    const rapidjson::Value& v = it->value;
    if (v.IsString()) {
      unistring text;
      if (!text.ConvertFromStdString(std::string(v.GetString(), v.GetStringLength()),
                                     Unicode::kEncoding_UTF8))
        return false;
      value = text;
    } else if (v.IsInt64()) {
      value = unistring(std::to_string(v.GetInt64()), Unicode::kEncoding_UTF8);
    } else if (v.IsBool()) {
      value = v.GetBool() ? u"1" : u"0";
    } else if (v.IsNull()) {
      value.clear();
    } else {
      return false;
    }
    return true;
  }

 private:
  rapidjson::Document mDoc;
  bool mUsable = false;
};

}  // namespace

void Debug::StartReleaseDebug() {
  mOutputMode.store(kSystemLog);
  AddBit(kAlwaysPrint);
  const DebugConfig config;  // one parse serves every key
  unistring value;
  for (const auto& e : FeatureFlagInitialization) {
    if (config.Read(static_cast<std::string>(unistring(e.name)), value) && value == u"1")
      AddBit(e.bit);
  }
  if (config.Read(":stdout", value) && value == u"1") mOutputMode.store(kStdout);
  if (config.Read(":console", value) && value == u"1") mOutputMode.store(kSystemLog);
  if (config.Read(":noconsole", value) && value == u"1") mOutputMode.store(kNoConsole);
  if (config.Read(":flushnow", value) && value == u"1") mSynchronous = true;
  if (config.Read(":flushlater", value) && value == u"1") mSynchronous = false;
  if (config.Read("extraflags", value) && !value.empty()) {
    ParseCommaSeparatedAttributes(value, [this](const unistring& item) {
      AddExtraFlag(static_cast<std::string>(item));
    });
  }
  if (HasBit(kForceOutput)) mLogToFile.store(true);
  DumpBitSettings(nullptr, true, false);
  DumpExtraFlags(nullptr, true);
}

void Debug::StartReleaseDebug(const unistring& logFileName) {
  if (mLogToFile.load()) {
    mOutputMode.store(kSystemLog);
    if (IsPrintable(kAlwaysPrint))
      WriteLine("WARNING! debug log may already be writing, can't change log file name to: " +
                static_cast<std::string>(logFileName));
  } else {
    mLogFileName = logFileName;
  }
  StartReleaseDebug();
}

void Debug::MessagePrefix(std::ostream& out) const {
  if (sStopping.load()) return;
  if (mStampTime) {
    const int64_t micros = CoreClock::WallClockMicros();
    const time_t secs = static_cast<time_t>(micros / 1000000);
    tm local{};
    localtime_r(&secs, &local);
    // The stamp is the DateTime log form of the local time.
    DateTime stamp;
    stamp.SetDate(static_cast<int16_t>(local.tm_year + 1900), static_cast<int16_t>(local.tm_mon + 1),
                  static_cast<int16_t>(local.tm_mday), true);
    stamp.SetTime(local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int32_t>(micros % 1000000), true);
    stamp.utcOffset = static_cast<int16_t>(local.tm_gmtoff / 60);
    for (char16_t c : stamp.AsUnistringLog()) out << static_cast<char>(c);
    out << ' ';
  }
  if (mStampThread && Thread::IsSupportInitialized()) {
    out << '[' << Thread::CurrentThread()->GetName() << "] ";
  }
}

void Debug::MessagePrefix(unistring& out) const {
  std::ostringstream text;
  MessagePrefix(text);
  out = unistring(text.str(), Unicode::kEncoding_UTF8);
}

// Queued mode hands the message to the debug thread.  When thread support
// is not initialised yet there is no thread to take it; the line is then
// written at once rather than lost.
void Debug::Out(DebugStreamMsg* msg) {
  std::unique_ptr<DebugStreamMsg> owned(msg);
  if (!owned || sStopping.load()) return;
  if (!mSynchronous && StartDebugThreadIfNeeded()) {
    if (DebugThread* thread = mThread.load()) {
      thread->GetMsgQ()->PostMsg(owned.release());
      return;
    }
  }
  if (!mSynchronous && Thread::IsSupportInitialized()) return;  // stopping or no thread
  Log(owned->mStream, false);
}

void Debug::Out(DebugUniStreamMsg* msg) {
  std::unique_ptr<DebugUniStreamMsg> owned(msg);
  if (!owned || sStopping.load()) return;
  if (!mSynchronous && StartDebugThreadIfNeeded()) {
    if (DebugThread* thread = mThread.load()) {
      thread->GetMsgQ()->PostMsg(owned.release());
      return;
    }
  }
  if (!mSynchronous && Thread::IsSupportInitialized()) return;
  Log(owned->mStream);
}

void Debug::Log(const std::ostringstream& text, bool noConsole) { Log(text.str(), noConsole); }

void Debug::Log(const std::basic_ostringstream<char16_t>& text) {
  Log(static_cast<std::string>(unistring(text.str())), false);
}

int64_t Debug::LogFileMaxForFreeSpace(int64_t freeBytes) {
  if (freeBytes >= 20971520000LL) return 104857600;
  if (freeBytes < 10485760000LL) return 10485760;
  return 52428800;
}

int64_t Debug::GetLogFileMax() { return sLogFileMax; }

void Debug::SetLogFileMax(int64_t bytes) {
  sLogFileMax = bytes;
  sHaveSetLogFileMax = true;
}

UniversalPath Debug::GetLogFilePath() const {
  return Directory::GetDirectory(Directory::kDocumentsDirectory)->MakeUniversalPath(mLogFileName);
}

// REQUIRES: mLogMutex held.  Writes, then fits the limit (once) and moves
// the file aside when it has reached the limit.
void Debug::WriteToLogFile(const std::string& text) {
  std::ofstream* stream = mLogStream.load();
  if (!stream) return;
  stream->write(text.data(), static_cast<std::streamsize>(text.size()));
  stream->flush();
  if (stream->fail()) {
    CloseLogFile();
    return;
  }
  sLogFileSize += static_cast<int64_t>(text.size());
  if (!sHaveSetLogFileMax) {
    sHaveSetLogFileMax = true;
    int64_t freeBytes = 0;
    if (Directory::GetDirectory(Directory::kDocumentsDirectory)->FreeSpace(freeBytes).code == 0)
      sLogFileMax = LogFileMaxForFreeSpace(freeBytes);
  }
  if (sLogFileSize >= sLogFileMax) {
    CloseLogFile();
    const UniversalPath current = GetLogFilePath();
    UniversalPath old = current;
    old.AppendToName(u"-old");
    old.Delete();  // errors ignored
    File file(current, File::Fork(0));
    if (file.Rename(old.mName).code != 0) File(current, File::Fork(0)).Delete();
    sLogFileSize = 0;
  }
}

void Debug::Log(const std::string& text, bool noConsole) {
  if (sStopping.load() || text.empty()) return;
  if (mLogToFile.load()) {
    bool failed = false;
    {
      MutexHolder hold(mLogMutex);
      if (OpenLogFileIfNeeded()) {
        WriteToLogFile(text);
      } else {
        failed = true;
      }
    }
    if (failed) {
      int32_t off = kNoConsole;
      mOutputMode.compare_exchange_strong(off, kSystemLog);
      mLogToFile.store(false);
      std::basic_ostringstream<char16_t> line;
      line << u"**DebugLog can't create/write file: " << GetLogFilePath().GetCommandLineFormat()
           << u'\n';
      Log(line);
    }
  }
  switch (mOutputMode.load()) {
    case kStdout:
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      break;
    case kSystemLog:
      if (!noConsole) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      }
      break;
    default: break;
  }
}

bool Debug::OpenLogFileIfNeeded() {
  if (!mLogToFile.load() || sStopping.load() || mLogStream.load())
    return mLogStream.load() != nullptr;
  const UniversalPath path = GetLogFilePath();
  const std::string native = path.GetOSCommandLineFormat();
  if (native.empty()) return false;
  bool renew = true;
  {
    std::ifstream existing(native, std::ios::binary);
    char head[4];
    if (existing.read(head, 4) && static_cast<unsigned char>(head[0]) == 0xEF &&
        static_cast<unsigned char>(head[1]) == 0xBB && static_cast<unsigned char>(head[2]) == 0xBF)
      renew = false;
  }
  auto stream = std::make_unique<std::ofstream>();
  std::ofstream* expected = nullptr;
  if (!mLogStream.compare_exchange_strong(expected, stream.get())) return true;
  std::ofstream* installed = stream.release();
  int64_t size = 0;
  sLogFileSize = File::GetFileSize(path, size).code == 0 ? size : 0;
  if (renew) {
    File created(path, File::Fork(0));
    const bool ok = created.PlatformCreate(nullptr, false).code == 0;
    installed->open(native, std::ios::binary | (ok ? std::ios::app : std::ios::trunc | std::ios::out));
  } else {
    installed->open(native, std::ios::binary | std::ios::app);
  }
  if (renew && installed->is_open()) {
    installed->write("\xEF\xBB\xBF", 3);
    installed->flush();
    sLogFileSize = 3;
  }
  if (!installed->is_open() || installed->fail()) CloseLogFile();
  return mLogStream.load() != nullptr;
}

void Debug::CloseLogFile() {
  if (std::ofstream* stream = mLogStream.exchange(nullptr)) {
    stream->close();
    delete stream;
  }
}

bool Debug::StartDebugThreadIfNeeded() {
  if (mThread.load()) return true;
  if (!Thread::IsSupportInitialized() || sStopping.load()) return mThread.load() != nullptr;
  auto* thread = new DebugThread;
  DebugThread* expected = nullptr;
  if (mThread.compare_exchange_strong(expected, thread)) {
    if (thread->Start(false).code != 0) {
      // Never ran: take it back out unless someone is already stopping it.
      DebugThread* mine = thread;
      if (mThread.compare_exchange_strong(mine, nullptr)) delete thread;
    }
  } else {
    delete thread;
  }
  return mThread.load() != nullptr;
}

void Debug::ShutdownDebugThread() {
  sStopping.store(true);
  if (DebugThread* thread = mThread.exchange(nullptr)) {
    thread->GetMsgQ()->PostNewMsg(DebugThread::kQuitMsgCode);
    thread->Wait();
    delete thread;
  }
}

void Debug::ResetSStopping() { sStopping.store(false); }

void Debug::RegCounterGroup(QNCounterGroup* group) {
  MutexHolder hold(mCounterMutex);
  mCounterGroups.insert(group);
}

void Debug::UnregCounterGroup(QNCounterGroup* group) {
  MutexHolder hold(mCounterMutex);
  mCounterGroups.erase(group);
}

void Debug::CounterTick(int64_t& lastPrintSeconds) {
  if (RemoveExtraFlag("ClearCounter")) {
    MutexHolder hold(mCounterMutex);
    for (QNCounterGroup* group : mCounterGroups) group->Clear();
  }
  const int64_t now = CoreClock::WallClockSeconds();
  if (HasExtraFlag("PrintCounter") && now - lastPrintSeconds >= 5) {
    const size_t sites = gQNMemTracer.SiteCount();
    if (sites > 0) {
      if (IsPrintable(kAlwaysPrint))
        WriteLine("Printing memory counters total: " + std::to_string(sites));
      gQNMemTracer.PrintDetail();
    }
    MutexHolder hold(mCounterMutex);
    for (QNCounterGroup* group : mCounterGroups) group->Print();
    if (HasExtraFlag("ResetCounter"))
      for (QNCounterGroup* group : mCounterGroups) group->Clear();
    lastPrintSeconds = now;
  }
}

void DebugThread::Main() {
  Timer timer(kTickSeconds, kTickMsgCode, mMsgQ, nullptr);
  int64_t lastPrint = CoreClock::WallClockSeconds();
  bool quitting = false;
  for (;;) {
    if (quitting && !mMsgQ->PeekMsg()) break;
    std::unique_ptr<Msg> msg(mMsgQ->GetMsg());
    if (!msg) continue;
    switch (msg->GetMsgCode()) {
      case kQuitMsgCode: quitting = true; break;
      case DebugStreamMsg::kMsgCode:
        gDebugger.Log(static_cast<DebugStreamMsg*>(msg.get())->mStream, false);
        break;
      case DebugUniStreamMsg::kMsgCode:
        gDebugger.Log(static_cast<DebugUniStreamMsg*>(msg.get())->mStream);
        break;
      case kTickMsgCode: gDebugger.CounterTick(lastPrint); break;
      default: break;
    }
    msg.reset();
    // Re-arm for 5 seconds from now; the timer counts whole seconds, so a
    // burst of lines within one second re-arms it once.
    if (!quitting &&
        (!timer.IsArmed() || timer.GetTriggerTime() != CoreClock::WallClockSeconds() + kTickSeconds))
      timer.SetTilTriggerTime(kTickSeconds, nullptr);
  }
}

// ---- Clock costs ----------------------------------------------------------------------

void Debug::CheckClock(int32_t clockId, const char* name) {
  const std::string label = name ? name : "";
  constexpr int kCalls = 1000000;
  timespec start{};
  timespec now{};
  if (clockId == -1) {
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < kCalls; ++i) (void)CoreClock::UptimeNanos();
  } else {
    timespec resolution{};
    clock_getres(static_cast<clockid_t>(clockId), &resolution);
    if (gDebugger.IsPrintable(kAlwaysPrint))
      WriteLine(label + " resolution: " + std::to_string(resolution.tv_sec) + "." +
                std::to_string(resolution.tv_nsec));
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < kCalls; ++i) clock_gettime(static_cast<clockid_t>(clockId), &now);
  }
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t elapsed =
      (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
  if (gDebugger.IsPrintable(kAlwaysPrint))
    WriteLine(label + ": " + std::to_string(elapsed / 1000) + " usecs/1M calls.");
}

void Debug::CheckClocks() {
  CheckClock(-1, "MAC_ABSTIME");
  CheckClock(CLOCK_MONOTONIC, "CLOCK_MONOTONIC");
  CheckClock(CLOCK_MONOTONIC_RAW, "CLOCK_MONOTONIC_RAW");
  // Linux has no CLOCK_UPTIME_RAW; its boot-time clock is the nearest.
  CheckClock(CLOCK_BOOTTIME, "CLOCK_UPTIME_RAW");
}

// ---- Stack crawls ------------------------------------------------------------

StackCrawl::StackCrawl() { SaveStack(kMaxFrames); }

void StackCrawl::SaveStack(int32_t wanted) {
  wanted = std::clamp<int32_t>(wanted, 0, kMaxFrames);
  count = wanted > 0 ? backtrace(frames, wanted) : 0;
}

void StackCrawl::GetStrackCrawlStrings(std::vector<std::string>& lines, bool detailed) const {
  for (int32_t i = 0; i < count; ++i) {
    Dl_info info{};
    std::string module = "???";
    std::string name = "0x0";
    unsigned long offset = reinterpret_cast<uintptr_t>(frames[i]);
    if (dladdr(frames[i], &info) != 0) {
      if (info.dli_fname) {
        const char* slash = strrchr(info.dli_fname, '/');
        module = slash ? slash + 1 : info.dli_fname;
      }
      if (info.dli_sname) {
        int status = -1;
        char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        name = status == 0 && readable ? readable : info.dli_sname;
        std::free(readable);
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
      } else if (info.dli_fbase) {
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      }
    }
    char line[1024];
    if (detailed)
      snprintf(line, sizeof line, "%-2d %-20s\t%p\t%s + %lu", i, module.c_str(), frames[i],
               name.c_str(), offset);
    else
      snprintf(line, sizeof line, "%s + %lu", name.c_str(), offset);
    lines.emplace_back(line);
  }
}

void StackCrawl::ReleaseOutStackCrawl(unsigned bit) const {
  if (!gDebugger.HasBit(bit)) return;
  std::vector<std::string> lines;
  GetStrackCrawlStrings(lines, false);
  int n = 0;
  for (const auto& line : lines) {
    if (!gDebugger.IsPrintable(bit)) break;
    WriteLine(std::to_string(n++) + " " + line);
  }
}

// ---- Local files and debug attributes ------------------------------------------

Error ReadFromLocalFile(const std::string& name, std::string& contents) {
  const UniversalPath path = UniversalPath::FindSupportOverrideFile(name);
  if (path.mName.empty() && path.mDirectory.empty()) return Error(20405);
  File file(path, File::Fork(0));
  return ReadFromLocalFile(file, contents);
}

Error ReadFromLocalFile(File& file, std::string& contents) {
  int64_t size = 0;
  Error err = file.PlatformGetEOF(&size);
  if (err.code != 0) return err;
  err = file.Open(File::Permission(4), 0);
  if (err.code != 0) return err;
  std::string buffer(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  uint64_t count = 0;
  if (!buffer.empty()) err = file.Read(buffer.data(), buffer.size(), 0, count);
  buffer.resize(std::min<uint64_t>(count, buffer.size()));
  contents = buffer;
  file.Close();  // its error is ignored
  return err;
}

bool ReadDebugAttribute(const std::string& key, unistring& value) {
  return DebugConfig().Read(key, value);
}

std::string ReadDebugAttribute(const std::string& key) {
  unistring value;
  return ReadDebugAttribute(key, value) ? static_cast<std::string>(value) : std::string();
}

Error WriteDebugAttribute(const std::string& key, const unistring& value) {
  UniversalPath target = UniversalPath::FindSupportOverrideFile(sOrventConfigFileName);
  rapidjson::Document doc;
  bool haveObject = false;
  if (!target.mName.empty()) {
    std::string text;
    File existing(target, File::Fork(0));
    if (ReadFromLocalFile(existing, text).code == 0) {
      doc.Parse(text.data(), text.size());
      haveObject = !doc.HasParseError() && doc.IsObject();
    }
  } else {
    target = Directory::GetDirectory(Directory::kDocumentsDirectory)
                 ->MakeUniversalPath(unistring(sOrventConfigFileName, Unicode::kEncoding_UTF8));
  }
  if (!haveObject) doc.SetObject();
  auto& alloc = doc.GetAllocator();
  doc.RemoveMember(key.c_str());
  const std::string utf8 = static_cast<std::string>(value);
  doc.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc),
                rapidjson::Value(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()), alloc),
                alloc);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);

  File file(target, File::Fork(0));
  file.Delete();  // errors ignored
  Error err = file.PlatformCreate(nullptr, false);
  if (err.code != 0) return err;
  err = file.Open(File::Permission(5), 0);
  if (err.code != 0) return err;
  uint64_t count = 0;
  err = file.Write(out.GetString(), out.GetSize(), 0, count);
  file.Close();
  return err;
}

void ParseCommaSeparatedAttributes(unistring list,
                                   const std::function<void(const unistring&)>& each) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  for (;;) {
    size_t start = 0;
    while (start < list.size() && blank(list[start])) ++start;
    list.erase(0, start);
    const size_t comma = list.find(u',');
    unistring item = comma == unistring::npos ? list : unistring(list.substr(0, comma));
    size_t end = item.size();
    while (end > 0 && blank(item[end - 1])) --end;
    item.resize(end);
    if (!item.empty()) each(item);
    if (comma == unistring::npos) break;
    list.erase(0, comma + 1);
  }
}

void DebugDoDeferredCallback(void* heapText) {
  std::unique_ptr<unistring> text(static_cast<unistring*>(heapText));
  if (gDebugger.HasBit(Debug::kAssert) && gDebugger.mAlertCallback && text)
    gDebugger.mAlertCallback(text.get());
}

void DebugAlertCallbackOverride(const unistring& text) {
  if (gDebugger.HasBit(Debug::kAlwaysPrint)) StackCrawl().ReleaseOutStackCrawl(Debug::kAlwaysPrint);
  auto* copy = new unistring(text);
  Platform::DispatchQueue::Main()->Async([copy] { DebugDoDeferredCallback(copy); });
}

std::string DumpHex(const void* data, int32_t length, bool prefix) {
  if (!data || length < 1) return "0x0";
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > 20) return DumpHex(bytes, 10, true) + ".." + DumpHex(bytes + length - 10, 10, false);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = prefix ? "0x" : "";
  for (int32_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string QNDebugStr(bool fromStorage, const char* file, int32_t line, const char* expression) {
  if (gDebugger.GetOutputMode() == Debug::kNoConsole) gDebugger.SetOutputMode(Debug::kSystemLog);
  if (!file) file = "";
  if (!expression) expression = "";
  // Shorten the file name from the left so that the report, with the
  // expression cut to 180 characters, fits in 255 characters.
  constexpr size_t kFormatLength = 34;
  const size_t exprLength = std::min<size_t>(strlen(expression), 180);
  const size_t keep = 251 - exprLength - kFormatLength;
  const size_t fileLength = strlen(file);
  if (fileLength >= keep) file += fileLength - keep;
  char text[256];
  snprintf(text, sizeof text, "%sASSERT failed at %s:%li (%.180s)", fromStorage ? "HB" : "QN",
           file, static_cast<long>(line), expression);
  std::string report(text);
  if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << CSTracer::m_spcIndent << report << '\n';
    gDebugger.Out(msg);
  }
  if (gDebugger.IsSynchronous()) {
    if (DebugThread* thread = gDebugger.GetDebugThread())
      while (thread->GetMsgQ()->PeekMsg()) Thread::Sleep(0);
  }
  if (gDebugger.HasBit(Debug::kAssert) && !fromStorage && gDebugger.mAlertCallback) {
    unistring alert(report, Unicode::kEncoding_UTF8);
    gDebugger.mAlertCallback(&alert);
    if (gDebugger.HasBit(Debug::kExtendedCrashInfo))
      StackCrawl().ReleaseOutStackCrawl(Debug::kExtendedCrashInfo);
  }
  return report;
}

}  // namespace Velmar
