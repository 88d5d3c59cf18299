#include "Velmar/DBEngine/Catalog/DBAccess.h"

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Session/DBSessionInfo.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

DBSessionInfo* DBAccessSessionInfo() {
  Thread* thread = Thread::CurrentThread();
  return thread ? &thread->GetThreadStorage<DBSessionInfo>() : nullptr;
}

bool DBAccessIsEverythingKey(const HBAbstractKey& key) {
  if (key == KUnknown) return true;
  return key.GetLength() >= 2 && key.GetBytes()[1] >= 1 && (key.GetBytes()[2] & 0xF0) == 0xE0;
}

}  // namespace

DBAccess::DBAccess() { InitMembers(); }

DBAccess::DBAccess(DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  InitMembers();
  if (DBAccessIsEverythingKey(tableKey)) {
    mLevel = {kAllowed, kAllowed, kAllowed, kAllowed};
    mFieldLevel = kDBAccessModifiable;
  } else if (fileUser) {
    if (const DBPrivileges* set = fileUser->GetPrivileges()) set->GetTableAccess(tableKey, *this);
  }
  mFileUser = fileUser;
}

DBAccess::DBAccess(const DBAccess& other) { *this = other; }

DBAccess::~DBAccess() { DisposeMembers(); }

void DBAccess::InitMembers() {
  mLevel = {0, 0, 0, 0};
  for (auto& c : mCalc) c.reset();
  mFieldLevel = kDBAccessNone;
  mFileUser = nullptr;
}

void DBAccess::DisposeMembers() {
  for (int i = 3; i >= 0; --i) mCalc[size_t(i)].reset();
}

DBAccess& DBAccess::operator=(const DBAccess& other) {
  if (this == &other) return *this;
  for (size_t i = 0; i < 4; ++i)
    mCalc[i] = other.mCalc[i] ? std::make_unique<DBFilterCalc>(*other.mCalc[i]) : nullptr;
  mLevel = other.mLevel;
  mFieldLevel = other.mFieldLevel;
  mFileUser = other.mFileUser;
  return *this;
}

bool DBAccess::operator==(const DBAccess& other) const {
  if (mFieldLevel != other.mFieldLevel) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (mLevel[i] != other.mLevel[i]) return false;
    if (mLevel[i] == kLimited) {
      const bool a = mCalc[i] != nullptr, b = other.mCalc[i] != nullptr;
      if (a != b || (a && !(*mCalc[i] == *other.mCalc[i]))) return false;
    }
  }
  return true;
}

bool DBAccess::GetDiskFormat(HBPosition& position, uint8_t out[2]) {
  uint8_t buf[8];
  uint32_t size = 0;
  if (position.Get(KType, buf, size, sizeof buf) == HBPosition::kDataEntry && size >= 2) {
    out[0] = buf[0];
    out[1] = buf[1];
    return true;
  }
  out[0] = 0x00;
  out[1] = 0x01;
  return false;
}

void DBAccess::Load(HBPosition& position, DBFileUser* fileUser) {
  DisposeMembers();
  uint8_t b[2];
  (void)GetDiskFormat(position, b);
  uint8_t levels = b[0];
  for (int s = 3; s >= 0; --s) {
    const int32_t level = levels & 3;
    levels >>= 2;
    if (level == kLimited) {
      HBKey<3> key(uint8_t(6 + s));
      auto calc = std::make_unique<DBFilterCalc>(fileUser, position, key);
      if (calc->HasFormula()) {
        mLevel[size_t(s)] = kLimited;
        mCalc[size_t(s)] = std::move(calc);
      } else {
        mLevel[size_t(s)] = kNotAllowed;
      }
    } else {
      mLevel[size_t(s)] = level;
    }
  }
  mFieldLevel = b[1] & 3;
  mFileUser = nullptr;
}

void DBAccess::Save(HBPosition& position) const {
  uint8_t old[2];
  const bool existed = GetDiskFormat(position, old);
  uint8_t b[2];
  b[0] = uint8_t(((mLevel[0] & 3) << 6) | ((mLevel[1] & 3) << 4) | ((mLevel[2] & 3) << 2) |
                 (mLevel[3] & 3));
  b[1] = uint8_t((existed ? (old[1] & 0xFC) : 0) | (mFieldLevel & 3));
  position.Put(KType, b, 2);
}

void DBAccess::UpdateCRC(CRCContext& context) const {
  uint8_t five[5];
  for (size_t i = 0; i < 4; ++i) five[i] = uint8_t(mLevel[i]);
  five[4] = uint8_t(mFieldLevel);
  context.Update(five, uint64_t(5));
  for (size_t i = 0; i < 4; ++i)
    if (mLevel[i] == kLimited && mCalc[i]) mCalc[i]->UpdateCRC(context);
}

DBAccess::RowLevel DBAccess::GetRowAccessLevel(Selector selector) const {
  if (mFileUser && mFileUser->HasGlobalAccess()) return kAllowed;
  return RowLevel(mLevel[size_t(selector)]);
}

bool DBAccess::HasAnyAccess() const {
  if (mFileUser && mFileUser->HasGlobalAccess()) return true;
  for (int32_t l : mLevel)
    if (l != 0) return true;
  return false;
}

bool DBAccess::HasGlobalAccess(const DBFileUser* fileUser) {
  if (DBSessionInfo* info = DBAccessSessionInfo(); info && info->mGlobalAccess) return true;
  return fileUser && fileUser->HasGlobalAccess();
}

// The guest the thread's running access calculation is evaluated for.
thread_local uint32_t tDBAccessEvaluatingGuest = 0;

bool DBAccess::IsEvaluatingAccess(uint32_t guestId) {
  DBSessionInfo* info = DBAccessSessionInfo();
  return info && info->mGlobalAccess && tDBAccessEvaluatingGuest == guestId;
}

DBAccess::EvaluationScope::EvaluationScope() {
  DBSessionInfo* info = DBAccessSessionInfo();
  mPrevious = info ? info->mGlobalAccess : false;
  mPreviousGuest = tDBAccessEvaluatingGuest;
  tDBAccessEvaluatingGuest = SpoofUser::Current().GetGuestID();
  if (info) info->mGlobalAccess = true;
}

DBAccess::EvaluationScope::~EvaluationScope() {
  if (DBSessionInfo* info = DBAccessSessionInfo()) info->mGlobalAccess = mPrevious;
  tDBAccessEvaluatingGuest = mPreviousGuest;
}

bool DBAccess::HasRowAccess(Selector selector, DBCursor* cursor) const {
  DBFileUser* evaluator = mFileUser;
  if (evaluator == nullptr && cursor) evaluator = cursor->GetFileUser();
  if (HasGlobalAccess(evaluator)) return true;
  bool granted = mLevel[size_t(selector)] == kAllowed;
  if (cursor == nullptr || evaluator == nullptr || granted) return granted;
  // A Limited calculation cannot be evaluated until the formula solver
  // reads stored formulas: the record is not granted by it.
  if ((selector == kView || selector == kEdit) && mLevel[kCreate] == kAllowed) {
    // Records this file user created itself stay visible and editable.
    HBKey<64> path;
    cursor->GetKeyPath(path);
    HBKey<16> table;
    HBKey<255> rid;
    path.Extract(table, 1);
    path.ExtractLast(rid);
    if (HBFile* temp = evaluator->GetTempFile()) {
      HBPosition root(temp);
      HBKey<64> marker;
      marker.Concat(table, KAccess, rid);
      granted = root.Get(marker) != HBPosition::kNoEntry;
    }
  }
  return granted;
}

}  // namespace Velmar
