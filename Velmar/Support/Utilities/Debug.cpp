#include "Velmar/Support/Utilities/Debug.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"

namespace Velmar {

Debug gDebugger;

namespace {

std::atomic<bool> sStopping{false};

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
  msg->mStream << text << '\n';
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
  sStopping.store(false);
}

Debug::~Debug() { ShutdownDebugThread(); }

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

void Debug::StartReleaseDebug() {
  mOutputMode.store(kSystemLog);
  AddBit(kAlwaysPrint);
  if (HasBit(kForceOutput)) mLogToFile.store(true);
  DumpBitSettings(nullptr, true, false);
  DumpExtraFlags(nullptr, true);
}

void Debug::MessagePrefix(std::ostream& out) const {
  if (sStopping.load()) return;
  if (mStampTime) {
    const int64_t micros = CoreClock::WallClockMicros();
    const time_t secs = static_cast<time_t>(micros / 1000000);
    tm local{};
    localtime_r(&secs, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld%02ld ",
             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec, static_cast<int>((micros / 1000) % 1000),
             offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
    out << buf;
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

void Debug::Out(DebugStreamMsg* msg) {
  std::unique_ptr<DebugStreamMsg> owned(msg);
  if (!owned || sStopping.load()) return;
  Log(owned->mStream, false);
}

void Debug::Out(DebugUniStreamMsg* msg) {
  std::unique_ptr<DebugUniStreamMsg> owned(msg);
  if (!owned || sStopping.load()) return;
  Log(owned->mStream);
}

void Debug::Log(const std::ostringstream& text, bool noConsole) { Log(text.str(), noConsole); }

void Debug::Log(const std::basic_ostringstream<char16_t>& text) {
  Log(static_cast<std::string>(unistring(text.str())), false);
}

void Debug::Log(const std::string& text, bool noConsole) {
  if (sStopping.load() || text.empty()) return;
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

void Debug::ShutdownDebugThread() { sStopping.store(true); }

void Debug::ResetSStopping() { sStopping.store(false); }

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
    msg->mStream << report << '\n';
    gDebugger.Out(msg);
  }
  if (gDebugger.HasBit(Debug::kAssert) && !fromStorage && gDebugger.mAlertCallback) {
    unistring alert(report, Unicode::kEncoding_UTF8);
    gDebugger.mAlertCallback(&alert);
  }
  return report;
}

}  // namespace Velmar
