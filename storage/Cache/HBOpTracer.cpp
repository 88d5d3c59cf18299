#include "storage/Cache/HBOpTracer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

const char* const kConfigMembers[3] = {"[copy]", "[delete]", "[put]"};
const char* const kOperationNames[3] = {"COPY", "DELETE", "PUT"};
const unsigned char kBOM[3] = {0xEF, 0xBB, 0xBF};

std::string KeyText(const HBAbstractKey& key) {
  unistring text;
  key.InternalKeyToText(text);
  return std::string(text);
}

}  // namespace

bool HBOpTracer::Init() { return Instance().ParseConfigFile(); }

HBOpTracer& HBOpTracer::Instance() {
  static HBOpTracer sTracer;
  return sTracer;
}

HBOpTracer::~HBOpTracer() { CloseLogFile(); }

bool HBOpTracer::ParseConfigFile() {
  return ParseConfig([](const std::string& member, unistring& value) {
    return ReadDebugAttribute(member, value);
  });
}

bool HBOpTracer::ParseConfig(const ConfigReader& read) {
  bool any = false;
  for (int op = 0; op < 3; ++op) {
    mKeys[op].clear();
    unistring value;
    if (!read(kConfigMembers[op], value) || value.empty()) continue;
    ParseCommaSeparatedAttributes(value, [&](const unistring& item) {
      HBKey<255> key;
      if (key.InternalTextToKey(item, int32_t(item.size()), 255)) mKeys[op].push_back(key);
    });
    any = any || !mKeys[op].empty();
  }
  return any;
}

bool HBOpTracer::Trace(int32_t operation, HBPosition* position, const HBAbstractKey& key) {
  if (!position || operation < 0 || operation > 2 || mKeys[operation].empty()) return false;
  HBKey<255> anchor;
  position->GetAnchorPath(anchor);
  HBKey<255> full;
  if (!full.Concat(anchor, key)) return false;
  for (const HBKey<255>& configured : mKeys[operation])
    if (full.Contains(configured)) return LogMatch(operation, position, configured, full);
  return false;
}

bool HBOpTracer::LogMatch(int32_t operation, HBPosition* position,
                          const HBAbstractKey& configured, const HBAbstractKey& fullKey) {
  if (!OpenLogFileIfNeeded()) return false;
  uint64_t n = mMatches.fetch_add(1) + 1;

  std::string text = "***** MATCH " + std::to_string(n) + " ******\n";
  HBFile* file = position ? position->GetFilePtr() : nullptr;
  text += "  File: " + (file ? file->GetPath().GetOSCommandLineFormat() : std::string()) + "\n";
  text += std::string("  Thread: ") + Thread::CurrentThread()->GetName() + "\n";
  text += "  Time: " + std::string(DateTime(DateTime::kInit_Now).AsUnistringLog()) + "\n";
  text += "  Path: " + KeyText(fullKey) + "\n";
  text += "  Matched: " + KeyText(configured) + "\n";
  text += std::string("  Operation: ") +
          (operation >= 0 && operation <= 2 ? kOperationNames[operation] : "UNKNOWN") + "\n";
  const char* dashes = "  -----------------------------------------------------\n";
  text += dashes;
  StackCrawl crawl;
  std::vector<std::string> frames;
  crawl.GetStrackCrawlStrings(frames, true);
  for (const std::string& f : frames) text += f + "\n";
  text += dashes;
  text += "\n";

  std::lock_guard<std::mutex> hold(mWriteMutex);
  std::ofstream* log = mLog.load();
  if (!log) return false;
  log->write(text.data(), std::streamsize(text.size()));
  log->flush();
  return bool(*log);
}

std::string HBOpTracer::LogFilePath() {
  std::string name = "LOG_HBOPTRACE_" + std::to_string(::getpid()) + ".TXT";
  unistring uname(name, Unicode::kEncoding_UTF8);
  return Directory::GetDirectory(Directory::kDocumentsDirectory)
      ->MakeUniversalPath(uname)
      .GetOSCommandLineFormat();
}

bool HBOpTracer::OpenLogFileIfNeeded() {
  if (mLog.load()) return true;
  std::string path = LogFilePath();

  bool needMark = true;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    unsigned char head[4] = {};
    size_t got = std::fread(head, 1, 4, in);
    std::fclose(in);
    needMark = got < 3 || head[0] != kBOM[0] || head[1] != kBOM[1] || head[2] != kBOM[2];
  }

  // The lock keeps writers away until the installed stream is open.
  std::ofstream* stream = nullptr;
  {
    std::lock_guard<std::mutex> hold(mWriteMutex);
    auto fresh = std::make_unique<std::ofstream>();
    std::ofstream* expected = nullptr;
    if (!mLog.compare_exchange_strong(expected, fresh.get())) return true;
    stream = fresh.release();
    // A log without the mark (or none) is written from the start.
    stream->open(path, std::ios::binary | std::ios::out |
                           (needMark ? std::ios::trunc : std::ios::app));
    if (needMark && stream->is_open()) {
      stream->write(reinterpret_cast<const char*>(kBOM), 3);
      stream->flush();
    }
  }
  if (!stream->is_open() || !*stream) CloseLogFile();
  return mLog.load() != nullptr;
}

void HBOpTracer::CloseLogFile() {
  std::ofstream* stream = mLog.exchange(nullptr);
  if (!stream) return;
  std::lock_guard<std::mutex> hold(mWriteMutex);
  stream->close();
  delete stream;
}

}  // namespace Velmar
