// Velmar::DBPassword: the salted hash of an account's password, and its
// stored record.  The password itself is never kept.
//
// The record (31 to 62 bytes under one key of the account): format byte 1,
// the 10-byte salt, the 20-byte hash, then a tail of n = (byte 12 & 0x1F)
// bytes, tail byte i = byte (1 + i) XOR byte (11 + i).  A 31-byte record is
// the older fixed-size form; Write always writes the variable-size form.
//
// The hash is PBKDF2-HMAC-SHA-1 (one iteration) over the password after its
// hashing decomposition, laid out as big-endian UTF-16 XORed with the
// engine's mixing constant; remote logins hash with the same function.
//
// Salts come from one process-wide generator seeded at engine start
// (SetSeed).  An object is used by one thread at a time; hash buffers are
// wiped before they are freed or replaced.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/PasswordHash.h"

namespace Velmar {

class CRCContext;
class HBAbstractKey;
class HBPosition;

class DBPassword {
 public:
  static constexpr uint32_t kSaltSize = 10;
  static constexpr uint32_t kHashSize = 20;
  static constexpr uint32_t kFixedRecordSize = 31;
  static constexpr uint32_t kMaxRecordSize = 62;

  // Format 0, a zero salt and a zero hash: verifies no password.
  DBPassword();
  ~DBPassword();
  DBPassword(const DBPassword&) = delete;
  DBPassword& operator=(const DBPassword&) = delete;

  // Format 1, a new salt and the hash of `password` under it.
  void Set(const unistring& password);
  // Whether `password` hashes to the stored hash under the stored salt;
  // false for any password while the format is not 1.
  bool Verify(const unistring& password) const;

  // The record hash of `password` under a 10-byte salt into `out` (20
  // bytes).  False when the digest could not be computed (out is zeros).
  static bool ComputePasswordHash(const unistring& password, const uint8_t* salt, PasswordHash& out);

  static void SetSeed(uint32_t seed) { sSeed.store(seed); }
  static uint32_t GetSeed() { return sSeed.load(); }
  // Ten steps of the process's generator make the salt; the hash is wiped.
  void NewSalt();

  // Reads the record under `key`: true when a well-formed record was found
  // (format 1).  A missing, short, overlong or inconsistent record gives
  // false and leaves format, salt and hash as they were.
  bool Read(HBPosition& position, const HBAbstractKey& key);
  // Writes the record in the variable-size form, replacing any earlier one.
  void Write(HBPosition& position, const HBAbstractKey& key) const;

  // Adds the format byte, the salt and the hash to a running digest.
  void UpdateCRC(CRCContext& context) const;

  // Salt and hash out or in; the format is not touched.
  void Get(uint8_t* salt, PasswordHash& hash) const;
  void Set(const uint8_t* salt, const PasswordHash& hash);

  uint8_t GetFormat() const { return mFormat; }
  // Whether the record last read was in the variable-size form.
  bool IsVariableSizeFormat() const { return mVariableSize; }

 private:
  uint8_t mFormat = 0;
  uint8_t mSalt[kSaltSize] = {};
  PasswordHash mHash;
  bool mVariableSize = false;

  static std::atomic<uint32_t> sSeed;
};

// The extended detail of error 208: a password shorter than the privilege
// set's minimum (minimum 0: a password is required).
class DBMinPassLengthError : public ExtendedError {
 public:
  explicit DBMinPassLengthError(uint32_t minimum = 0) : ExtendedError(208, int32_t(minimum)) {}
  ExtendedError* MakePtr() const override { return new DBMinPassLengthError(*this); }
  // Copies code and minimum from `err`'s detail when it is one of these.
  bool Retrieve(const Error& err);

  uint32_t GetMinimum() const { return uint32_t(value); }
};

}  // namespace Velmar
