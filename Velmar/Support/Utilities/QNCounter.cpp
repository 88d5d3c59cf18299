// Counters.  Updates are single atomic operations (no lock); the extremes
// are compare-free stores, so concurrent samples may lose a min or max
// update, which the counters accept in exchange for costing no lock.
#include "Velmar/Support/Utilities/QNCounter.h"

#include <cstring>

#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/CSTracer.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

QNMemTracer gQNMemTracer;

namespace {

// One debug line of bit 2: prefix, trace indentation, text.
void PrintLine(const std::string& text) {
  if (!gDebugger.IsPrintable(Debug::kAlwaysPrint)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << CSTracer::m_spcIndent << std::boolalpha << text << '\n';
  gDebugger.Out(msg);
}

uint64_t Div(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b; }

std::string CounterNum(uint64_t n) { return std::to_string(n); }

}  // namespace

// ---- QNCounterGroup ---------------------------------------------------------------

void QNCounterGroup::Clear() {
  for (QNCounter* c : mCounters) c->Clear();
}

void QNCounterGroup::Print() {
  PrintLine("==== " + mName + " counters ====");
  for (QNCounter* c : mCounters) c->Print();
}

void QNCounterGroup::PrintCSV(std::ostringstream& out, const std::string& time) {
  for (QNCounter* c : mCounters) c->PrintCSV(out, time);
}

// ---- QNCounter ---------------------------------------------------------------------

QNCounter::QNCounter(const char* name, QNCounterGroup* group) : mGroup(group) {
  if (name) mName = name;
  if (group && !mName.empty()) group->mCounters.push_back(this);
}

QNCounter& QNCounter::operator++() {
  mCount.fetch_add(1);
  return *this;
}

QNCounter& QNCounter::operator--() {
  mCount.fetch_sub(1);
  return *this;
}

QNCounter& QNCounter::operator+=(uint64_t n) {
  mCount.fetch_add(n);
  return *this;
}

QNCounter& QNCounter::operator-=(uint64_t n) {
  mCount.fetch_sub(n);
  return *this;
}

QNCounter& QNCounter::operator=(uint64_t n) {
  mCount.store(n);
  return *this;
}

uint64_t QNCounter::operator+(QNCounter& other) { return mCount.load() + other.mCount.load(); }

uint64_t QNCounter::operator-(QNCounter& other) { return mCount.load() - other.mCount.load(); }

void QNCounter::Print() {
  const uint64_t count = mCount.load();
  PrintLine(mName + ": " + CounterNum(count) + " : " + CounterNum(GetVal()) + " : " + CounterNum(GetMinVal()) + " " +
            CounterNum(GetMaxVal()) + " : " + CounterNum(Div(GetVal(), count)));
}

void QNCounter::CSVHead(std::ostringstream& out, const std::string& time) const {
  out << time << ',' << (mGroup ? mGroup->mName : std::string()) << ',' << mName << ','
      << mType << ',' << mCount.load() << ',';
}

void QNCounter::PrintCSV(std::ostringstream& out, const std::string& time) {
  CSVHead(out, time);
  out << GetVal() << ',' << GetMaxVal() << ',' << GetMinVal() << ',' << GetVal() << '\n';
}

// ---- QNValue ----------------------------------------------------------------------------

QNCounter& QNValue::operator++() {
  mCount.fetch_add(1);
  mTotal.fetch_add(1);
  return *this;
}

QNCounter& QNValue::operator+=(uint64_t n) {
  mCount.fetch_add(1);
  mTotal.fetch_add(n);
  if (n > mMax.load()) mMax.store(n);
  if (mNoSample.exchange(false) || n < mMin.load()) mMin.store(n);
  return *this;
}

void QNValue::Clear() {
  mCount.store(0);
  mTotal.store(0);
  mMin.store(0);
  mMax.store(0);
  mNoSample.store(true);
}

void QNValue::Print() {
  const uint64_t count = mCount.load();
  PrintLine(mName + "(" + std::to_string(mScale) + "): " + CounterNum(count) + " : " +
            CounterNum(Scaled(GetVal())) + " : " + CounterNum(Scaled(mMin.load())) + " " +
            CounterNum(Scaled(mMax.load())) + " : " + CounterNum(Scaled(Div(mTotal.load(), count))));
}

void QNValue::PrintCSV(std::ostringstream& out, const std::string& time) {
  CSVHead(out, time);
  out << Scaled(GetVal()) << ',' << Scaled(mMin.load()) << ',' << Scaled(mMax.load()) << ','
      << Scaled(Div(mTotal.load(), mCount.load())) << '\n';
}

// ---- QNNetValue ---------------------------------------------------------------------

QNCounter& QNNetValue::operator+=(uint64_t n) {
  mCount.fetch_add(1);
  const uint64_t level = mLevel.fetch_add(n) + n;
  if (level > mMax.load()) mMax.store(level);
  mLevelSum.fetch_add(level);
  return *this;
}

QNCounter& QNNetValue::operator-=(uint64_t n) {
  mCount.fetch_add(1);
  uint64_t level = mLevel.load();
  uint64_t next;
  do {
    next = level > n ? level - n : 0;
  } while (!mLevel.compare_exchange_weak(level, next));
  if (next < mMin.load()) mMin.store(next);
  mLevelSum.fetch_add(next);
  return *this;
}

QNCounter& QNNetValue::operator=(uint64_t n) {
  mCount.fetch_add(1);
  mLevel.store(n);
  if (n > mMax.load()) mMax.store(n);
  if (n < mMin.load()) mMin.store(n);
  mLevelSum.fetch_add(n);
  return *this;
}

void QNNetValue::Clear() {
  mCount.store(0);
  mLevel.store(0);
  mMin.store(0);
  mMax.store(0);
  mLevelSum.store(0);
}

void QNNetValue::Print() {
  const uint64_t count = mCount.load();
  PrintLine(mName + "(" + std::to_string(mScale) + "): " + CounterNum(count) + " : " +
            CounterNum(Scaled(GetVal())) + " : " + CounterNum(Scaled(mMin.load())) + " " +
            CounterNum(Scaled(mMax.load())) + " : " + CounterNum(Scaled(Div(mLevelSum.load(), count))));
}

void QNNetValue::PrintCSV(std::ostringstream& out, const std::string& time) {
  CSVHead(out, time);
  out << Scaled(GetVal()) << ',' << Scaled(mMin.load()) << ',' << Scaled(mMax.load()) << ",\n";
}

// ---- QNDuration ---------------------------------------------------------------------

void QNDuration::Start() {
  if (Measuring()) mStart = CoreClock::UptimeNanos();
}

void QNDuration::Stop() {
  if (!Measuring()) return;
  mCount.fetch_add(1);
  const uint64_t d = CoreClock::UptimeNanos() - mStart;
  mTotal.fetch_add(d);
  if (d > mMax.load()) mMax.store(d);
  if (mNoSample.exchange(false) || d < mMin.load()) mMin.store(d);
}

QNDuration& QNDuration::operator+=(const QNDuration& other) {
  const uint64_t count = other.mCount.load();
  mCount.fetch_add(count);
  mTotal.fetch_add(other.GetVal());
  if (count == 0) return *this;
  const uint64_t otherMin = other.GetMinVal();
  if (mNoSample.exchange(false) || otherMin < mMin.load()) mMin.store(otherMin);
  const uint64_t otherMax = other.GetMaxVal();
  if (otherMax > mMax.load()) mMax.store(otherMax);
  return *this;
}

void QNDuration::Clear() {
  mCount.store(0);
  mTotal.store(0);
  mMin.store(0);
  mMax.store(0);
  mNoSample.store(true);
}

void QNDuration::Print() {
  const char* unit = mScale == 1000 ? "(us): " : mScale == 1000000 ? "(ms): " : "( ): ";
  const uint64_t count = mCount.load();
  PrintLine(mName + unit + CounterNum(count) + " : " + CounterNum(Scaled(mTotal.load())) + " " +
            CounterNum(Scaled(mMin.load())) + " " + CounterNum(Scaled(mMax.load())) + " : " +
            CounterNum(Scaled(Div(mTotal.load(), count))));
}

void QNDuration::PrintCSV(std::ostringstream& out, const std::string& time) {
  CSVHead(out, time);
  out << Scaled(mTotal.load()) << ',' << Scaled(mMax.load()) << ',' << Scaled(mMin.load()) << ','
      << Scaled(Div(mTotal.load(), mCount.load())) << '\n';
}

// ---- QNMemCounter and QNMemTracer -------------------------------------------------

QNMemCounter::QNMemCounter(const char* name, const char* file, int32_t line,
                           QNCounterGroup* group)
    : QNValue(name, group), mLine(line) {
  mType = 1;
  mScale = 1024;
  if (file) {
    const char* slash = strrchr(file, '/');
    mFile = slash ? slash + 1 : file;
  }
}

void QNMemCounter::Print() {
  PrintLine("New: " + mName + " at: " + mFile + ":" + std::to_string(mLine) +
            " #new: " + CounterNum(mCount.load()) + " szNew: " + CounterNum(mTotal.load()) + " bytes" +
            " #del: " + CounterNum(mDelCount.load()) + " szDel: " + CounterNum(mDelSize.load()));
}

QNMemTracer::QNMemTracer() {
  mSites.max_load_factor(1.0f);
  mLive.max_load_factor(1.0f);
}

QNMemTracer::~QNMemTracer() {
  for (auto& [key, counter] : mSites) delete counter;
}

QNMemCounter* QNMemTracer::CountNew(const char* file, int32_t line, void* address,
                                    uint64_t size) {
  MutexHolder hold(mLock);
  SiteKey key{file ? file : "", line};
  auto it = mSites.find(key);
  QNMemCounter* counter;
  if (it != mSites.end()) {
    counter = it->second;
    if (!counter) return nullptr;
  } else {
    counter = new QNMemCounter("MemCount", key.file.c_str(), line, nullptr);
    mSites.emplace(std::move(key), counter);
  }
  mLive[address] = counter;
  *counter += size;
  return counter;
}

QNMemCounter* QNMemTracer::CountNew(QNMemCounter* counter, void* address, uint64_t size) {
  MutexHolder hold(mLock);
  if (counter) {
    mLive[address] = counter;
    *counter += size;
  }
  return counter;
}

QNMemCounter* QNMemTracer::GetCounter(void* address) {
  auto it = mLive.find(address);
  if (it == mLive.end()) return nullptr;
  QNMemCounter* counter = it->second;
  mLive.erase(it);
  return counter;
}

QNMemCounter* QNMemTracer::CountDel(void* address, uint64_t size) {
  MutexHolder hold(mLock);
  QNMemCounter* counter = GetCounter(address);
  if (counter) {
    counter->mDelCount.fetch_add(1);
    counter->mDelSize.fetch_add(size);
  }
  return counter;
}

void QNMemTracer::PrintDetail() {
  MutexHolder hold(mLock);
  for (auto& [key, counter] : mSites)
    if (counter) counter->Print();
}

size_t QNMemTracer::SiteCount() {
  MutexHolder hold(mLock);
  return mSites.size();
}

}  // namespace Velmar
