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
}  // namespace

Debug::Debug() {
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

void Debug::StartReleaseDebug() {
  mOutputMode.store(kSystemLog);
  AddBit(kAlwaysPrint);
  if (HasBit(kForceOutput)) mLogToFile.store(true);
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
