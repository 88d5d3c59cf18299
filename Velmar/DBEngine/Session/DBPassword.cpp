#include "Velmar/DBEngine/Session/DBPassword.h"

#include <cstring>

#include "Velmar/Support/Core/SecureClear.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

std::atomic<uint32_t> DBPassword::sSeed{0};

namespace {

// The engine's password mixing constant.  Every record written by this
// system is hashed with it: changing it makes every stored password fail.
constexpr uint8_t kDBPasswordMix[30] = {0x5B, 0xC1, 0x07, 0x9E, 0x3A, 0xF4, 0x62, 0x18, 0xD7, 0x2C,
                                        0x91, 0x4F, 0xE8, 0x35, 0xA6, 0x0B, 0x7D, 0xC9, 0x53, 0x1E,
                                        0xB2, 0x68, 0xF0, 0x2D, 0x84, 0x47, 0x9A, 0x11, 0xE5, 0x3C};

}  // namespace

DBPassword::DBPassword() : mHash(kHashSize) {}

DBPassword::~DBPassword() { SecureClear(mSalt, sizeof mSalt); }

bool DBPassword::ComputePasswordHash(const unistring& password, const uint8_t* salt,
                                     PasswordHash& out) {
  return PasswordHash::ComputePasswordHash(password, salt, kSaltSize, kDBPasswordMix,
                                           sizeof kDBPasswordMix, 1, out,
                                           PasswordHash::kSHA1) == 1;
}

void DBPassword::NewSalt() {
  uint32_t seed = sSeed.load();
  for (uint8_t& b : mSalt) {
    seed = seed * 1953125u + 316907905u;
    b = uint8_t(seed >> 24);
  }
  sSeed.store(seed);
  mHash.SetData(nullptr, kHashSize);
}

void DBPassword::Set(const unistring& password) {
  mFormat = 1;
  NewSalt();
  PasswordHash hash(kHashSize);
  ComputePasswordHash(password, mSalt, hash);
  mHash.Set(hash);
}

bool DBPassword::Verify(const unistring& password) const {
  if (mFormat != 1) return false;
  PasswordHash computed(kHashSize);
  if (!ComputePasswordHash(password, mSalt, computed)) return false;
  bool same = mHash.GetLength() == kHashSize;
  uint8_t diff = 0;
  for (uint32_t i = 0; same && i < kHashSize; ++i) diff |= computed.GetData()[i] ^ mHash.GetData()[i];
  // `computed` wipes itself as it goes out of scope.
  return same && diff == 0;
}

bool DBPassword::Read(HBPosition& position, const HBAbstractKey& key) {
  // One byte more than the longest record, so an overlong one is seen.
  uint8_t record[kMaxRecordSize + 1] = {};
  uint32_t length = 0;
  const bool found = position.Get(key, record, length, sizeof record) != HBPosition::kNoEntry;
  mVariableSize = found && length >= kFixedRecordSize + 1;
  bool accepted = false;
  if (mVariableSize) {
    const uint32_t n = record[12] & 0x1F;
    accepted = length == kFixedRecordSize + n;
    for (uint32_t i = 0; accepted && i < n; ++i)
      accepted = record[kFixedRecordSize + i] == uint8_t(record[1 + i] ^ record[11 + i]);
  } else {
    accepted = found && length == kFixedRecordSize;
  }
  if (accepted) {
    mFormat = record[0];
    std::memcpy(mSalt, record + 1, kSaltSize);
    mHash.SetData(record + 1 + kSaltSize, kHashSize);
  }
  SecureClear(record, sizeof record);
  return accepted && mFormat == 1;
}

void DBPassword::Write(HBPosition& position, const HBAbstractKey& key) const {
  uint8_t record[kMaxRecordSize] = {};
  record[0] = 1;
  std::memcpy(record + 1, mSalt, kSaltSize);
  if (mHash.GetLength() >= kHashSize) std::memcpy(record + 1 + kSaltSize, mHash.GetData(), kHashSize);
  const uint32_t n = record[12] & 0x1F;
  for (uint32_t i = 0; i < n; ++i) record[kFixedRecordSize + i] = uint8_t(record[1 + i] ^ record[11 + i]);
  position.Put(key, record, kFixedRecordSize + n);
  SecureClear(record, sizeof record);
}

void DBPassword::UpdateCRC(CRCContext& context) const {
  context.Update(&mFormat, 1);
  context.Update(mSalt, kSaltSize);
  uint8_t hash[kHashSize] = {};
  if (mHash.GetLength() >= kHashSize) std::memcpy(hash, mHash.GetData(), kHashSize);
  context.Update(hash, kHashSize);
  SecureClear(hash, sizeof hash);
}

void DBPassword::Get(uint8_t* salt, PasswordHash& hash) const {
  std::memcpy(salt, mSalt, kSaltSize);
  hash.Set(mHash);
}

void DBPassword::Set(const uint8_t* salt, const PasswordHash& hash) {
  std::memcpy(mSalt, salt, kSaltSize);
  mHash.Set(hash);
}

bool DBMinPassLengthError::Retrieve(const Error& err) {
  auto* details = dynamic_cast<DBMinPassLengthError*>(err.GetExtendedError());
  if (details == nullptr) return false;
  code = details->code;
  value = details->value;
  return true;
}

}  // namespace Velmar
