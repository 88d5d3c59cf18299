#include "cloud/Identity/PasswordKeychain.h"

#include <string>

#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "platform/Keychain/Keychain.h"

namespace Velmar {

namespace {

std::string PasswordUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

int32_t Map(Platform::KeychainStatus status) {
  switch (status) {
    case Platform::KeychainStatus::kOk: return PasswordKeychain::kKeychainSuccess;
    case Platform::KeychainStatus::kNotFound: return PasswordKeychain::kKeychainItemNotFound;
    default: return PasswordKeychain::kKeychainFailed;
  }
}

}  // namespace

unistring EARPathToService(const UniversalPath& path) {
  CRCContext context;
  context.Update(path.GetUserEntryFormat());
  CRC digest;
  context.Finalize(digest);
  unistring name(u"com.quillon.cache.");
  name += digest.ConvertDataToBase16String();
  return name;
}

bool PasswordKeychain::ComputeRealServiceName(int32_t facility, const unistring& name,
                                              unistring& service) {
  switch (facility) {
    case PasswordKeychainSupport::kFacilityEAR: service = u"QNREAR: "; break;
    case PasswordKeychainSupport::kFacilityGlobalEAR: service = u"QNRGLOBALEAR: "; break;
    case PasswordKeychainSupport::kFacilityBlob: service = u"QNRBLOB: "; break;
    default: return false;
  }
  service += name;
  return true;
}

int32_t PasswordKeychain::LookupEARPassword(int32_t facility, const UniversalPath& path,
                                            unistringSecure& password) {
  unistring service;
  if (!ComputeRealServiceName(facility, EARPathToService(path), service)) return kKeychainFailed;
  std::string secret;
  // One item per service name: the account is not part of the look-up.
  int32_t result = Map(Platform::IKeychain::Shared().Get(PasswordUtf8(service), "", secret));
  if (result == kKeychainSuccess) password.ConvertFromStdString(secret, Unicode::kEncoding_UTF8);
  SecureClear(secret);
  return result;
}

void PasswordKeychain::AddOrUpdateEARPassword(int32_t facility, const UniversalPath& path,
                                              const unistring& password,
                                              const unistring& description) {
  (void)description;
  unistring service;
  if (!ComputeRealServiceName(facility, EARPathToService(path), service)) return;
  std::string secret = PasswordUtf8(password);
  (void)Platform::IKeychain::Shared().Set(PasswordUtf8(service), "", secret);
  SecureClear(secret);
}

namespace {
std::string PasswordKeychainBlobService() {
  unistring service;
  PasswordKeychain::ComputeRealServiceName(PasswordKeychainSupport::kFacilityBlob, u"nbx",
                                           service);
  return PasswordUtf8(service);
}
}  // namespace

int32_t PasswordKeychain::LookupBlob(std::string& out) {
  std::string stored;
  const int32_t result =
      Map(Platform::IKeychain::Shared().Get(PasswordKeychainBlobService(), "", stored));
  if (result != kKeychainSuccess) return result;
  std::string decoded = ConversionUtils::ConvertFromBase64(stored);
  SecureClear(stored);
  out += decoded;
  SecureClear(decoded);
  return kKeychainSuccess;
}

int32_t PasswordKeychain::AddOrUpdateBlob(const std::string& blob) {
  std::string encoded;
  int length = 0;
  if (!blob.empty() &&
      ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(blob.data()),
                                       uint32_t(blob.size()), encoded, length, false)
              .code != 0) {
    return kKeychainFailed;
  }
  const int32_t result =
      Map(Platform::IKeychain::Shared().Set(PasswordKeychainBlobService(), "", encoded));
  SecureClear(encoded);
  return result;
}

int32_t PasswordKeychain::DeletePassword(int32_t facility, const unistring& name) {
  unistring service;
  if (!ComputeRealServiceName(facility, name, service)) return kKeychainFailed;
  return Map(Platform::IKeychain::Shared().Remove(PasswordUtf8(service), ""));
}

}  // namespace Velmar
