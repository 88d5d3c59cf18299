#include "Velmar/DBEngine/Controller/DBDamagedFile.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBLogger.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBSessionInfo.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

namespace {

constexpr int32_t kDBDamagedFileAlreadyOpen = 20407;
constexpr int32_t kDBDamagedFileOldFormat = 412;
constexpr int32_t kDBDamagedFileCatalogsDamaged = 808;
constexpr int32_t kDBDamagedFileStop = 100;
constexpr uint64_t kDBDamagedFileCopyChunk = 4194304;
constexpr uint16_t kDBDamagedFileRecoveredVersion = 1208;

Error DBDamagedFileErrorForPath(int32_t code, const UniversalPath& path) {
  Error err(code);
  err.Set(DBFileError(code, Error(code), path, unistring()));
  return err;
}

// Whether the key is the id of a base table: its first value byte lies in
// 0x80 to 0xCF, or it is KUnknown.
bool DBDamagedFileIsBaseTable(const HBAbstractKey& subKey) {
  if (subKey == KUnknown) return true;
  if (subKey.GetLength() < 2) return false;
  const uint8_t first = subKey.GetBytes()[2];
  return first >= 0x80 && first <= 0xCF;
}

// Closes the file on every path out of an operation.
class DBDamagedFileCloser {
 public:
  explicit DBDamagedFileCloser(DBFile& file) : mFile(file) {}
  ~DBDamagedFileCloser() {
    if (mFile.IsOpen()) (void)mFile.Close();
  }
  DBDamagedFileCloser(const DBDamagedFileCloser&) = delete;
  DBDamagedFileCloser& operator=(const DBDamagedFileCloser&) = delete;

 private:
  DBFile& mFile;
};

// Runs a log thread on the logger for the life of the object (none
// without a logger).
class DBDamagedFileLogScope {
 public:
  explicit DBDamagedFileLogScope(DBLogger* logger) {
    if (logger == nullptr) return;
    mThread = std::make_unique<DamagedFileLogThread>(*logger);
    if (mThread->Start().code != 0) mThread.reset();
  }
  ~DBDamagedFileLogScope() { Stop(); }
  DBDamagedFileLogScope(const DBDamagedFileLogScope&) = delete;
  DBDamagedFileLogScope& operator=(const DBDamagedFileLogScope&) = delete;
  void Stop() {
    if (!mThread) return;
    mThread->GetMsgQ()->PostNewMsg(kDBDamagedFileStop);
    mThread->Wait();
    mThread.reset();
  }

 private:
  std::unique_ptr<DamagedFileLogThread> mThread;
};

void DBDamagedFileAppendSerial(const HBAbstractKey& key, int32_t itemPosition, unistring& text) {
  HBKey<255> items, serial;
  key.Extract(items, itemPosition);
  key.Extract(serial, itemPosition + 1);
  if (key.SubKeyCount() < uint32_t(itemPosition + 1)) return;
  if (items != KItems || !serial.IsValidSerialKey()) return;
  const std::string number = std::to_string(serial.GetSerialKeyValue());
  text += u"(";
  text += unistring(number.begin(), number.end());
  text += u")";
}

}  // namespace

// ---- DumpKey ------------------------------------------------------------------------

bool DumpKey(const HBAbstractKey& key, unistring& text) {
  if (key.SubKeyCount() == 0) return false;
  HBKey<255> first, second;
  key.Extract(first, 1);
  if (key.SubKeyCount() >= 2) key.Extract(second, 2);
  struct Area {
    const HBAbstractKey* key;
    int32_t group;
    int32_t id;
    int32_t itemPosition;  // 0: none
  };
  const Area areas[] = {
      {&KStatus, 151, 46, 0},        {&KBegin, 151, 46, 0},
      {&KLayoutDefs, 149, 1, 2},     {&KThemeDefs, 149, 18, 2},
      {&KScriptDefs, 149, 2, 2},     {&KValueLists, 149, 3, 2},
      {&KFontList, 149, 4, 2},       {&KLibrary, 149, 9, 2},
      {&KFileReferences, 149, 10, 2}, {&KCustomMenuSets, 149, 11, 2},
      {&KCustomMenus, 149, 12, 2},   {&KGlobal, 151, 51, 0},
      {&KAccess, 151, 45, 0},        {&KBaseDirectories, 149, 19, 2},
      {&KGlobalFunctions, 149, 17, 2},
  };
  for (const Area& area : areas) {
    if (first != *area.key) continue;
    unistring out = DBResourceHook::GetResourceString(area.group, area.id);
    if (area.itemPosition) DBDamagedFileAppendSerial(key, area.itemPosition, out);
    text = out;
    return true;
  }
  if (first == KCatalog) {
    const int32_t id = second == KAliases ? 7 : second == KRelations ? 8 : 6;
    unistring out = DBResourceHook::GetResourceString(149, id);
    DBDamagedFileAppendSerial(key, 3, out);
    text = out;
    return true;
  }
  if (first.IsValidSerialKey() && DBDamagedFileIsBaseTable(first)) {
    const std::string number = std::to_string(first.GetSerialKeyValue());
    unistring out = DBResourceHook::GetResourceString(149, 6);
    out += u"(";
    out += unistring(number.begin(), number.end());
    out += u")";
    const struct {
      const HBAbstractKey* key;
      int32_t id;
    } parts[] = {{&KCatalog, 47}, {&KLibrary, 48}, {&KIndex, 49},
                 {&KItems, 50},   {&KGlobal, 51},  {&KMasterList, 52}};
    if (key.SubKeyCount() >= 2) {
      for (const auto& part : parts) {
        if (second != *part.key) continue;
        out += u" ";
        out += DBResourceHook::GetResourceString(151, part.id);
        break;
      }
    }
    text = out;
    return true;
  }
  return false;
}

// ---- DBDamagedFile ----------------------------------------------------------------------

DBDamagedFile::DBDamagedFile(const UniversalPath& path, bool standAlone) {
  DBSession* session = nullptr;
  if (!standAlone) {
    const DBSessionInfo& info = Thread::CurrentThread()->GetThreadStorage<DBSessionInfo>();
    session = DBSession::GetSessionFromID(info.mSessionID);
  }
  mFile = std::make_unique<DBFile>(path, session);
}

DBDamagedFile::~DBDamagedFile() {
  if (mFile && mFile->IsOpen()) (void)mFile->Close();
}

Error DBDamagedFile::Open() {
  if (HBEngine::sEngine) {
    const UniversalPath& path = mFile->GetPath();
    HBFile* self = mFile.get();
    HBFile* open = HBEngine::sEngine->GetFileList().FindIf(
        [&](HBFile* f) { return f != self && f->IsOpen() && f->GetPath().IsIdentical(path); });
    if (open) return Error(kDBDamagedFileAlreadyOpen);
  }
  Error err = mFile->ForceOpen(File::Permission(0));
  if (err.code != 0) return err;
  if (mFile->GetHBType() != HBFile::kHBCurrent) {
    (void)mFile->Close();
    return DBDamagedFileErrorForPath(kDBDamagedFileOldFormat, mFile->GetPath());
  }
  return Error(0);
}

Error DBDamagedFile::Recover(UniversalPath& destination, HRecoverStats& stats, DBLogger* logger) {
  Error err = Open();
  if (err.code != 0) return err;
  DBDamagedFileCloser closeSource(*mFile);

  HBFile target(destination);
  HBFile temp;
  err = target.CreateOpen(nullptr, mFile->IsEncrypted() ? mFile->GetEncryptionInfo() : nullptr);
  if (err.code != 0) {
    if (target.IsOpen()) (void)target.Close();
    return err;
  }
  err = temp.CreateOpen(nullptr, nullptr);
  if (err.code != 0) {
    // No half-made destination stays behind.
    (void)target.Close();
    (void)target.Delete();
    return err;
  }
  {
    DBDamagedFileLogScope log(logger);
    err = HPosInfo::RecoverFile(mFile.get(), &target, &temp, stats);
  }
  (void)temp.Close();

  HBKey<255> versionKey;
  versionKey.Concat(KStatus, KVersion);
  HBPosition root(&target);
  uint8_t version[2] = {};
  uint32_t size = 0;
  const bool stored = root.Get(versionKey, version, size, sizeof version) == HBPosition::kDataEntry &&
                      size == 2 && (version[0] | version[1]) != 0;
  if (!stored) {
    const uint8_t recovered[2] = {uint8_t(kDBDamagedFileRecoveredVersion >> 8),
                                  uint8_t(kDBDamagedFileRecoveredVersion & 0xFF)};
    root.Put(versionKey, recovered, 2);
  }
  root.Disassociate();
  (void)mFile->CopyRemoteContainerHeaderTo(target);
  Error closed = target.Close();
  return err.code != 0 ? err : closed;
}

Error DBDamagedFile::Verify(HVerifyStats* stats, DBLogger* logger, bool* insecure) {
  Error err = Open();
  if (err.code != 0) {
    if (logger == nullptr) return err;
    const DBError mapped = DBError::GetFileBasedMappedError(DBError(err), &mFile->GetPath());
    logger->Log(151, 34, mapped.code, int64_t(mapped.code));
    logger->GetOStream().flush();
    return mapped;
  }
  {
    DBDamagedFileCloser closeSource(*mFile);
    DBDamagedFileLogScope log(logger);
    if (stats) {
      ZADISlot slot(mFile.get());
      err = slot.S_Verify(stats);
    } else {
      err = mFile->Verify(false);
    }
  }
  if (err.code != 0) return err;
  return VerifyCatalogs(insecure);
}

Error DBDamagedFile::VerifyCatalogs(bool* insecure) {
  // The file opened as a database, in a session of its own.
  DBSession session;
  DBFile database(mFile->GetPath(), &session);
  Error err = database.Open(File::Permission(0), unistring(), nullptr, false);
  if (err.code == 0 && database.GetHBType() != HBFile::kHBCurrent) err = Error(kDBDamagedFileOldFormat);
  if (database.IsOpen()) (void)database.Close();
  if (err.code == 0) {
    // The account catalog is not read here yet: no insecure account is
    // reported.
    if (insecure) *insecure = false;
    return err;
  }
  if (err.code == 806 || err.code == 816) return err;
  return DBDamagedFileErrorForPath(kDBDamagedFileCatalogsDamaged, mFile->GetPath());
}

Error DBDamagedFile::Copy(const UniversalPath& destination) {
  Error err = Open();
  if (err.code != 0) return err;
  (void)mFile->Close();
  HBFile target(destination);
  err = target.CreateOpen(nullptr, nullptr);
  if (err.code != 0) return err;
  err = target.Close();
  if (err.code != 0) return err;
  return mFile->CopyData(target, kDBDamagedFileCopyChunk, nullptr);
}

Error DBDamagedFile::CopyCompressed(const UniversalPath& destination, bool clone) {
  Error err = Open();
  if (err.code != 0) return err;
  DBDamagedFileCloser closeSource(*mFile);
  return mFile->CopyCompressed(destination, nullptr, clone);
}

// ---- DamagedFileLogThread ---------------------------------------------------------------

DamagedFileLogThread::DamagedFileLogThread(DBLogger& logger) : mLogger(logger) {
  SetName("DBEngine::DamagedFileLogThread");
  if (HBEngine::sEngine && !EngineEventSender::GetEngineEventQ()) {
    HBEngine::sEngine->SetEngineEventQ(GetMsgQ(), this);
    mInstalled = true;
  }
}

DamagedFileLogThread::~DamagedFileLogThread() {
  if (mInstalled && HBEngine::sEngine) HBEngine::sEngine->SetEngineEventQ(nullptr, this);
}

void DamagedFileLogThread::Main() {
  struct Entry {
    int32_t event;
    int32_t id;
    int32_t code;  // -1: the event's first value
    int32_t values;  // 0 empty text, 1 a, 2 a b, 3 a b c, 4 b c, 5 a*2^32+b
    bool flush;
  };
  static const Entry kEntries[] = {
      {60, 14, 8430, 2, false}, {61, 15, 8431, 2, false}, {62, 16, 8432, 1, false},
      {63, 17, 8433, 2, false}, {64, 18, 8434, 2, false}, {65, 19, 8435, 1, false},
      {66, 20, 8436, 2, false}, {67, 21, 8437, 2, false}, {68, 22, 8438, 2, false},
      {69, 23, 8439, 1, false}, {70, 24, 8440, 1, false}, {71, 25, 8441, 2, false},
      {72, 26, 8442, 2, false}, {73, 27, 8443, 1, false}, {74, 28, 8444, 2, false},
      {75, 29, 8445, 0, false}, {80, 38, 8450, 3, false}, {81, 39, 8451, 1, false},
      {82, 40, 8452, 1, false}, {83, 15, 8453, 2, false}, {84, 41, 0, 1, true},
      {85, 42, 8455, 1, false}, {86, 43, 0, 1, true},     {90, 30, 0, 1, true},
      {91, 31, 0, 1, true},     {92, 32, -1, 4, true},    {93, 33, 1, 2, true},
      {94, 34, -1, 1, true},    {95, 35, 0, 1, true},     {96, 36, 0, 1, true},
      {97, 37, 0, 5, true},
  };
  const bool throttle = (mLogger.GetOptions() & 0x1) != 0;
  uint32_t events = 0;
  bool stopping = false;
  const std::shared_ptr<MsgQ>& queue = GetMsgQ();
  for (;;) {
    if (stopping && !queue->PeekMsg()) break;
    std::unique_ptr<Msg> msg(queue->GetMsg());
    if (!msg) continue;
    const int32_t code = msg->GetMsgCode();
    if (code == kDBDamagedFileStop) {
      stopping = true;
      continue;
    }
    auto* event = dynamic_cast<EngineEventMsg*>(msg.get());
    if (event == nullptr) continue;
    if (throttle) {
      // A long queue: flush only every fiftieth event instead of every line.
      const uint32_t options = mLogger.GetOptions();
      if (queue->Count() > 9) {
        mLogger.SetOptions(options & ~0x1u);
        if (events % 50 == 0) mLogger.GetOStream().flush();
      } else {
        mLogger.SetOptions(options | 0x1u);
      }
    }
    ++events;
    const uint32_t a = event->mEventValues[0];
    const uint32_t b = event->mEventValues[1];
    const uint32_t c = event->mEventValues[2];
    for (const Entry& entry : kEntries) {
      if (entry.event != code) continue;
      const int32_t logCode = entry.code == -1 ? int32_t(a) : entry.code;
      switch (entry.values) {
        case 0: mLogger.Log(151, entry.id, logCode, unistring()); break;
        case 1: mLogger.Log(151, entry.id, logCode, int64_t(a)); break;
        case 2: mLogger.Log(151, entry.id, logCode, int64_t(a), int64_t(b)); break;
        case 3: mLogger.Log(151, entry.id, logCode, int64_t(a), int64_t(b), int64_t(c)); break;
        case 4: mLogger.Log(151, entry.id, logCode, int64_t(b), int64_t(c)); break;
        case 5:
          mLogger.Log(151, entry.id, logCode, int64_t((uint64_t(a) << 32) | b));
          break;
      }
      if (entry.flush) mLogger.GetOStream().flush();
      break;
    }
    if (auto* keyEvent = dynamic_cast<EngineEventKeyMsg*>(event)) {
      if (!keyEvent->mKey.empty() && HBAbstractKey::IsValid(keyEvent->mKey.data())) {
        unistring text;
        if (DumpKey(HBAbstractKey::FromBytes(keyEvent->mKey.data()), text)) {
          mLogger.Log(151, 44, 0, text);
        }
      }
    }
  }
}

}  // namespace Velmar
