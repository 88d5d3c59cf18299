#include "Velmar/DBEngine/Records/DBLock.h"

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

// clang-format off
const uint8_t sLockCompat[kDBLockTypeCount][kDBLockTypeCount] = {
  //        0 IN IR IW IX  N  R RIW RIX W  X XR RR     (held)
  /* 0   */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  /* IN  */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  /* IR  */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1},
  /* IW  */ {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
  /* IX  */ {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
  /* N   */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  /* R   */ {1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1},
  /* RIW */ {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
  /* RIX */ {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
  /* W   */ {1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
  /* X   */ {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
  /* XR  */ {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
  /* RR  */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
};

namespace {
constexpr int32_t kLkIN = kDBLockIN, kLkIR = kDBLockIR, kLkIW = kDBLockIW, kLkIX = kDBLockIX, kLkN = kDBLockN,
                  kLkR = kDBLockR, kLkRIW = kDBLockRIW, kLkRIX = kDBLockRIX, kLkW = kDBLockW, kLkX = kDBLockX,
                  kLkXR = kDBLockXR, kLkRR = kDBLockRR;
}  // namespace

const int32_t sLockConversion[kDBLockTypeCount][kDBLockTypeCount] = {
  /* 0   */ {0,   kLkIN,  kLkIR,  kLkIW,  kLkIX,  kLkN,   kLkR,   kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* IN  */ {kLkIN,  kLkIN,  kLkIR,  kLkIW,  kLkIX,  kLkN,   kLkR,   kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* IR  */ {kLkIR,  kLkIR,  kLkIR,  kLkIW,  kLkIX,  kLkIR,  kLkR,   kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* IW  */ {kLkIW,  kLkIW,  kLkIW,  kLkIW,  kLkIX,  kLkIW,  kLkRIW, kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* IX  */ {kLkIX,  kLkIX,  kLkIX,  kLkIX,  kLkIX,  kLkIX,  kLkRIX, kLkRIX, kLkRIX, kLkX,  kLkX,  kLkXR, kLkRR},
  /* N   */ {kLkN,   kLkN,   kLkIR,  kLkIW,  kLkIX,  kLkN,   kLkR,   kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* R   */ {kLkR,   kLkR,   kLkR,   kLkRIW, kLkRIX, kLkR,   kLkR,   kLkRIW, kLkRIX, kLkW,  kLkX,  kLkXR, kLkRR},
  /* RIW */ {kLkRIW, kLkRIW, kLkRIW, kLkRIW, kLkRIX, kLkRIW, kLkRIW, kLkRIW, kLkRIX, kLkX,  kLkX,  kLkXR, kLkRR},
  /* RIX */ {kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkRIX, kLkX,  kLkX,  kLkXR, kLkRR},
  /* W   */ {kLkW,   kLkW,   kLkW,   kLkW,   kLkX,   kLkW,   kLkW,   kLkX,   kLkX,   kLkW,  kLkX,  kLkXR, kLkRR},
  /* X   */ {kLkX,   kLkX,   kLkX,   kLkX,   kLkX,   kLkX,   kLkX,   kLkX,   kLkX,   kLkX,  kLkX,  kLkXR, kLkXR},
  /* XR  */ {kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR,  kLkXR, kLkXR, kLkXR, kLkXR},
  /* RR  */ {kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR,  kLkRR, kLkXR, kLkXR, kLkRR},
};

const int32_t kDBLockParentLocks[kDBLockTypeCount] = {
  0, kLkIN, kLkIR, kLkIW, kLkIX, kLkIN, kLkIR, kLkIW, kLkIX, kLkIW, kLkIX, kLkIX, kLkIN,
};
// clang-format on

const char* const LockTypeNames[kDBLockTypeCount] = {
    "-no lock- ", "IN ", "IR ", "IW ", "IX ", "N  ", "R  ",
    "RIW",        "RIX", "W  ", "X  ", "XR ", "RR ",
};

const char* const LockStatusNames[7] = {"Invalid",  "Waiting",  "Granted", "Is Notify",
                                        "Timeout", "Rejected", "Canceled"};

// ----- DBLockPathObj -----

DBLockPathObj::DBLockPathObj(int32_t lockFileId, const HBAbstractKey& key, uint32_t localFileId)
    : mLockFileId(lockFileId), mKey(key), mLocalFileId(localFileId) {
  mDepth = Depth(lockFileId, mKey);
}

DBLockPathObj::DBLockPathObj(const DBLockPathObj& other)
    : RefCountedObj(),
      mLockFileId(other.mLockFileId),
      mKey(other.mKey),
      mLocalFileId(other.mLocalFileId),
      mDepth(other.mDepth) {}

int32_t DBLockPathObj::Depth(int32_t lockFileId, const HBAbstractKey& key) {
  return lockFileId == 0 ? 0 : int32_t(key.SubKeyCount()) + 1;
}

void DBLockPathObj::Truncate(int32_t n) {
  if (n <= 0) {
    mKey.Clear();
    mLockFileId = 0;
    mDepth = 0;
    return;
  }
  if (n == 1) {
    mKey.Clear();
    mDepth = Depth(mLockFileId, mKey);
    return;
  }
  while (mDepth > n) {
    mKey.TruncateLast();
    mDepth = Depth(mLockFileId, mKey);
  }
}

uint32_t DBLockPathObj::SubHash(int32_t lockFileId, const HBAbstractKey& key, int32_t depth) {
  if (depth <= 0) return 0;
  if (depth == 1) return uint32_t(lockFileId);
  return key.SubKeyHash(depth - 1);
}

void DBLockPathObj::CreateLookupKey(HBAbstractKey& out, int32_t lockFileId,
                                    const HBAbstractKey& key, int32_t depth) {
  if (depth <= 0) {
    out = KBegin;
  } else if (depth == 1) {
    out = HBInt32Key(uint32_t(lockFileId));
  } else {
    key.Extract(out, depth - 1);
  }
}

void DBLockPathObj::CreateLookupBytes(std::string& out, int32_t lockFileId,
                                      const HBAbstractKey& key, int32_t depth) {
  if (depth >= 2) {
    // Walk to the (depth-1)-th sub-key without copying the key.
    const uint8_t* b = key.GetBytes();
    const uint32_t l = b[0];
    uint32_t pos = 1;
    for (int32_t i = 1; i < depth - 1 && pos <= l; ++i) pos += b[pos] == 0 ? 2u : b[pos] + 1u;
    if (pos <= l) {
      const uint32_t step = b[pos] == 0 ? 2u : b[pos] + 1u;
      if (pos + step - 1 <= l) {
        out.assign(1, char(step));
        out.append(reinterpret_cast<const char*>(b + pos), step);
        return;
      }
    }
  }
  HBKey<255> k;
  CreateLookupKey(k, lockFileId, key, depth);
  out.assign(reinterpret_cast<const char*>(k.GetBytes()), k.GetSize());
}

// ----- DBLockUser -----

DBLockUser::DBLockUser(uint32_t sessionId, uint32_t lockId, RCConnection* connection,
                       DBLockMgr* mgr)
    : mLockMgr(mgr), mSessionId(sessionId), mLockId(lockId), mLocal(connection == nullptr) {
  SetConnection(connection);
}

DBLockUser::DBLockUser(const DBFileUser* fileUser, uint32_t transactionId)
    : mLockMgr(DBEngineController::sEngineController
                   ? DBEngineController::sEngineController->GetLockMgr()
                   : nullptr),
      mSessionId(fileUser ? fileUser->GetSessionID() : 0),
      mLockId(transactionId),
      mLocal(true) {}

DBLockPath DBLock::MakePath(const DBFileUser* fileUser, const HBAbstractKey& key) {
  const uint32_t fileId = fileUser ? fileUser->GetFileID() : 0;
  return MakePath(int32_t(fileId), key, fileId);
}

void DBLockUser::Set(const DBLockUser& other) {
  if (this == &other) return;
  mLockMgr = other.mLockMgr;
  mSessionId = other.mSessionId;
  mLockId = other.mLockId;
  mLocal = other.mLocal;
  SetConnection(other.mConnection);
}

void DBLockUser::SetConnection(RCConnection* connection) {
  if (connection == mConnection) return;
  if (connection) connection->IncrementReferenceCount();
  if (mConnection) mConnection->DecrementReferenceCount();
  mConnection = connection;
}

unistring DBLockUser::GetUserName(uint32_t fileId) const {
  unistring name;
  if (mConnection) {
    if (NetHostSession* host = DBSession::GetNetHostSession(false))
      if (NetGuestFile* guest = host->GetNetGuestInfo(mConnection, mSessionId, fileId))
        name = guest->mAccountName;
  } else if (DBSession* session = DBSession::GetSessionFromID(mSessionId)) {
    session->GetAccountName(fileId, name);
  }
  return name.empty() ? unistring(u"?") : name;
}

// ----- DBLockError -----

bool DBLockError::Retrieve(const Error& err) {
  auto* ext = dynamic_cast<DBLockError*>(err.GetExtendedError());
  if (ext == nullptr) return false;
  *this = *ext;
  return true;
}

namespace {
void DBLockErrorAddClientKind(unistring& user, const unistring& kind) {
  if (!kind.empty() && kind != DBLockMgr::kQNAppString) {
    user += u" [";
    user += kind;
    user += u"]";
  }
}
}  // namespace

void DBLockError::AppendUser(const DBLockUser& holder) {
  const uint32_t fileId = mLock.mPath.Get() ? uint32_t(mLock.mPath->GetLockFileID()) : 0;
  unistring sessionName = u"?";
  unistring userName = u"?";
  bool done = false;
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (holder.GetConnection() && host) {
    if (NetGuestFile* guest =
            host->GetNetGuestInfo(holder.GetConnection(), holder.GetSessionID(), fileId)) {
      userName = guest->mAccountName;
      DBLockErrorAddClientKind(userName, guest->mClientKind);
      sessionName = guest->GetShortSessionName();
      done = true;
    }
  }
  if (!done) {
    DBSession::ForEachSession([&](DBSession& session) {
      if (session.GetID() != holder.GetSessionID()) return false;
      if (&session == host) {
        sessionName = DBLockMgr::GetAdminName();
        userName.clear();
      } else {
        sessionName = session.GetShortSessionName();
        unistring account;
        if (session.GetAccountName(fileId, account)) {
          userName = account;
          DBLockErrorAddClientKind(userName, session.GetClientKind());
        }
      }
      return true;
    });
  }
  AppendUser(sessionName, userName);
}

void DBLockError::AppendUser(const unistring& sessionName, const unistring& userName) {
  if (!mConflictNames.empty()) mConflictNames.push_back(u'\r');
  mConflictNames += sessionName;
  mConflictNames += u" (";
  mConflictNames += userName;
  mConflictNames += u")";
}

unistring DBLockError::GetConflictNameList() const {
  unistring out = mConflictNames;
  const unistring& guest = DBUserAccount::sGuestAccountName;
  const unistring replacement = DBLockMgr::GetGuestName();
  if (guest.empty()) return out;
  size_t at = 0;
  while ((at = out.find(guest, at)) != unistring::npos) {
    out.replace(at, guest.size(), replacement);
    at += replacement.size();
  }
  return out;
}

int32_t DBLockError::GetConflictNameStringElide(unistring& out, uint32_t maximum) const {
  out.clear();
  if (maximum == 0) return 0;  // nothing fits; an empty text and no names
  out = GetConflictNameList();
  if (out.empty()) return 0;
  int32_t replaced = 0;
  size_t at = 0;
  while ((at = out.find(u'\r', at)) != unistring::npos) {
    out.replace(at, 1, u"; ");
    at += 2;
    ++replaced;
  }
  if (out.size() > maximum) {
    out.resize(maximum - 1);
    out.push_back(char16_t(0x2026));
  }
  return replaced + 1;
}

}  // namespace Velmar
