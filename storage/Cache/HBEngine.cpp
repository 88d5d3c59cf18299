#include "storage/Cache/HBEngine.h"

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HBOpTracer.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HFileSetMgr.h"
#include "storage/Cache/HSCacheMgr.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

// ---- Debug output ----------------------------------------------------------

bool HBLogOn(unsigned bit) { return gDebugger.IsPrintable(bit); }

void HBLog(unsigned bit, const std::string& text) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

std::string HBUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

// ---- HBEngine ----------------------------------------------------------------

HBEngine* HBEngine::sEngine = nullptr;
LongWaitMutex HBEngine::sEngineMutex;

void HBEngine::Startup(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
                       bool fileSets, bool persistentCache, bool persistentCacheSync) {
  MutexHolder<LongWaitMutex> hold(sEngineMutex);
  if (!sEngine) {
    new HBEngine(multithreaded, cacheKB, encryption, fileSets, persistentCache,
                 persistentCacheSync);
  } else if (sEngine->mCacheMgr && sEngine->mCacheMgr->GetCacheSize() < cacheKB) {
    sEngine->mCacheMgr->SetCacheSize(cacheKB);
  }
  ++sEngine->mRefCount;
}

void HBEngine::Shutdown() {
  MutexHolder<LongWaitMutex> hold(sEngineMutex);
  if (!sEngine) return;
  if (--sEngine->mRefCount == 0) {
    delete sEngine;
    sEngine = nullptr;
  }
}

HBEngine::HBEngine(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
                   bool fileSets, bool persistentCache, bool persistentCacheSync)
    : mExtension(u".qnr12"), mMultithreaded(multithreaded) {
  mUpload = !gDebugger.HasExtraFlag("UploadOptOff");
  mSecondTempFile = !gDebugger.HasExtraFlag("GlobalTemp2Off");
  sEngine = this;
  mFileLockMode = multithreaded ? (gDebugger.HasBit(97) ? 1 : 0) : 2;

  mTempFile = std::make_unique<HBFile>();

  const auto appType = ApplicationInfo::GetInstance().GetApplicationType();
  bool wantPersistent = persistentCache || gDebugger.HasExtraFlag("EnablePersistCache");
  bool persistentEnabled = wantPersistent && appType == ApplicationInfo::kAppType_Server;
  // ---- Persistent page cache (host only) ----
  uint32_t memoryKB = cacheKB;
  if (persistentEnabled) {
    memoryKB = cacheKB / 2;
    if (HBLogOn(2)) {
      HBLog(2, "HBEngine::HBEngine Persistent cache is enabled, cache will be split in two " +
                   std::to_string(memoryKB) + " KB caches.");
    }
  }
  mCacheMgr = std::make_unique<HCacheMgr>(memoryKB, multithreaded, persistentEnabled);
  mCacheMgr->StartThreads();
  if (persistentEnabled) {
    mPersistentCache =
        std::make_unique<HSCacheMgr>(cacheKB / 2, multithreaded, persistentCacheSync);
    if (mPersistentCache->IsUsable()) {
      mPersistentCache->StartThreads();
    } else {
      mPersistentCache.reset();  // the memory cache keeps every file
    }
  }
  // ---- End of persistent page cache ----

  mFileSetMgr =
      std::make_unique<HFileSetMgr>(fileSets && !gDebugger.HasExtraFlag("DisableFileSet"));
  if (gDebugger.HasExtraFlag("DisableDefaultGroup")) mFileSetMgr->SetDefaultGroup(false);

  // The scratch files are always encrypted; without given information
  // their key is a fresh identifier that lives only in this process.
  HBEncryptionInfo fresh;
  if (!encryption) {
    unistringSecure key(UUniqueID::GenerateAsHex(false));
    if (fresh.GenerateWithUserKeyAndType(key, kHBEncryptionAES256, 1).code == 0)
      encryption = &fresh;
  }
  (void)mTempFile->CreateOpen(nullptr, encryption);
  mTempPosition = new HBTempPosition();

  if (mSecondTempFile && appType == ApplicationInfo::kAppType_Server) {
    mTempFile2 = std::make_unique<HBFile>();
    (void)mTempFile2->CreateOpen(nullptr, encryption);
    mTempPosition2 = new HBTempPosition(mTempFile2.get());
  }
  mOpTracing = HBOpTracer::Init();
}

HBEngine::~HBEngine() {
  if (mCacheMgr) mCacheMgr->FlushPages(true);
  delete mTempPosition;
  mTempPosition = nullptr;
  mTempFile.reset();
  delete mTempPosition2;
  mTempPosition2 = nullptr;
  mTempFile2.reset();
  if (mPersistentCache) {
    mPersistentCache->CleanupPageCleaner();
    mPersistentCache.reset();
  }
  if (mCacheMgr) mCacheMgr->CleanupPageCleaner();
  mFileSetMgr.reset();
  mCacheMgr.reset();
  {
    MutexHolder<Mutex> hold(mEventQLock);
    mEventQ.reset();
  }
}

bool HBEngine::SearchForFile(const unistring& name, UniversalPath& path) {
  FileSearch search(name);
  HBFile* found = mFileList.FindIf([&](HBFile* f) { return search(f); });
  if (!found) return false;
  if (&path != &found->GetPath()) path = found->GetPath();
  return true;
}

void HBEngine::DumpZADIInfo() {
  if (mCacheMgr) mCacheMgr->DumpCacheInfo();
}

void HBEngine::SetEngineEventQ(const std::shared_ptr<MsgQ>& queue, void* owner) {
  MutexHolder<Mutex> hold(mEventQLock);
  mEventQ = queue;
  mEventQOwner = queue ? owner : nullptr;
}

std::shared_ptr<MsgQ> HBEngine::GetEngineEventQ() const {
  MutexHolder<Mutex> hold(mEventQLock);
  return mEventQ.lock();
}

// ---- Events ------------------------------------------------------------------

EngineEventMsg::EngineEventMsg(int32_t code, const unistring& text0, const unistring& text2)
    : Msg(code), mText0(text0), mText2(text2) {}

void EngineEventMsg::SetPath(const UniversalPath& path) {
  mPathType = path.mType;
  mPathHost = path.mDirectory;
  mPathPath = path.mName;
}

EngineEventKeyMsg::EngineEventKeyMsg(int32_t code, const uint8_t* key)
    : EngineEventMsg(code, unistring(), unistring()) {
  if (key) mKey.assign(key, key + 1 + key[0]);
}

std::shared_ptr<MsgQ> EngineEventSender::GetEngineEventQ() {
  HBEngine* engine = HBEngine::sEngine;
  return engine ? engine->GetEngineEventQ() : nullptr;
}

namespace {

void FillFile(EngineEventMsg& msg, HBFile* file, uint32_t a, uint32_t b, uint32_t c) {
  if (file) {
    msg.mBaseName = file->GetBaseName();
    msg.mFileSerial = file->GetSerialNumber();
    msg.SetPath(file->GetPath());
  }
  msg.mEventValues[0] = a;
  msg.mEventValues[1] = b;
  msg.mEventValues[2] = c;
}

}  // namespace

void EngineEventSender::Send(int32_t code, HBFile* file, uint32_t a, uint32_t b, uint32_t c) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventMsg(code, unistring(), unistring());
  FillFile(*msg, file, a, b, c);
  queue->PostMsg(msg);
}

void EngineEventSender::Send(int32_t code, HBFile* file, const uint8_t* key, uint32_t a,
                             uint32_t b, uint32_t c) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventKeyMsg(code, key);
  FillFile(*msg, file, a, b, c);
  queue->PostMsg(msg);
}

void EngineEventSender::Send(int32_t code, uint32_t value) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventMsg(code, unistring(), unistring());
  msg->mValue0 = value;
  queue->PostMsg(msg);
}

void EngineEventSender::Send(int32_t code, uint32_t a, uint32_t b, uint32_t c) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventMsg(code, unistring(), unistring());
  FillFile(*msg, nullptr, a, b, c);
  queue->PostMsg(msg);
}

void EngineEventSender::Send(int32_t code, const UniversalPath& path, uint32_t a, uint32_t b) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventMsg(code, unistring(), unistring());
  msg->SetPath(path);
  msg->mEventValues[0] = a;
  msg->mEventValues[1] = b;
  queue->PostMsg(msg);
}

void EngineEventSender::Send(int32_t code, const unistring& t1, const unistring& t2,
                             const unistring& t3, const unistring& t4) {
  auto queue = GetEngineEventQ();
  if (!queue) return;
  auto* msg = new EngineEventMsg(code, unistring(), unistring());
  msg->mFreeTexts[0] = t1;
  msg->mFreeTexts[1] = t2;
  msg->mFreeTexts[2] = t3;
  msg->mFreeTexts[3] = t4;
  queue->PostMsg(msg);
}

// ---- HBReadWriteGrabHolder ---------------------------------------------------------

HBReadWriteGrabHolder::HBReadWriteGrabHolder(HBFile* writeFile, HBFile* readFile,
                                             Thread* thread)
    : mWriteFile(writeFile), mReadFile(readFile), mThread(thread) {}

HBReadWriteGrabHolder::~HBReadWriteGrabHolder() {
  if (mHeld.load()) Release();
}

void HBReadWriteGrabHolder::Grab() {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine || !engine->IsMultithreaded()) {
    if (mWriteFile) mWriteFile->WriterGrab(false, mThread);
  } else if (mWriteFile == mReadFile) {
    if (mWriteFile) mWriteFile->ExclusiveWriterGrab(false, mThread);
  } else if (mWriteFile < mReadFile) {
    if (mWriteFile) mWriteFile->ExclusiveWriterGrab(false, mThread);
    if (mReadFile) mReadFile->ReaderGrab(false, mThread);
  } else {
    if (mReadFile) mReadFile->ReaderGrab(false, mThread);
    if (mWriteFile) mWriteFile->ExclusiveWriterGrab(false, mThread);
  }
  mHeld = true;
}

void HBReadWriteGrabHolder::Release() {
  if (!mHeld.load()) return;
  HBEngine* engine = HBEngine::sEngine;
  if (!engine || !engine->IsMultithreaded()) {
    if (mWriteFile) mWriteFile->WriterRelease(false, mThread);
  } else if (mWriteFile == mReadFile) {
    if (mWriteFile) mWriteFile->ExclusiveWriterRelease(false, mThread);
  } else if (mWriteFile < mReadFile) {
    if (mReadFile) mReadFile->ReaderRelease(false, mThread);
    if (mWriteFile) mWriteFile->ExclusiveWriterRelease(false, mThread);
  } else {
    if (mWriteFile) mWriteFile->ExclusiveWriterRelease(false, mThread);
    if (mReadFile) mReadFile->ReaderRelease(false, mThread);
  }
  mHeld = false;
  mWriteFile = mReadFile = nullptr;
  mThread = nullptr;
}

// ---- HBPad ---------------------------------------------------------------------------

HBPad::HBPad(uint32_t seed) : mMaskedSeed(seed & 0x7FFFFFFFu), mSeed(seed) {
  uint32_t x = seed;
  for (uint32_t i = 0; i < kPadBytes; ++i) {
    x = x * kMultiplier + kIncrement;
    mBytes[i] = static_cast<uint8_t>(x >> 24);
  }
}

// ---- File-list functors ----------------------------------------------------------

bool FileSearch::operator()(HBFile* file) const {
  if (!file || !file->IsOpen()) return false;
  const unistring& base = file->GetBaseName();
  return base.size() == mName.size() && base.compare(mName) == 0;
}

void HBFileList::operator()(HBFile* file) {
  if (!file) return;
  if (file->GetSerialNumber() > mMaxSerial) mMaxSerial = file->GetSerialNumber();
  if (HBLogOn(2)) {
    HBLog(2, "HBFileList: file[" + HBUtf8(file->GetPath().GetUserEntryFormat()) +
                 "], serial#: " + std::to_string(file->GetSerialNumber()) + ", max# " +
                 std::to_string(mMaxSerial));
  }
}

}  // namespace Velmar
