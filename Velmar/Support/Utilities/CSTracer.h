// Call tracers and timers that write through the debug output.
//
// CSTracer lives on the stack of a traced function: when its debug bit is
// printable it writes "Enter>>>>>" + the function's name on construction,
// "Leave<<<<<" + the name on destruction, and indents every debug line
// written in between by two spaces per active tracer (m_spcIndent, which
// every line writer puts after the message prefix).  The indentation is
// process-wide and unguarded: tracers are meant for one thread at a time.
// At most 49 tracers nest; deeper ones do not indent and write nothing.
//
// MicroTicker accumulates elapsed microseconds of the uptime clock
// (CoreClock, injectable); MyTime writes the time its scope took.
// TraceMutex is a lock that remembers the call stack of a holder that took
// it without contention, for diagnosing a lock that is held too long.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class StackCrawl;
class Thread;

class CSTracer {
 public:
  static constexpr int32_t kMaxDepth = 49;
  // `signature` is the traced function's signature text (as __PRETTY_FUNCTION__
  // gives it); the name runs from after the last space before the last "("
  // up to that "(", or is the whole text when it has no "(".
  CSTracer(unsigned bit, const char* signature, bool printEnter = true, bool noPrefix = false);
  ~CSTracer();
  CSTracer(const CSTracer&) = delete;
  CSTracer& operator=(const CSTracer&) = delete;

  // The enter line's text: the enclosing level's indentation, "Enter>>>>>",
  // the name and "()" unless the signature had no "(".
  unistring EnterFuncStr() const;

  // Two spaces per active tracer, zero-terminated.
  static char m_spcIndent[128];
  // Active tracers; -1 before the first tracer of the process.
  static int32_t nDepth;

 private:
  void WriteLine(const std::string& text) const;

  char mName[256];
  unsigned mBit = 0;
  bool mNoPrefix = false;
  bool mNoParens = false;
  bool mIndented = false;
};

// Accumulates elapsed microseconds; optionally adds them to a shared total.
class MicroTicker {
 public:
  explicit MicroTicker(std::atomic<int32_t>* sink = nullptr);
  void Start();
  // Adds the microseconds since Start to the total (and to the sink, which
  // saturates at 2,147,483,647) and returns the total.
  uint64_t StopAndGetTotal();

  uint64_t mStart = 0;
  uint64_t mTotal = 0;
  std::atomic<int32_t>* mSink = nullptr;
};

// Writes "*** Timer start: <name>: Thread-<id>" and, at the end of its
// scope, "*** Timer end: <name>: <total>(micro-seconds)" (bit 2).
class MyTime {
 public:
  explicit MyTime(const char16_t* name);
  explicit MyTime(const unistring& name);
  ~MyTime();
  MyTime(const MyTime&) = delete;
  MyTime& operator=(const MyTime&) = delete;

 private:
  void Begin();
  unistring mName;
  MicroTicker mTicker;
};

// A mutex that records the call stack of an uncontended holder.
class TraceMutex : public MutexBase {
 public:
  TraceMutex() = default;
  ~TraceMutex() override;
  void Grab(Thread* thread = nullptr) override;
  void Release() override;
  bool TryGrab(Thread* thread = nullptr) override;
  // The recorded holder's stack, or null.  REQUIRES: for inspection only.
  const StackCrawl* GetHolderStack() const { return mHolderStack; }

 private:
  StackCrawl* mHolderStack = nullptr;
  Mutex mLock;
  Mutex mGuard;
};

}  // namespace Velmar
