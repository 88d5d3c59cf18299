// Call tracers, tickers, scoped timers and the trace mutex.
#include "Velmar/Support/Utilities/CSTracer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

char CSTracer::m_spcIndent[128] = {};
int32_t CSTracer::nDepth = -1;

CSTracer::CSTracer(unsigned bit, const char* signature, bool printEnter, bool noPrefix)
    : mBit(bit), mNoPrefix(noPrefix) {
  std::memset(mName, 0, sizeof mName);
  if (nDepth < 0) {
    std::memset(m_spcIndent, ' ', sizeof m_spcIndent);
    nDepth = 0;
    m_spcIndent[0] = '\0';
  }
  if (!gDebugger.IsPrintable(bit) || nDepth >= kMaxDepth) return;
  const std::string text = signature ? signature : "";
  const size_t paren = text.rfind('(');
  std::string name;
  if (paren != std::string::npos) {
    const size_t space = paren == 0 ? std::string::npos : text.rfind(' ', paren - 1);
    const size_t begin = space == std::string::npos ? 0 : space + 1;
    name = text.substr(begin, paren - begin);
    mNoParens = false;
  } else {
    name = text;
    mNoParens = true;
  }
  std::memcpy(mName, name.data(), std::min<size_t>(name.size(), 255));
  m_spcIndent[2 * nDepth] = ' ';
  ++nDepth;
  m_spcIndent[2 * nDepth] = '\0';
  mIndented = true;
  if (printEnter) WriteLine(static_cast<std::string>(EnterFuncStr()));
}

CSTracer::~CSTracer() {
  if (!mIndented) return;
  m_spcIndent[2 * (nDepth - 1)] = '\0';
  --nDepth;
  if (gDebugger.IsPrintable(mBit))
    WriteLine(std::string(m_spcIndent) + "Leave<<<<<" + mName + (mNoParens ? "" : "()"));
}

unistring CSTracer::EnterFuncStr() const {
  const size_t enclosing = nDepth > 0 ? static_cast<size_t>(2 * (nDepth - 1)) : 0;
  const std::string text =
      std::string(enclosing, ' ') + "Enter>>>>>" + mName + (mNoParens ? "" : "()");
  return unistring(text, Unicode::kEncoding_UTF8);
}

void CSTracer::WriteLine(const std::string& text) const {
  auto* msg = new DebugStreamMsg;
  if (!mNoPrefix) gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

// ---- MicroTicker and MyTime -----------------------------------------------------

MicroTicker::MicroTicker(std::atomic<int32_t>* sink) : mSink(sink) { Start(); }

void MicroTicker::Start() { mStart = CoreClock::UptimeNanos(); }

uint64_t MicroTicker::StopAndGetTotal() {
  const uint64_t now = CoreClock::UptimeNanos();
  const uint64_t nanos = now - mStart;
  const uint64_t elapsed = nanos / 1000;
  mTotal += elapsed;
  if (mSink) {
    if (nanos < 2147483647000ull)
      mSink->fetch_add(static_cast<int32_t>(elapsed));
    else
      mSink->store(2147483647);
  }
  return mTotal;
}

MyTime::MyTime(const char16_t* name) : mName(name ? unistring(name) : unistring()) { Begin(); }

MyTime::MyTime(const unistring& name) : mName(name) { Begin(); }

void MyTime::Begin() {
  std::basic_ostringstream<char16_t> text;
  const std::string thread = std::to_string(static_cast<unsigned long>(pthread_self()));
  text << u"*** Timer start: " << mName << u": Thread-"
       << unistring(thread, Unicode::kEncoding_UTF8);
  if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
    auto* msg = new DebugUniStreamMsg;
    msg->mStream << unistring(std::string(CSTracer::m_spcIndent), Unicode::kEncoding_UTF8)
                 << text.str() << u'\n';
    gDebugger.Out(msg);
  }
  mTicker.Start();
}

MyTime::~MyTime() {
  const uint64_t total = mTicker.StopAndGetTotal();
  if (!gDebugger.IsPrintable(Debug::kAlwaysPrint)) return;
  auto* msg = new DebugUniStreamMsg;
  msg->mStream << unistring(std::string(CSTracer::m_spcIndent), Unicode::kEncoding_UTF8)
               << u"*** Timer end: " << mName << u": "
               << unistring(std::to_string(total), Unicode::kEncoding_UTF8)
               << u"(micro-seconds)\n";
  gDebugger.Out(msg);
}

// ---- TraceMutex ---------------------------------------------------------------------

TraceMutex::~TraceMutex() { delete mHolderStack; }

void TraceMutex::Grab(Thread* thread) {
  MutexHolder guard(mGuard);
  if (!mHolderStack) mHolderStack = new StackCrawl;
  if (!mLock.TryGrab(thread)) {
    mLock.Grab(thread);
    delete mHolderStack;
    mHolderStack = nullptr;
  }
}

bool TraceMutex::TryGrab(Thread* thread) { return mLock.TryGrab(thread); }

void TraceMutex::Release() {
  if (mGuard.TryGrab()) {
    delete mHolderStack;
    mHolderStack = nullptr;
    mGuard.Release();
  }
  mLock.Release();
}

}  // namespace Velmar
