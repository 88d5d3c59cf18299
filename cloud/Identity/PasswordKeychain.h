// Velmar::PasswordKeychain: the device keychain's saved secrets.
//
// Only what the engine uses is built: the encryption-at-rest password of a
// local cache file, looked up, stored and deleted under one service name
// per file; and the one blob item (facility 8: the cloud platform's
// refresh token), kept Base64-encoded.  The service name is the facility's prefix
// followed by the file's encryption-at-rest name (EARPathToService).
// Every call goes to the platform keychain (Platform::IKeychain::Shared);
// nothing is cached in memory.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class PasswordKeychainSupport {
 public:
  enum Facility : int32_t {
    kFacilityEAR = 4,
    kFacilityGlobalEAR = 5,
    kFacilityBlob = 8,
  };
};

// "com.quillon.cache." and the upper-case hex MD5 of the path's user-entry
// form (each UTF-16 unit high byte first).
unistring EARPathToService(const UniversalPath& path);

class PasswordKeychain {
 public:
  // Keychain result codes.
  static constexpr int32_t kKeychainSuccess = 0;
  static constexpr int32_t kKeychainItemNotFound = 3;
  static constexpr int32_t kKeychainFailed = 4;

  // Sets `service` to the facility's prefix and `name`; false for a
  // facility without a service name.
  static bool ComputeRealServiceName(int32_t facility, const unistring& name, unistring& service);
  // 0 and the stored text when the file has a password under the facility.
  static int32_t LookupEARPassword(int32_t facility, const UniversalPath& path,
                                   unistringSecure& password);
  static void AddOrUpdateEARPassword(int32_t facility, const UniversalPath& path,
                                     const unistring& password, const unistring& description);
  // 0 and the decoded blob appended to `out` when the keychain holds the
  // blob item; otherwise the keychain's error (3 when there is none).
  static int32_t LookupBlob(std::string& out);
  // Stores `blob` Base64-encoded as the blob item; 0 on success.
  static int32_t AddOrUpdateBlob(const std::string& blob);
  // Deletes the item stored under `name` for the facility.
  static int32_t DeletePassword(int32_t facility, const unistring& name);
};

}  // namespace Velmar
