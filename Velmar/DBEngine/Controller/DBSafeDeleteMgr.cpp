#include "Velmar/DBEngine/Controller/DBSafeDeleteMgr.h"

#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

DBSafeDeleteMgr::~DBSafeDeleteMgr() {
  MutexHolder<Mutex> hold(mMutex);
  mNodes.clear();
}

bool DBSafeDeleteMgr::Holdable(const HBAbstractKey& key) {
  if (key.GetLength() <= 1) return false;
  if (key.GetBytes()[1] == 0) return false;  // the first sub-key is empty
  if (key.GetLength() > kMaxNominalKeyLength) {
    unistring text;
    key.InternalKeyToText(text);
    HBLog(Debug::kAlwaysPrint,
          "DBSafeDeleteMgr::Add keyOrg:" + HBUtf8(text) + " exceeds kMaxNominalKeyLength");
    return false;
  }
  return true;
}

ReentrantMutex* DBSafeDeleteMgr::Add(const HBAbstractKey& key, bool wantLock) {
  if (!Holdable(key)) return nullptr;
  MutexHolder<Mutex> hold(mMutex);
  HBKey<31> k(key);
  auto it = mNodes.find(k);
  if (it != mNodes.end()) {
    ++it->second.count;
  } else {
    mNodes[k].count = 1;
    HBKey<31> prefix(k);
    while (prefix.SubKeyCount() > 1) {
      prefix.TruncateLast();
      auto p = mNodes.find(prefix);
      if (p != mNodes.end()) {
        ++p->second.count;
        break;
      }
      mNodes[prefix].count = 1;
    }
  }
  if (!wantLock) return nullptr;
  HBKey<255> topBytes;
  k.Extract(topBytes, 1);
  Node& top = mNodes[HBKey<31>(topBytes)];
  if (top.ownLock) return top.ownLock.get();
  if (top.usesBuiltIn) return &mBuiltInLock;
  if (!mBuiltInHandedOut) {
    mBuiltInHandedOut = true;
    top.usesBuiltIn = true;
    return &mBuiltInLock;
  }
  top.ownLock = std::make_unique<ReentrantMutex>();
  return top.ownLock.get();
}

void DBSafeDeleteMgr::Remove(const HBAbstractKey& key) {
  if (key.GetLength() <= 1 || key.GetBytes()[1] == 0 || key.GetLength() > kMaxNominalKeyLength) {
    return;
  }
  MutexHolder<Mutex> hold(mMutex);
  HBKey<31> k(key);
  auto it = mNodes.find(k);
  if (it == mNodes.end()) return;
  while (true) {
    if (--it->second.count > 0) return;
    if (it->second.usesBuiltIn) mBuiltInHandedOut = false;
    mNodes.erase(it);
    if (k.SubKeyCount() <= 1 || mNodes.empty()) return;
    k.TruncateLast();
    it = mNodes.find(k);
    if (it == mNodes.end()) return;
  }
}

bool DBSafeDeleteMgr::Exist(const HBAbstractKey& key) const {
  if (key.GetLength() > kMaxNominalKeyLength) return false;
  MutexHolder<Mutex> hold(mMutex);
  return mNodes.count(HBKey<31>(key)) != 0;
}

uint32_t DBSafeDeleteMgr::GetCount(const HBAbstractKey& key) const {
  if (key.GetLength() > kMaxNominalKeyLength) return 0;
  MutexHolder<Mutex> hold(mMutex);
  auto it = mNodes.find(HBKey<31>(key));
  return it == mNodes.end() ? 0 : it->second.count;
}

}  // namespace Velmar
