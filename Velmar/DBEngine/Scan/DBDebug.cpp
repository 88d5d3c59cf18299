// Debug printers and the keyed-storage benchmark.
#include "Velmar/DBEngine/Scan/DBDebug.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

int64_t gPRandomSeed = 1;

int64_t PRandom() {
  const int64_t s = gPRandomSeed;
  int64_t v = s + 1021;
  if (v % 3 == 2) {
    v = s + 1044;
  } else if (v % 3 == 1) {
    v = v / 2;
  }
  gPRandomSeed = v;
  return v;
}

// ---------------------------------------------------------------------------
// Printers

std::ostream& operator<<(std::ostream& out, const DBFieldSpec& spec) {
  return out << spec.GetTableKey() << ":" << spec.GetFieldKey() << "/" << spec.GetRepetition();
}

std::ostream& operator<<(std::ostream& out, const std::vector<DBFieldSpec>& specs) {
  for (const DBFieldSpec& spec : specs) out << spec << ", ";
  return out;
}

std::ostream& operator<<(std::ostream& out, const DBSortSpec::Entry& entry) {
  return out << entry.GetFieldSpec() << "|" << (entry.IsDescending() ? "desc" : "asc");
}

std::ostream& operator<<(std::ostream& out, const DBSortSpec& spec) {
  out << "{";
  for (const DBSortSpec::Entry& entry : spec.GetEntries()) out << entry << ", ";
  return out << "}";
}

void outputRids(std::ostream& out, uint64_t first, uint32_t more, bool& firstRun) {
  if (!firstRun) out << ",";
  firstRun = false;
  out << first;
  if (more == 1) out << "," << first + 1;
  else if (more >= 2) out << ".." << first + more;
}

std::ostream& operator<<(std::ostream& out, const DBRidList& list) {
  out << "{";
  DBRidListIter it(&list);
  HBSerialKey<9> key;
  bool firstRun = true;
  bool inRun = false;
  uint64_t start = 0, last = 0;
  while (it.NextRid(key)) {
    const uint64_t id = key.GetSerialKeyValue();
    if (inRun && id == last + 1) {
      last = id;
      continue;
    }
    if (inRun) outputRids(out, start, uint32_t(last - start), firstRun);
    start = last = id;
    inRun = true;
  }
  if (inRun) outputRids(out, start, uint32_t(last - start), firstRun);
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const DBFileUser& user) {
  out << "{";
  if (const DBFile* file = user.GetDBFile()) out << file->GetPath();
  else out << UniversalPath();
  out << ", sessionId = ";
  if (!user.GetSession()) return out << "<null session>}";
  return out << user.GetSessionID() << "}";
}

std::ostream& operator<<(std::ostream& out, const HBPosition& position) {
  const ZADISlot* slot = position.GetSlot();
  if (!slot) return out << HBKey<255>() << "/" << HBKey<255>();
  return out << slot->mAnchorKey << "/" << slot->mCurrentKey;
}

std::string ToHex(const Text& text) {
  const std::u16string units = text.GetBuffer().Chars();
  std::string out;
  char buf[8];
  for (size_t i = 0; i < units.size(); ++i) {
    std::snprintf(buf, sizeof buf, "0x%04x", unsigned(units[i]));
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Benchmark

namespace {

constexpr uint8_t kDBDebugAnchor1 = 241;
constexpr uint8_t kDBDebugAnchor2 = 242;

uint64_t DBDebugNowNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void DBDebugLine(const std::string& text) {
  if (!gDebugger.IsPrintable(2)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

HBInt16Key DBDebugRandomKey(int64_t range) {
  return HBInt16Key(uint16_t(std::llabs(PRandom() % range)));
}

struct DBDebugTimer {
  uint64_t start = DBDebugNowNanos();
  int64_t Millis() const { return int64_t(DBDebugNowNanos() / 1000000 - start / 1000000); }
};

}  // namespace

Error Benchmark_ZADI(const DBFileUser* user, uint32_t scale) {
  if (scale == 0) scale = 1;
  HBPosition root;
  HBFile* file = user ? static_cast<HBFile*>(user->GetDBFile()) : nullptr;
  if (!file && HBEngine::sEngine) file = HBEngine::sEngine->GetGlobalTempFile();
  if (!file) return Error(100);
  file->GetRootPosition(root);
  // Never touch keys the benchmark did not write.
  for (uint8_t anchor : {kDBDebugAnchor1, kDBDebugAnchor2}) {
    HBKey<255> probe;
    probe.Append(&anchor, 1);
    if (root.Get(probe) != HBPosition::kNoEntry) return Error(12);
  }

  DBData value;
  value.SetAsText(unistring(u"This is a text test."), Locale(Locale::kType_System), kDBDataType_Text);
  const uint32_t n = 250000 / scale, big = 2500 / scale, lookups = 25000 / scale;
  HBKey<255> anchor1, anchor2;
  int64_t times[3][26] = {};
  for (int r = 0; r < 3; ++r) {
    DBDebugLine("##### Key Depth: " + std::to_string(2 * r + 1) + "  (all results in milliseconds)");
    for (int k = 0; k < 2; ++k) {
      anchor1.Append(&kDBDebugAnchor1, 1);
      anchor2.Append(&kDBDebugAnchor2, 1);
    }
    HBPosition p1, p2;
    p1.PutAnchor(root, anchor1);
    p2.PutAnchor(root, anchor2);
    gPRandomSeed = 1;
    int64_t* t = times[r];
    HBKey<255> seq;
    auto restartSequence = [&seq] { seq = KBegin; };
    auto nextSequence = [&seq] { seq.IncrementSerialKey(1); };
    auto report = [&](char letter, const std::string& text, int64_t ms) {
      t[letter - 'a'] = ms;
      DBDebugLine(std::string(1, letter) + text + std::to_string(ms));
    };
    const std::string N = std::to_string(n);
    uint32_t longest = 0;

    restartSequence();
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) { p1.Put(seq, nullptr, 0); nextSequence(); }
      report('a', ") Put -- " + N + " sequential puts (null data) = ", tm.Millis()); }
    { DBDebugTimer tm; HBKey<255> k; while (p1.GetNext(k) != HBPosition::kNoEntry) {}
      report('b', ") GetNext -- traverse " + N + " empty terminal nodes = ", tm.Millis()); }
    { DBDebugTimer tm; HBKey<255> k; p1.GetEnd(); while (p1.GetPrev(k) != HBPosition::kNoEntry) {}
      report('c', ") GetPrev -- traverse " + N + " empty terminal nodes = ", tm.Millis()); }
    { DBDebugTimer tm; HBKey<255> k; while (p1.GetNext(k) != HBPosition::kNoEntry) p2.Put(k, nullptr, 0);
      report('d', ") GetNext/Put -- copy " + N + " empty terminal nodes = ", tm.Millis()); }
    p1.PutAnchor(root, anchor1);
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Put(DBDebugRandomKey(25000), nullptr, 0);
      report('e', ") Put -- " + N + " wide random integer (0-25000) keys (null data) = ", tm.Millis()); }
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Delete(DBDebugRandomKey(25000));
      report('f', ") PutDelete -- " + N + " wide random deletes (0-25000, null data) = ", tm.Millis()); }
    p1.PutAnchor(root, anchor1);
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Put(DBDebugRandomKey(1000), nullptr, 0);
      report('g', ") Put -- " + N + " narrow random (0-1000) integer keys = ", tm.Millis()); }
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Get(DBDebugRandomKey(1000));
      report('h', ") Get -- " + N + " narrow random gets (0-1000, null data) = ", tm.Millis()); }
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Delete(DBDebugRandomKey(1000));
      report('i', ") Delete -- " + N + " narrow random deletes (0-1000, null data) = ", tm.Millis()); }
    p1.PutAnchor(root, anchor1);
    restartSequence();
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) { p1.Put(seq, "0", 1); nextSequence(); }
      report('j', ") Put -- " + N + " sequential puts (1 byte) = ", tm.Millis()); }
    p1.PutAnchor(root, anchor1);
    restartSequence();
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) { p1.Put(seq, "0123456789", 10); nextSequence(); }
      report('k', ") Put -- " + N + " sequential puts (10 bytes) = ", tm.Millis()); }
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) p1.Put(DBDebugRandomKey(1000), nullptr, 0);
      report('l', ") Put -- " + N + " narrow random keys (0-1000) on top of existing keys = ", tm.Millis()); }
    restartSequence();
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < n; ++i) { p1.Put(seq, "01234567890123456789", 20); nextSequence(); }
      report('m', ") Put -- " + N + " sequential puts (20 bytes intermingle with existing) = ", tm.Millis()); }
    restartSequence();
    { DBDebugTimer tm; for (uint32_t i = 0; i < n; ++i) { p1.Put(seq, "0123456789", 10); nextSequence(); }
      report('n', ") Put -- " + N + " sequential puts (10 bytes overwriting existing) = ", tm.Millis()); }
    { DBDebugTimer tm; HBKey<255> k; while (p1.GetNext(k) != HBPosition::kNoEntry) {}
      report('o', ") GetNext -- traverse " + N + " terminal nodes = ", tm.Millis()); }
    // Keep the first 100 keys under the first anchor.
    {
      HBKey<255> k;
      uint32_t kept = 0;
      std::vector<HBKey<255>> doomed;
      while (p1.GetNext(k) != HBPosition::kNoEntry) {
        if (++kept > 100) doomed.push_back(k);
      }
      for (const auto& d : doomed) p1.Delete(d);
    }
    p2.PutAnchor(root, anchor2);
    restartSequence();
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < big; ++i) { p2.CopyFrom(root, anchor1, seq, true); nextSequence(); }
      report('p', ") CopyNode -- copy " + std::to_string(big) + " small nodes (100 elements each, one level) = ", tm.Millis()); }
    { DBDebugTimer tm; p1.CopyFrom(root, anchor2, DBDebugRandomKey(2500), true);
      report('q', ") CopyNode -- copy large node (" + N + " elements, two levels) = ", tm.Millis()); }
    { DBDebugTimer tm; HBKey<255> k; uint32_t count = 0; std::vector<HBKey<255>> all;
      while (p2.GetNext(k) != HBPosition::kNoEntry) all.push_back(k);
      for (const auto& d : all) count += p2.Delete(d) ? 1 : 0;
      report('r', ") Delete -- delete " + std::to_string(count) + " small nodes sequentially (100 elements each) = ", tm.Millis()); }
    p1.PutAnchor(root, anchor1);
    auto bigText = [&longest](char16_t c) {
      const uint32_t length = 500 + uint32_t(std::llabs(PRandom() % 10000));
      longest = std::max(longest, length);
      return unistring(length, c);
    };
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < big; ++i) { const HBInt16Key key = DBDebugRandomKey(2500); p1.Put(key, bigText(0x30F5)); }
      report('s', ") BigPut -- " + std::to_string(big) + " wide random (0-2500) puts (500-" + std::to_string(longest) + " bytes) = ", tm.Millis()); }
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < big; ++i) { const HBInt16Key key = DBDebugRandomKey(200); p1.Put(key, bigText(0x5143)); }
      report('t', ") BigPut -- " + std::to_string(big) + " narrow random (0-200) puts (500-" + std::to_string(longest) + " bytes) over existing = ", tm.Millis()); }
    { DBDebugTimer tm; uint32_t got = 0;
      for (uint32_t i = 0; i < big; ++i) { unistring text; p1.Get(DBDebugRandomKey(200), text); got = std::max<uint32_t>(got, uint32_t(text.size())); }
      report('u', ") BigGet -- " + std::to_string(big) + " narrow random (0-200) gets (500-" + std::to_string(got) + " bytes) = ", tm.Millis()); }
    { DBDebugTimer tm; HBPosition probe;
      for (uint32_t i = 0; i < lookups; ++i) probe.GetAnchor(p1, DBDebugRandomKey(200));
      report('v', ") GetAnchor -- " + std::to_string(lookups) + " narrow random (0-200) = ", tm.Millis()); }
    { DBDebugTimer tm; HBPosition probe;
      for (uint32_t i = 0; i < lookups; ++i) probe.GetAnchor(p1, DBDebugRandomKey(25000));
      report('w', ") GetAnchor -- " + std::to_string(lookups) + " wide random (0-25000) = ", tm.Millis()); }
    { DBDebugTimer tm; HBPosition probe;
      for (uint32_t i = 0; i < lookups; ++i) {
        HBKey<255> path = anchor1;
        path.Append(DBDebugRandomKey(25000));
        probe.GetAnchor(root, path);
      }
      report('x', ") GetAnchor from root -- " + std::to_string(lookups) + " wide random (0-25000) = ", tm.Millis()); }
    HBPosition values;
    values.SetAnchor(root, anchor2);
    restartSequence();
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < n; ++i) {
        (void)value.Save(user, values, seq, kDBDataType_Text, KBegin, nullptr);
        nextSequence();
      }
      report('y', ") Text data save -- " + N + " occurrences of 20 characters = ", tm.Millis()); }
    restartSequence();
    { DBDebugTimer tm;
      for (uint32_t i = 0; i < n; ++i) {
        DBData loaded;
        if (loaded.Load(user, values, seq, kDBDataType_Text, 0, KBegin).code == 0) (void)loaded.FullyLoadFromStream();
        nextSequence();
      }
      report('z', ") Text data load -- " + N + " occurrences of 20 characters = ", tm.Millis()); }
    values.Disassociate();
    p1.Disassociate();
    p2.Disassociate();
    root.Delete(anchor1);
    root.Delete(anchor2);
    HBKey<255> first1, first2;
    first1.Append(&kDBDebugAnchor1, 1);
    first2.Append(&kDBDebugAnchor2, 1);
    root.Delete(first1);
    root.Delete(first2);
  }
  DBDebugLine("##### Table Output");
  std::string header(10, ' ');
  for (char c = 'a'; c <= 'z'; ++c) (header += '\t') += c;
  DBDebugLine(header);
  for (int r = 0; r < 3; ++r) {
    std::string line = "Depth " + std::to_string(2 * r + 1) + "   ";
    for (int i = 0; i < 26; ++i) line += "\t" + std::to_string(times[r][i]);
    DBDebugLine(line);
  }
  return Error();
}

}  // namespace Velmar
