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
// Output is written at once on the calling thread: output mode 1 goes to
// standard output, mode 2 (the system log) to standard error, mode 0
// nowhere.  All output is off (mode 0) until StartReleaseDebug or an
// assertion report switches it on.
//
// Thread-safety: any thread may test and change bits and flags and write
// lines.  Bits and the output mode are atomics; the extra-flag set is
// guarded by its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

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

  // Extra flags: free-form names compared byte by byte.
  void AddExtraFlag(const std::string& name);
  bool RemoveExtraFlag(const std::string& name);
  bool HasExtraFlag(const std::string& name) const;
  // Removes a set flag and returns false, else adds it and returns true.
  bool ToggleExtraFlag(const std::string& name);
  void ClearExtraFlags();

  // Switches the system-log output and bit 2 on; bit 4 (ForceOutput)
  // switches file logging on.
  void StartReleaseDebug();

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

  // Ends and restarts the stopping state (while stopping, lines are dropped).
  void ShutdownDebugThread();
  void ResetSStopping();

  // Called with the text of an assertion report when bit 3 is set.
  void (*mAlertCallback)(unistring*) = nullptr;

 private:
  std::atomic<bool> mLogToFile{false};
  bool mSynchronous = true;
  bool mStampTime = true;
  bool mStampThread = true;
  std::atomic<int32_t> mOutputMode{kNoConsole};
  std::atomic<uint8_t> mBits[kBitCount];
  std::map<unistring, FeatureFlags> mFlagsByName;  // lower-cased names
  std::map<FeatureFlags, FeatureFlagNames> mNamesByFlag;
  mutable Mutex mFlagMutex;
  std::set<std::string> mExtraFlags;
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

}  // namespace Velmar
