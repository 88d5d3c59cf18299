// Test helpers for the storage engine: a private folder per test, an
// engine started single- or multithreaded, an event queue attached to the
// engine, raw access to a file's bytes and a fault-injecting I/O hook.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar::testing {

// A key of the bytes of `s`.
inline HBKey<255> K(const std::string& s) {
  HBKey<255> k;
  k.Set(s.data(), uint32_t(s.size()));
  return k;
}

// A growable sink for values of any size.
class VecProxy : public BlobProxy {
 public:
  VecProxy() : BlobProxy(nullptr, 0) {
    mStore.resize(1);
    mData = mStore.data();
  }
  bool SetSize(uint32_t n) override {
    mStore.resize(n ? n : 1);
    mData = mStore.data();
    mSize = n;
    if (mPosition > n) mPosition = n;
    return true;
  }
  std::vector<uint8_t> Get() const {
    return std::vector<uint8_t>(mStore.begin(), mStore.begin() + mSize);
  }

 private:
  std::vector<uint8_t> mStore;
};

// Answers the engine's password requests with one password while it
// lives; the cache of user keys is emptied when it starts and ends.
class PasswordScope {
 public:
  explicit PasswordScope(const char16_t* password) : mPassword(password) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&Answer, this);
  }
  ~PasswordScope() {
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBEncryptionHandler::sUserKeyCache.ClearAll();
  }
  PasswordScope(const PasswordScope&) = delete;
  PasswordScope& operator=(const PasswordScope&) = delete;

 private:
  static Error Answer(HBFile*, int32_t attempt, unistring& key, bool& tryAgain, bool&,
                      void* context) {
    tryAgain = false;
    if (attempt != 0) return Error(2);
    key = static_cast<PasswordScope*>(context)->mPassword;
    return Error(0);
  }
  const char16_t* mPassword;
};

// A temporary folder removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hbtestXXXXXX").string();
    mPath = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

inline UniversalPath PathOf(const std::string& native) {
  UniversalPath path;
  path.SetOSCommandLineFormat(native);
  return path;
}

inline std::vector<uint8_t> ReadAll(const std::string& native) {
  std::vector<uint8_t> bytes;
  int fd = ::open(native.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  return bytes;
}

inline void WriteAll(const std::string& native, const std::vector<uint8_t>& bytes) {
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

inline void PatchByte(const std::string& native, off_t offset, uint8_t value) {
  int fd = ::open(native.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, 1, offset), 1);
  ::close(fd);
}

// Starts the engine for one test and attaches an event queue.
class EngineScope {
 public:
  explicit EngineScope(bool multithreaded, uint32_t cacheKB = 4032) {
    HBEngine::Startup(multithreaded, cacheKB, nullptr, false, false, false);
    mEvents = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEngineEventQ(mEvents, this);
    // The engine's scratch file starts with dirty pages of its own.
    HBEngine::sEngine->GetCacheMgr()->FlushPages(true);
  }
  ~EngineScope() {
    if (HBEngine::sEngine) HBEngine::sEngine->SetEngineEventQ(nullptr, nullptr);
    while (Msg* m = mEvents->TryGetMsg()) delete m;
    HBEngine::Shutdown();
  }
  // Codes and first event values of the events posted so far.
  std::vector<std::pair<int32_t, uint32_t>> TakeEvents() {
    std::vector<std::pair<int32_t, uint32_t>> out;
    while (Msg* m = mEvents->TryGetMsg()) {
      auto* e = dynamic_cast<EngineEventMsg*>(m);
      out.emplace_back(m->GetMsgCode(), e ? e->mEventValues[0] : 0);
      delete m;
    }
    return out;
  }
  HCacheMgr& Cache() { return *HBEngine::sEngine->GetCacheMgr(); }

 private:
  std::shared_ptr<MsgQ> mEvents;
};

// Interposes on a file's I/O: each rule may fail, shorten or drop the
// writes (or fail the reads) whose range starts at or after `from`.
class FaultHook : public HBFileIOHook {
 public:
  struct Op {
    char kind;  // 'r' read, 'w' write, 's' sync
    int64_t offset;
    uint64_t length;
    uint8_t marker;  // byte 2048 of a header write
  };
  enum Mode { kPass, kFail, kShort, kDrop };

  Mode writeMode = kPass;
  int16_t writeError = 809;
  int64_t writeFrom = 0;
  int64_t writeTo = INT64_MAX;
  Mode readMode = kPass;
  int16_t readError = 20410;
  int64_t readFrom = 0;
  int64_t readTo = INT64_MAX;
  std::vector<Op> ops;

  Error Read(HBFile& file, void* buffer, uint64_t length, int64_t offset,
             uint64_t& count) override {
    ops.push_back({'r', offset, length, 0});
    if (readMode == kFail && offset >= readFrom && offset < readTo) return Error(readError);
    return HBFileIOHook::Read(file, buffer, length, offset, count);
  }
  Error Write(HBFile& file, const void* data, uint64_t length, int64_t offset,
              uint64_t& count) override {
    uint8_t marker = (offset == 0 && length > 2048) ? static_cast<const uint8_t*>(data)[2048] : 0;
    ops.push_back({'w', offset, length, marker});
    if (offset >= writeFrom && offset < writeTo) {
      switch (writeMode) {
        case kFail: return Error(writeError);
        case kShort: return HBFileIOHook::Write(file, data, length / 2, offset, count);
        case kDrop: count = length; return Error(0);
        case kPass: break;
      }
    }
    return HBFileIOHook::Write(file, data, length, offset, count);
  }
  Error Sync(HBFile& file) override {
    ops.push_back({'s', 0, 0, 0});
    return HBFileIOHook::Sync(file);
  }
};

// Writes a recognisable data page through the cache: a top-level list
// holding one entry whose one-byte sub-key and one-byte value are `stamp`.
// Returns the new page number (0 on failure).
inline uint32_t NewStampedPage(HCacheMgr& cache, HBFile& file, uint8_t stamp) {
  uint32_t pageNum = 0;
  HFrame* frame = cache.GetNewPage(&file, pageNum);
  if (!frame) return 0;
  HPage* page = frame->GetPage();
  const uint8_t nodes[] = {kBeginHFlag, 0x01, stamp, stamp, kEndHFlag};
  std::memcpy(page->GetDataArea(), nodes, sizeof nodes);
  page->mFreeSpace = static_cast<uint16_t>(page->GetDataAreaSize() - sizeof nodes);
  if (!page->FromDiskFmt(false)) return 0;
  cache.UnpinPage(0, frame, true);
  return pageNum;
}

// The stamp of a page read through the cache, -1 when it cannot be pinned.
inline int ReadStamp(HCacheMgr& cache, HBFile& file, uint32_t pageNum) {
  HFrame* frame = cache.PinPage(0, &file, pageNum, 0, nullptr);
  if (!frame) return -1;
  int stamp = frame->GetPage()->GetDataArea()[2];
  cache.UnpinPage(0, frame, false);
  return stamp;
}

}  // namespace Velmar::testing
