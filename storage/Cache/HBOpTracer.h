// Velmar::HBOpTracer: finds out who changes a given part of a database.
//
// Keys are configured in the debug-configuration file under the members
// "[copy]", "[delete]" and "[put]" (comma-separated keys in the text form
// of HBAbstractKey).  Every copy, delete or hierarchy put made through a
// position whose full key (anchor path + key) contains one of the
// configured keys is written, with the database file, the thread, the time
// and a stack trace, to "LOG_HBOPTRACE_<pid>.TXT" in the Documents folder
// (UTF-8 with a byte-order mark; appended to, never trimmed).
//
// The engine asks Init once at start-up and calls Trace only when it
// answered true.
//
// Thread-safety: Trace may be called from any thread once the lists are
// parsed.  The log stream is installed with a compare-and-swap and each
// match is written whole under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class HBPosition;
class unistring;

enum ZADITracingOperation : int32_t {
  kZADITraceCopy = 0,
  kZADITraceDelete = 1,
  kZADITracePut = 2,
};

class HBOpTracer {
 public:
  // ParseConfigFile on the instance: whether tracing is on.
  static bool Init();
  // The process-wide tracer.
  static HBOpTracer& Instance();

  HBOpTracer() = default;
  HBOpTracer(const HBOpTracer&) = delete;
  HBOpTracer& operator=(const HBOpTracer&) = delete;
  ~HBOpTracer();

  // Refills the three key lists from the configuration; entries that are
  // not valid key texts are skipped.  True when any list has a key.
  bool ParseConfigFile();
  // The same over any source of members ("[copy]", "[delete]", "[put]");
  // the reader answers false when the member is missing.
  using ConfigReader = std::function<bool(const std::string& member, unistring& value)>;
  bool ParseConfig(const ConfigReader& read);
  // Logs the operation when the full key contains a configured key of its
  // list.  True when a match was written.
  bool Trace(int32_t operation, HBPosition* position, const HBAbstractKey& key);
  bool LogMatch(int32_t operation, HBPosition* position, const HBAbstractKey& configured,
                const HBAbstractKey& fullKey);
  // Opens the log on first use; true when it is open.
  bool OpenLogFileIfNeeded();
  void CloseLogFile();

  // The log's native path: "LOG_HBOPTRACE_<pid>.TXT" in the Documents folder.
  static std::string LogFilePath();
  // The configured keys of an operation (0 to 2).
  const std::vector<HBKey<255>>& Keys(int32_t operation) const { return mKeys[operation]; }

 private:
  std::vector<HBKey<255>> mKeys[3];
  std::atomic<std::ofstream*> mLog{nullptr};
  std::mutex mWriteMutex;  // serialises the writes to the one stream
  std::atomic<uint64_t> mMatches{0};
};

}  // namespace Velmar
