// File sets: merging, the save file and the unsupported-client log.
//
// The sets live in memory under the set mutex; the save file is the
// manager's own key/value map (DotStringsManager, ".strings" form) and is
// read and written under the file mutex.  The file list of the engine is
// walked by serial under the set mutex (merges) and by name without it
// (loading), so the set mutex always comes after the file mutex and before
// the file list's lock.
#include "storage/Cache/HFileSetMgr.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

#include "Velmar/Support/Files/Directory.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr unsigned kLogSets = 16;
constexpr unsigned kLogPrint = 2;

const char16_t kSaveFileName[] = u"hfileset";

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<HFileSetMgr::Clock> sClock{&SystemSeconds};

// The process's save path: set by the first InitFSetLogPath.
Mutex sSavePathMutex;
unistring sSavePathText;
UniversalPath sSavePath;

unistring Decimal(uint64_t n) {
  const std::string s = std::to_string(n);
  return unistring(s.begin(), s.end());
}

// A set id written by SaveFileSets: decimal digits only, no sign, no
// overflow; 0 is never given.
bool ParseSetId(const unistring& text, uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  std::string digits;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    digits.push_back(static_cast<char>(c));
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || v == 0 || v > UINT32_MAX)
    return false;
  id = static_cast<uint32_t>(v);
  return true;
}

// The last component of the file's path: its name with its extension.
unistring FileNameOf(const HBFile* file) {
  const UniversalPath& path = file->GetPath();
  return path.GetBasename() + path.GetExtension();
}

// The predicates of the walks over the engine's file list.
struct FileIdMatch {
  int32_t serial;
  bool operator()(HBFile* f) const { return f && f->GetSerialNumber() == serial; }
};

struct FileNameMatch {
  const unistring& name;
  bool operator()(HBFile* f) const { return f && FileNameOf(f).CaseInsensitiveEqual(name); }
};

HBFile* FindBySerial(int32_t serial) {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine) return nullptr;
  return engine->GetFileList().FindIf(FileIdMatch{serial});
}

HBFile* FindByName(const unistring& name) {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine) return nullptr;
  return engine->GetFileList().FindIf(FileNameMatch{name});
}

}  // namespace

// ---- HFileSet --------------------------------------------------------------------

HFileSet::HFileSet(uint32_t id) : mId(id) { mFiles.max_load_factor(1.0f); }

bool HFileSet::AddFile(HBFile* file) {
  if (!file) return false;
  return mFiles.emplace(file->GetSerialNumber(), file).second;
}

bool HFileSet::AddFiles(HFileSet& other) {
  for (const auto& [serial, file] : other.mFiles) {
    if (mFiles.emplace(serial, file).second) file->SetFileSet(this);
  }
  return true;
}

bool HFileSet::RemoveFile(HBFile* file) {
  if (!file) return false;
  auto it = mFiles.find(file->GetSerialNumber());
  if (it == mFiles.end() || it->second != file) return false;
  mFiles.erase(it);
  return true;
}

// ---- HFileSetMgr -----------------------------------------------------------------

namespace {

std::unique_ptr<DotStringsManager> NewSaveFile(const UniversalPath* path) {
  auto file = path ? std::make_unique<DotStringsManager>(*path)
                   : std::make_unique<DotStringsManager>();
  // Clearing must leave an empty save file behind, or the next load would
  // bring the cleared sets back.
  file->SetWriteWhenEmpty(true);
  return file;
}

}  // namespace

HFileSetMgr::HFileSetMgr(bool enabled) : mEnabled(enabled), mSaveFile(NewSaveFile(nullptr)) {}

UniversalPath HFileSetMgr::GetSaveFilePath() {
  MutexHolder<LongWaitMutex> hold(mFileMutex);
  return mHasPath ? mSaveFile->GetPath() : UniversalPath();
}

HFileSetMgr::~HFileSetMgr() {
  MutexHolder<Mutex> hold(mSetMutex);
  for (HFileSet* set : mSets) {
    for (const auto& [serial, file] : set->GetFiles()) {
      (void)serial;
      if (file->GetFileSet() == set) file->SetFileSet(nullptr);
    }
    delete set;
  }
  mSets.clear();
}

void HFileSetMgr::SetClock(Clock clock) { sClock.store(clock ? clock : &SystemSeconds); }

void HFileSetMgr::ResetSavePathForTesting() {
  MutexHolder<Mutex> hold(sSavePathMutex);
  sSavePathText.clear();
  sSavePath = UniversalPath();
}

void HFileSetMgr::SetEnable(bool on) {
  if (mEnabled.load()) {
    ClearFileSets();
  } else {
    LoadFileSets(unistring(), false);
  }
  mEnabled.store(on);
}

// ---- Finding and making sets ---------------------------------------------------------

HFileSet* HFileSetMgr::AddFileSet(HBFile* file) {
  auto* set = new HFileSet(mNextSetId.fetch_add(1));
  set->AddFile(file);
  file->SetFileSet(set);
  mSets.insert(set);
  return set;
}

void HFileSetMgr::RemoveFileSet(HFileSet* set) {
  if (mSets.erase(set) == 0) return;
  for (const auto& [serial, file] : set->GetFiles()) {
    (void)serial;
    if (file->GetFileSet() == set) file->SetFileSet(nullptr);
  }
  delete set;
}

HFileSet* HFileSetMgr::FindIfAddFileSet(int32_t serial, bool& created, HBFile** fileOut) {
  created = false;
  HBFile* file = FindBySerial(serial);
  if (fileOut) *fileOut = file;
  if (!file) return nullptr;
  HFileSet* set = file->GetFileSet();
  if (set && mSets.count(set)) return set;
  created = true;
  return AddFileSet(file);
}

HFileSet* HFileSetMgr::CheckFileSet(int32_t serial) {
  MutexHolder<Mutex> hold(mSetMutex);
  HBFile* file = FindBySerial(serial);
  if (!file) return nullptr;
  HFileSet* set = file->GetFileSet();
  return set && mSets.count(set) ? set : nullptr;
}

uint32_t HFileSetMgr::GetSetIdOf(int32_t serial) {
  HFileSet* set = CheckFileSet(serial);
  return set ? set->GetId() : 0;
}

size_t HFileSetMgr::GetSetCount() {
  MutexHolder<Mutex> hold(mSetMutex);
  return mSets.size();
}

bool HFileSetMgr::_MakeFileSet(const std::vector<int32_t>& serials) {
  bool changed = false;
  HFileSet* previous = nullptr;
  for (int32_t serial : serials) {
    bool created = false;
    HFileSet* set = FindIfAddFileSet(serial, created);
    // A file that is not open ends the merge; what was merged stays but is
    // not reported as a change.
    if (!set) return false;
    if (!previous) {
      changed = changed || created;
      previous = set;
      continue;
    }
    if (set == previous) continue;
    HFileSet* larger = set;
    HFileSet* smaller = previous;
    if (set->GetFileCount() < previous->GetFileCount()) {
      larger = previous;
      smaller = set;
    }
    larger->AddFiles(*smaller);
    RemoveFileSet(smaller);
    previous = larger;
    changed = true;
  }
  return changed;
}

bool HFileSetMgr::MakeFileSet(HFileSet* set, const std::vector<int32_t>& serials) {
  (void)set;
  if (!mEnabled.load()) return false;
  uint64_t version = 0;
  {
    MutexHolder<Mutex> hold(mSetMutex);
    mChangeCounter.fetch_add(1);
    if (serials.empty() || !_MakeFileSet(serials)) return true;
    version = mChangeCounter.load();
  }
  if (HBLogOn(kLogSets)) {
    HBLog(kLogSets, "FileSet changed and is saved " + std::to_string(version) + ", " +
                        std::to_string(mSavedCounter.load()));
  }
  SaveFileSets(unistring(), version);
  return true;
}

bool HFileSetMgr::RemoveFileFromSet(HFileSet* set, HBFile* file) {
  if (!mEnabled.load() || !set || !file) return false;
  MutexHolder<Mutex> hold(mSetMutex);
  if (!mSets.count(set)) return false;
  const bool removed = set->RemoveFile(file);
  if (removed && file->GetFileSet() == set) file->SetFileSet(nullptr);
  if (set->GetFileCount() == 0) {
    mSets.erase(set);
    delete set;
  }
  return removed;
}

bool HFileSetMgr::RemoveFileFromSet(HBFile* file) {
  if (!file || !mEnabled.load()) return false;
  HFileSet* set;
  {
    MutexHolder<Mutex> hold(mSetMutex);
    set = file->GetFileSet();
  }
  return RemoveFileFromSet(set, file);
}

// ---- The save file -----------------------------------------------------------------

bool HFileSetMgr::HasSavePath() {
  if (mHasPath) return true;
  MutexHolder<Mutex> hold(sSavePathMutex);
  if (sSavePathText.empty()) return false;
  mSaveFile->SetPath(sSavePath);
  mHasPath = true;
  return true;
}

void HFileSetMgr::InitFSetLogPath(const Directory& folder) {
  {
    MutexHolder<Mutex> hold(sSavePathMutex);
    if (sSavePathText.empty()) {
      const std::string os = folder.GetOSCommandLineFormat();
      sSavePathText = unistring(os, Unicode::kEncoding_UTF8) + kSaveFileName;
      sSavePath = folder.MakeUniversalPath(kSaveFileName);
      if (HBLogOn(kLogSets))
        HBLog(kLogSets, "HFileSetMgr:: FileSets save path: " + HBUtf8(sSavePathText));
    }
  }
  MutexHolder<LongWaitMutex> hold(mFileMutex);
  mHasPath = false;
  (void)HasSavePath();
}

void HFileSetMgr::LoadFileSets(const unistring& path, bool locked) {
  (void)path;
  if (!locked) mFileMutex.Grab();
  if (!mLoaded.load() && HasSavePath()) {
    const Error parsed = mSaveFile->ParseFile();
    const UniversalPath savePath = mSaveFile->GetPath();
    if (parsed.code != 0) {
      // Whatever was read before the failure is dropped, so that a damaged
      // file is never written back.
      mSaveFile = NewSaveFile(&savePath);
      if (HBLogOn(kLogSets)) {
        HBLog(kLogSets, "LoadFileSets: Failed to parse file: " + savePath.GetOSCommandLineFormat() +
                            ", error: " + std::to_string(parsed.code));
      }
    } else {
      std::map<uint32_t, std::vector<int32_t>> groups;
      uint32_t highest = 0;
      // Entries whose value is not a set id are left out of the map too.
      auto clean = NewSaveFile(&savePath);
      for (const unistring& name : mSaveFile->GetMapKeys(unistring())) {
        uint32_t id = 0;
        const unistring value = mSaveFile->GetMapValue(name);
        if (!ParseSetId(value, id)) {
          if (HBLogOn(kLogSets))
            HBLog(kLogSets, "LoadFileSets: bad set id for file: " + HBUtf8(name));
          continue;
        }
        (void)clean->AddToMap(name, value);
        highest = std::max(highest, id);
        HBFile* file = FindByName(name);
        if (file) {
          groups[id].push_back(file->GetSerialNumber());
        } else if (HBLogOn(kLogSets)) {
          HBLog(kLogSets, "LoadFileSets: file not found in server file list, file: " + HBUtf8(name));
        }
      }
      mSaveFile = std::move(clean);
      {
        MutexHolder<Mutex> hold(mSetMutex);
        // Ids of the save file's files that are not open stay in the file;
        // new sets must not take them, or those files would join a set
        // they never belonged to at the next load.
        uint32_t next = mNextSetId.load();
        while (next <= highest && !mNextSetId.compare_exchange_weak(next, highest + 1)) {
        }
        for (const auto& [id, serials] : groups) {
          (void)id;
          (void)_MakeFileSet(serials);
        }
      }
      mLoaded.store(true);
      if (HBLogOn(kLogSets)) {
        HBLog(kLogSets,
              "HFileSetMgr::LoadFileSets loaded ok from: " + mSaveFile->GetPath().GetOSCommandLineFormat());
      }
    }
  }
  if (!locked) mFileMutex.Release();
}

void HFileSetMgr::SaveFileSets(const unistring& path, uint64_t version) {
  (void)path;
  MutexHolder<LongWaitMutex> holdFile(mFileMutex);
  if (version != 0 && version <= mSavedCounter.load()) return;
  if (!HasSavePath()) return;
  LoadFileSets(unistring(), true);
  {
    MutexHolder<Mutex> hold(mSetMutex);
    for (HFileSet* set : mSets) {
      const unistring id = Decimal(set->GetId());
      for (const auto& [serial, file] : set->GetFiles()) {
        (void)serial;
        const unistring name = FileNameOf(file);
        // A file already in the map from an earlier save or load takes its
        // current set.
        if (!mSaveFile->UpdateMapValue(name, id)) (void)mSaveFile->AddToMap(name, id);
      }
    }
    mSavedCounter.store(version);
  }
  const Error written = mSaveFile->WriteFile(DotStringsManager::kFileKind_Strings);
  if (written.code != 0) {
    if (HBLogOn(kLogSets)) {
      HBLog(kLogSets, "HFileSetMgr::SaveFileSets WriteFile error: " +
                          std::to_string(written.code) +
                          ", to: " + mSaveFile->GetPath().GetOSCommandLineFormat());
    }
  } else if (HBLogOn(kLogSets)) {
    HBLog(kLogSets,
          "HFileSetMgr::SaveFileSets saved ok to: " + mSaveFile->GetPath().GetOSCommandLineFormat());
  }
}

void HFileSetMgr::ClearFileSets() {
  MutexHolder<LongWaitMutex> holdFile(mFileMutex);
  LoadFileSets(unistring(), true);
  // An empty manager replaces the map; the path stays.
  if (mHasPath) {
    const UniversalPath path = mSaveFile->GetPath();
    mSaveFile = NewSaveFile(&path);
  } else {
    mSaveFile = NewSaveFile(nullptr);
  }
  {
    MutexHolder<Mutex> hold(mSetMutex);
    for (HFileSet* set : mSets) delete set;
    mSets.clear();
    if (HBEngine* engine = HBEngine::sEngine) {
      engine->GetFileList().ForEach([](HBFile* f) {
        if (f) f->SetFileSet(nullptr);
      });
    }
  }
  mLoaded.store(false);
  if (!HasSavePath()) return;
  const Error written = mSaveFile->WriteFile(DotStringsManager::kFileKind_Strings);
  if (HBLogOn(kLogSets)) {
    if (written.code != 0)
      HBLog(kLogSets, "ClearFileSets: WriteFile failed, error: " + std::to_string(written.code));
    else
      HBLog(kLogSets, "ClearFileSets: all file sets removed ok.");
  }
}

void HFileSetMgr::PrintFileSets() {
  LoadFileSets(unistring(), false);
  MutexHolder<Mutex> hold(mSetMutex);
  if (!HBLogOn(kLogPrint)) return;
  if (mSets.empty()) {
    HBLog(kLogPrint, "FileSet list is empty.");
    return;
  }
  for (HFileSet* set : mSets) {
    HBLog(kLogPrint, "##FileSet:  " + std::to_string(set->GetId()));
    for (const auto& [serial, file] : set->GetFiles()) {
      HBLog(kLogPrint, "##\tFile, serial#: " + std::to_string(serial) + "/" +
                           std::to_string(file->GetSerialNumber()) +
                           ", name: " + HBUtf8(FileNameOf(file)));
    }
  }
}

// ---- Clients that cannot report their files -------------------------------------------------

void HFileSetMgr::LogUnsupportedClient(const unistring& client, ApplicationInfo::AppType type,
                                       uint32_t version, uint32_t required) {
  const unistring key = client + u":" + Decimal(static_cast<uint32_t>(type));
  const int64_t now = sClock.load()();
  {
    MutexHolder<Mutex> hold(mClientLogMutex);
    auto it = mClientLog.find(key);
    if (it == mClientLog.end()) {
      mClientLog.emplace(key, now);
    } else if (now - it->second < kClientReportInterval) {
      return;
    } else {
      it->second = now;
    }
  }
  const unistring typeName = ApplicationInfo::GetAppTypeName(type);
  EngineEventSender::Send(kEventUnsupportedClient, client, typeName, Decimal(version),
                          Decimal(required));
  if (HBLogOn(kLogSets)) {
    HBLog(kLogSets,
          "Client version does not support tranInfo, parallel backup will be disabled, client: " +
              HBUtf8(client) + ", App: " + HBUtf8(typeName) +
              ", version: " + std::to_string(version) +
              ", version required: " + std::to_string(required));
  }
}

}  // namespace Velmar
