// Velmar::Debug: the engine's diagnostic output.
//
// One process-wide instance, gDebugger, holds 123 numbered debug bits and a
// set of named extra flags.  Most bits name an output category; code tests
// IsPrintable on gDebugger for its category bit before it composes anything,
// writes the line into a DebugStreamMsg (or a DebugUniStreamMsg for UTF-16
// text) and hands it to Debug::Out, which owns it from then on.  Bit 2
// (AlwaysPrint) is the category of reports that should normally be seen; bit
// 3 (Assert) lets an assertion report reach the alert callback.
//
// The usual way to write a line:
//
//   if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
//     auto* msg = new DebugStreamMsg;
//     gDebugger.MessagePrefix(msg->mStream);
//     msg->mStream << std::boolalpha << "text" << '\n';
//     gDebugger.Out(msg);
//   }
//
// In queued mode (the default) Out posts the message to the debug thread,
// which writes lines in the order they were posted; in synchronous mode
// (":flushnow" in the configuration) Out writes on the calling thread.
// Lines go to the console output chosen by the output mode (1 standard
// output, 2 the system log, which is standard error here, 0 nowhere) and,
// when file logging is on, to "DBDebug.log" in the app's Documents folder
// (UTF-8 with a byte-order mark), which is moved aside to "DBDebug-old.log"
// when it passes its size limit.  All output is off (mode 0) until
// StartReleaseDebug or an assertion report switches it on.
//
// StartReleaseDebug reads the switches from the JSON object in
// "OrventConfig.json" (found with UniversalPath::FindSupportOverrideFile);
// other subsystems keep named debug attributes in the same file through
// ReadDebugAttribute and WriteDebugAttribute.
//
// Thread-safety: any thread may test and change bits and flags and write
// lines.  Bits, the output mode, the file switch, the thread and the log
// stream are atomics; the extra-flag set, the log file and the registered
// counter groups each have their own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DebugThread;
class File;
class QNCounterGroup;
class UniversalPath;

// A diagnostic line in 8-bit (UTF-8) text; message code 601.
class DebugStreamMsg : public Msg {
 public:
  static constexpr int kMsgCode = 601;
  DebugStreamMsg() : Msg(kMsgCode) {}
  ~DebugStreamMsg() override = default;
  std::ostringstream mStream;
};

// A diagnostic line in UTF-16 text; message code 602.  The stream takes
// UTF-16 strings and characters (write numbers into a DebugStreamMsg).
class DebugUniStreamMsg : public Msg {
 public:
  static constexpr int kMsgCode = 602;
  DebugUniStreamMsg() : Msg(kMsgCode) {}
  ~DebugUniStreamMsg() override = default;
  std::basic_ostringstream<char16_t> mStream;
};

using FeatureFlags = uint32_t;

// The thread that writes queued lines and runs the counter tick.  It takes
// messages from its queue: 601 and 602 are lines, 701 the tick (posted by
// its own timer every 5 seconds), 100 asks it to quit once the queue is
// empty.  Debug starts and stops it; nobody else should.
class DebugThread : public Thread {
 public:
  static constexpr int kQuitMsgCode = 100;
  static constexpr int kTickMsgCode = 701;
  static constexpr unsigned kTickSeconds = 5;
  const char* GetName() const override { return "Support::DebugThread"; }

 protected:
  void Main() override;
  void Construct() override {}
  void Destroy() override {}
};

// A captured call stack: up to 32 return addresses.
class StackCrawl {
 public:
  static constexpr int32_t kMaxFrames = 32;
  // Captures the caller's stack.
  StackCrawl();
  // Captures again, keeping at most `count` frames.
  void SaveStack(int32_t count);
  // One line per frame: "%-2d %-20s\t%p\t%s + %lu" (index, module, address,
  // symbol, offset) when detailed, else "%s + %lu" (symbol, offset).
  void GetStrackCrawlStrings(std::vector<std::string>& lines, bool detailed) const;
  // When the bit is set, writes each plain line as a debug line "<n> <line>"
  // while the bit is printable.
  void ReleaseOutStackCrawl(unsigned bit) const;
  void DebugOutStackCrawl(unsigned) const {}

  int32_t count = 0;
  void* frames[kMaxFrames] = {};
};

class Debug {
 public:
  static constexpr unsigned kBitCount = 123;
  // The bits this layer consults itself; the others are named by the
  // subsystems that use them.
  enum : FeatureFlags {
    kDoNotPrint = 1,
    kAlwaysPrint = 2,
    kAssert = 3,
    kForceOutput = 4,
    kFiles = 10,
    kTimer = 32,
    kExtendedCrashInfo = 38,
    kCurrentThread = 77,
  };
  enum OutputMode : int32_t { kNoConsole = 0, kStdout = 1, kSystemLog = 2 };

  // The name and group of a named bit.
  struct FeatureFlagNames {
    const char16_t* name;
    const char16_t* group;
  };

  Debug();
  ~Debug();
  Debug(const Debug&) = delete;
  Debug& operator=(const Debug&) = delete;

  // The bit is set and some output is on.
  bool IsPrintable(unsigned bit) const {
    return bit < kBitCount && mBits[bit].load() != 0 &&
           (mOutputMode.load() != kNoConsole || mLogToFile.load());
  }
  bool HasBit(unsigned bit) const { return bit < kBitCount && mBits[bit].load() != 0; }
  void AddBit(unsigned bit) { SetBit(bit, true); }
  void RemoveBit(unsigned bit) { SetBit(bit, false); }
  void ToggleBit(unsigned bit);
  void SetBit(unsigned bit, bool on);
  // Clears bits 0 to 122.
  void RemoveAllBits();

  // The bit of a flag name, matched without regard to case; 0 for none.
  FeatureFlags LookupFlag(const unistring& name) const;
  // Flips the bit named by `text` (a flag name, or a bit number of a named
  // flag) and replaces the text with the flag's name; `isOn` receives the
  // bit's state.  False when the text names no flag.
  bool ToggleFlag(unistring& text, bool& isOn);
  // Reports the named bits: with `collect`, a log line listing the set ones
  // (" | " between names); `out` receives one line per set flag, or with
  // `withState` one "name: true|false" line per flag.
  void DumpBitSettings(unistring* out, bool collect, bool withState);
  // Reports the extra flags: a log line each with `log`; `out` receives one
  // line per flag.
  void DumpExtraFlags(unistring* out, bool log) const;

  int32_t GetOutputMode() const { return mOutputMode.load(); }
  void SetOutputMode(int32_t mode) { mOutputMode.store(mode); }
  bool IsSynchronous() const { return mSynchronous; }
  void SetSynchronous(bool on) { mSynchronous = on; }
  bool IsLoggingToFile() const { return mLogToFile.load(); }
  void SetLogToFile(bool on) { mLogToFile.store(on); }

  // Extra flags: free-form names compared byte by byte.
  void AddExtraFlag(const std::string& name);
  bool RemoveExtraFlag(const std::string& name);
  bool HasExtraFlag(const std::string& name) const;
  // Removes a set flag and returns false, else adds it and returns true.
  bool ToggleExtraFlag(const std::string& name);
  void ClearExtraFlags();

  // Switches the system-log output and bit 2 on, then applies the
  // configuration file: a flag name with the value 1, "1" or true sets its
  // bit; ":stdout", ":console", ":noconsole" choose the console output and
  // ":flushnow", ":flushlater" synchronous or queued mode (value 1, taken in
  // that order); "extraflags" adds a comma-separated list of extra flags.
  // Bit 4 (ForceOutput) switches file logging on.  Nothing is cleared: a
  // missing or unusable file leaves the defaults.
  void StartReleaseDebug();
  // The same with another log file name; the name is kept only when file
  // logging has not started yet.
  void StartReleaseDebug(const unistring& logFileName);

  // The line prefix: the local time "YYYY-MM-DD hh:mm:ss.mmm +hhmm " when
  // time stamps are on, then "[thread name] " when thread names are on and
  // thread support is initialised.  Empty while output is shutting down.
  void MessagePrefix(unistring& out) const;
  void MessagePrefix(std::ostream& out) const;

  // Take ownership of the message and write its line.
  void Out(DebugStreamMsg* msg);
  void Out(DebugUniStreamMsg* msg);

  // Write composed text (no prefix is added).
  void Log(const std::ostringstream& text, bool noConsole = false);
  void Log(const std::basic_ostringstream<char16_t>& text);
  void Log(const std::string& text, bool noConsole = false);

  // True when a debug thread runs, starting one when thread support is
  // initialised and output is not stopping.
  bool StartDebugThreadIfNeeded();
  // Enters the stopping state (lines are dropped from now on), asks the
  // debug thread to quit, waits for it and destroys it.
  void ShutdownDebugThread();
  // Ends the stopping state; a later queued line starts a new thread.
  void ResetSStopping();
  // The running debug thread, or null.
  DebugThread* GetDebugThread() const { return mThread.load(); }

  // Opens (creating or renewing) the log file when file logging is on and
  // it is not open; true when it is open.
  bool OpenLogFileIfNeeded();
  void CloseLogFile();
  // The log file's path: the Documents folder and the log file name.
  UniversalPath GetLogFilePath() const;
  const unistring& GetLogFileName() const { return mLogFileName; }

  // The rotation limit of the log file, in bytes.  SetLogFileMax replaces
  // it and stops it from being fitted to the free space.
  static int64_t GetLogFileMax();
  static void SetLogFileMax(int64_t bytes);
  // The limit fitted to `freeBytes` free on the Documents volume.
  static int64_t LogFileMaxForFreeSpace(int64_t freeBytes);

  // Counter groups that the debug thread clears and prints (see QNCounter.h).
  void RegCounterGroup(QNCounterGroup* group);
  void UnregCounterGroup(QNCounterGroup* group);
  // One pass of the debug thread's periodic work: the "ClearCounter",
  // "PrintCounter" and "ResetCounter" extra flags.
  void CounterTick(int64_t& lastPrintSeconds);

  // Measures the cost of 1,000,000 readings of a clock (id -1: the
  // uptime clock) and writes it with bit 2.
  static void CheckClock(int32_t clockId, const char* name);
  static void CheckClocks();

  // The column names of counter CSV rows.
  static const char* const sCounterColnames[9];

  // Called with the text of an assertion report when bit 3 is set.
  void (*mAlertCallback)(unistring*) = nullptr;

 private:
  void WriteToLogFile(const std::string& text);

  std::atomic<DebugThread*> mThread{nullptr};
  Mutex mLogMutex;
  std::atomic<bool> mLogToFile{false};
  bool mSynchronous = false;
  bool mStampTime = true;
  bool mStampThread = true;
  std::atomic<int32_t> mOutputMode{kNoConsole};
  std::atomic<uint8_t> mBits[kBitCount];
  std::map<unistring, FeatureFlags> mFlagsByName;  // lower-cased names
  std::map<FeatureFlags, FeatureFlagNames> mNamesByFlag;
  std::atomic<std::ofstream*> mLogStream{nullptr};
  unistring mLogFileName;
  mutable Mutex mFlagMutex;
  std::set<std::string> mExtraFlags;
  Mutex mCounterMutex;
  std::unordered_set<QNCounterGroup*> mCounterGroups;
};

extern Debug gDebugger;

// The assertion report "%sASSERT failed at %s:%li (%.180s)" ("HB" when
// fromStorage, else "QN"), at most 255 characters: the expression is cut to
// 180 characters and the file name keeps only its tail when it is long.
// Switches console output on when it is off, writes the report when bit 2 is
// printable, and hands it to the alert callback when bit 3 is set.  Never
// stops the process.  Returns the composed text.
// Two upper-case hexadecimal digits per byte ("0x" first when `prefix`); a
// null pointer or a length below 1 gives "0x0"; more than 20 bytes give the
// first 10, "..", and the last 10.
std::string DumpHex(const void* data, int32_t length, bool prefix);

std::string QNDebugStr(bool fromStorage, const char* file, int32_t line, const char* expression);

// Reads a whole small file: one found by name in the app's support
// locations (20405 when it exists in none), or the given file.
Error ReadFromLocalFile(const std::string& name, std::string& contents);
Error ReadFromLocalFile(File& file, std::string& contents);

// A named attribute of "OrventConfig.json": a string value, an integer (as
// decimal text), true ("1"), false ("0") or null (empty).  False, leaving
// the value alone, when the file is missing, unreadable, not a JSON object,
// has no such member, or the member has another type.
bool ReadDebugAttribute(const std::string& key, unistring& value);
// The same in UTF-8; empty when the attribute cannot be read.
std::string ReadDebugAttribute(const std::string& key);
// Stores the attribute as a JSON string, replacing a file that is not a
// JSON object.  Writes the found file, else the one in Documents.
Error WriteDebugAttribute(const std::string& key, const unistring& value);

// Calls `each` with every non-empty item of a comma-separated list, with
// spaces and tabs around it removed.
void ParseCommaSeparatedAttributes(unistring list,
                                   const std::function<void(const unistring&)>& each);

// For hosts that want assertion reports delivered later on the main queue:
// logs the call stack (bit 2) and calls the alert callback from the main
// dispatch queue when bit 3 is set.
void DebugAlertCallbackOverride(const unistring& text);
void DebugDoDeferredCallback(void* heapText);

}  // namespace Velmar
