// Velmar::QNCounter and its kinds: the engine's diagnostic counters.
//
// A counter counts events (QNCounter), sums samples (QNValue), follows a
// level that goes up and down (QNNetValue), times intervals (QNDuration) or
// counts the allocations of one source site (QNMemCounter).  Counters are
// members of their owners and are collected in a QNCounterGroup, also a
// member of the owner; the owner registers the group with the debug output
// (Debug::RegCounterGroup), whose thread clears and prints registered
// groups when the "ClearCounter", "PrintCounter" and "ResetCounter" extra
// flags ask for it.
//
// Printed values are divided by the counter's scale (1024 shows bytes in
// KiB, 1,000 nanoseconds in microseconds); a zero scale or a zero count
// prints 0.  CSV rows follow the columns of Debug::sCounterColnames.
//
// Thread-safety: every update is a single atomic operation and takes no
// lock, so a total, its count and its extremes may briefly disagree and a
// concurrent update of min or max may be lost.  A duration's start time is
// shared: one duration measures one interval at a time.  QNMemTracer
// serialises everything with its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class QNCounter;

// A named set of counters.  Never deleted through this type (it has no
// virtual destructor): groups are members of their owners.
class QNCounterGroup {
 public:
  explicit QNCounterGroup(const char* name) : mName(name ? name : "") {}
  virtual void Clear();
  // Writes "==== <name> counters ====" and then each counter's line.
  virtual void Print();
  virtual void PrintCSV(std::ostringstream& out, const std::string& time);

  // Durations of the group measure only while this is true.
  bool mEnabled = false;
  std::string mName;
  std::vector<QNCounter*> mCounters;
};

// A plain event counter.
class QNCounter {
 public:
  // A non-empty name with a group appends the counter to the group.
  QNCounter(const char* name, QNCounterGroup* group);
  virtual ~QNCounter() = default;
  QNCounter(const QNCounter&) = delete;
  QNCounter& operator=(const QNCounter&) = delete;

  virtual QNCounter& operator++();
  virtual QNCounter& operator--();
  virtual QNCounter& operator+=(uint64_t n);
  virtual QNCounter& operator-=(uint64_t n);
  virtual QNCounter& operator=(uint64_t n);
  // Sum or difference of the two values; nothing changes.
  virtual uint64_t operator+(QNCounter& other);
  virtual uint64_t operator-(QNCounter& other);
  virtual uint64_t GetVal() const { return mCount.load(); }
  virtual uint64_t GetMaxVal() const { return mCount.load(); }
  virtual uint64_t GetMinVal() const { return 0; }
  virtual void Clear() { mCount.store(0); }
  // One debug line (bit 2), and one CSV row appended to `out`.
  virtual void Print();
  virtual void PrintCSV(std::ostringstream& out, const std::string& time);

  uint64_t GetCount() const { return mCount.load(); }

  int32_t mType = 0;
  int32_t mScale = 1;
  std::atomic<uint64_t> mCount{0};
  std::string mName;
  QNCounterGroup* mGroup = nullptr;

 protected:
  // value / scale, 0 for a zero scale.
  uint64_t Scaled(uint64_t value) const {
    return mScale > 0 ? value / static_cast<uint64_t>(mScale) : 0;
  }
  // The common first CSV columns: time, group, name, type, count.
  void CSVHead(std::ostringstream& out, const std::string& time) const;
};

// Samples: count, total, minimum and maximum.
class QNValue : public QNCounter {
 public:
  QNValue(const char* name, QNCounterGroup* group) : QNCounter(name, group) { mType = 1; }
  using QNCounter::operator=;
  QNCounter& operator++() override;
  // One sample of n.
  QNCounter& operator+=(uint64_t n) override;
  uint64_t operator+(QNCounter& other) override { return mTotal.load() + other.GetVal(); }
  uint64_t operator-(QNCounter& other) override { return mTotal.load() - other.GetVal(); }
  uint64_t GetVal() const override { return mTotal.load(); }
  uint64_t GetMaxVal() const override { return mMax.load(); }
  uint64_t GetMinVal() const override { return mMin.load(); }
  void Clear() override;
  void Print() override;
  void PrintCSV(std::ostringstream& out, const std::string& time) override;

  std::atomic<uint64_t> mTotal{0};
  std::atomic<uint64_t> mMin{0};
  std::atomic<uint64_t> mMax{0};

 protected:
  // No sample since construction or the last Clear.
  std::atomic<bool> mNoSample{true};
};

// A level that goes up and down; never below 0.
class QNNetValue : public QNCounter {
 public:
  QNNetValue(const char* name, QNCounterGroup* group) : QNCounter(name, group) { mType = 1; }
  QNCounter& operator+=(uint64_t n) override;
  QNCounter& operator-=(uint64_t n) override;
  QNCounter& operator=(uint64_t n) override;
  uint64_t GetVal() const override { return mLevel.load(); }
  uint64_t GetMaxVal() const override { return mMax.load(); }
  uint64_t GetMinVal() const override { return mMin.load(); }
  void Clear() override;
  void Print() override;
  void PrintCSV(std::ostringstream& out, const std::string& time) override;

  std::atomic<uint64_t> mLevel{0};
  std::atomic<uint64_t> mMin{0};
  std::atomic<uint64_t> mMax{0};
  std::atomic<uint64_t> mLevelSum{0};
};

// A stopwatch in nanoseconds of the monotonic clock (CoreClock).
class QNDuration : public QNCounter {
 public:
  QNDuration(const char* name, QNCounterGroup* group) : QNCounter(name, group) {
    mType = 3;
    mScale = 1000;
  }
  using QNCounter::operator=;
  // Both do nothing while the group is disabled.
  void Start();
  void Stop();
  uint64_t operator+(QNCounter& other) override { return mTotal.load() + other.GetVal(); }
  uint64_t operator-(QNCounter& other) override { return mTotal.load() - other.GetVal(); }
  uint64_t GetVal() const override { return mTotal.load(); }
  uint64_t GetMaxVal() const override { return mMax.load(); }
  uint64_t GetMinVal() const override { return mMin.load(); }
  // Adds another duration's count and total (each one atomic addition) and
  // widens this minimum and maximum to the other's (each a read, then a
  // store).
  QNDuration& operator+=(const QNDuration& other);
  using QNCounter::operator+=;
  void Clear() override;
  void Print() override;
  void PrintCSV(std::ostringstream& out, const std::string& time) override;

  uint64_t mStart = 0;
  std::atomic<uint64_t> mTotal{0};
  std::atomic<uint64_t> mMin{0};
  std::atomic<uint64_t> mMax{0};

 private:
  bool Measuring() const { return !mGroup || mGroup->mEnabled; }
  std::atomic<bool> mNoSample{true};
};

// The counter of one allocation site: allocations as samples of their size,
// and the deletes seen.  Clear leaves the delete figures alone.
class QNMemCounter : public QNValue {
 public:
  QNMemCounter(const char* name, const char* file, int32_t line, QNCounterGroup* group);
  void Print() override;

  std::atomic<uint64_t> mDelCount{0};
  std::atomic<uint64_t> mDelSize{0};
  int32_t mLine = 0;
  std::string mFile;
};

// One QNMemCounter per allocation site, and the live allocations.
class QNMemTracer {
 public:
  QNMemTracer();
  // Frees the site counters; counters handed out die with the tracer.
  ~QNMemTracer();
  QNMemTracer(const QNMemTracer&) = delete;
  QNMemTracer& operator=(const QNMemTracer&) = delete;
  // The site's counter (created on first use) after counting the
  // allocation; null when the site is recorded without a counter.
  QNMemCounter* CountNew(const char* file, int32_t line, void* address, uint64_t size);
  QNMemCounter* CountNew(QNMemCounter* counter, void* address, uint64_t size);
  // Counts the delete of a counted address; null (nothing changes) for an
  // address not counted.
  QNMemCounter* CountDel(void* address, uint64_t size);
  // Returns and forgets the counter of the address.  REQUIRES: mLock held.
  QNMemCounter* GetCounter(void* address);
  // Prints every site counter.
  void PrintDetail();
  size_t SiteCount();

  Mutex mLock;

 private:
  struct SiteKey {
    std::string file;
    int32_t line;
    bool operator==(const SiteKey& o) const { return line == o.line && file == o.file; }
  };
  struct SiteHash {
    size_t operator()(const SiteKey& k) const {
      return std::hash<std::string>()(k.file) * 31u + static_cast<size_t>(k.line);
    }
  };
  std::unordered_map<SiteKey, QNMemCounter*, SiteHash> mSites;
  std::unordered_map<void*, QNMemCounter*> mLive;
};

extern QNMemTracer gQNMemTracer;

}  // namespace Velmar
