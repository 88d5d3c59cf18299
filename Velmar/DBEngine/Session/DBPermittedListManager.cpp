#include "Velmar/DBEngine/Session/DBPermittedListManager.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "cloud/Identity/KeyValueStore.h"

namespace Velmar {

DBPermittedListManager* DBPermittedListManager::_manager = nullptr;
std::once_flag DBPermittedListManager::sInitOnce;

namespace {
// The store's user number: the process's user id modulo 10000, 501 for 0.
uint32_t DBPermittedListUserNumber() {
  const uint32_t number = uint32_t(::getuid()) % 10000u;
  return number == 0 ? 501u : number;
}
}  // namespace

std::string DBPermittedListManager::GetDefaultPath() {
  std::filesystem::path folder(
      Directory::GetDirectory(Directory::kApplicationSupportDirectory)->GetOSCommandLineFormat());
  folder /= "Quillon";
  folder /= "Shared";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return (folder / "permittedlist.txt").string();
}

void DBPermittedListManager::InitManager() { _manager = new DBPermittedListManager(GetDefaultPath()); }

DBPermittedListManager* DBPermittedListManager::TheManager() {
  std::call_once(sInitOnce, InitManager);
  return _manager;
}

DBPermittedListManager::DBPermittedListManager(const std::string& path)
    : mStore(std::make_unique<KeyValueStore>(path, std::string(), DBPermittedListUserNumber(), 0)) {}

DBPermittedListManager::~DBPermittedListManager() = default;

bool DBPermittedListManager::SetValue(const std::string& key, const std::string& value) {
  if (!mStore) return false;
  mStore->Reload();
  return mStore->SetValue(key, value);
}

bool DBPermittedListManager::GetValue(const std::string& key, std::string& value) {
  if (!mStore) return false;
  mStore->Reload();
  return mStore->GetValue(key, value);
}

bool DBPermittedListManager::DeleteKey(const std::string& key) {
  if (!mStore) return false;
  mStore->Reload();
  return mStore->DeleteKey(key, false);
}

bool DBPermittedListManager::DeleteAll() {
  if (!mStore) return false;
  mStore->Reload();
  return mStore->DeleteAll();
}

std::map<std::string, std::string> DBPermittedListManager::GetDecryptedMap() {
  if (!mStore) return {};
  mStore->Reload();
  return mStore->GetDecryptedKeyMap();
}

int32_t DBPermittedListManager::GetEntryCode(const std::string& value) {
  int64_t code = 0;
  size_t i = 0;
  while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])) && code < 1000000) {
    code = code * 10 + (value[i] - '0');
    ++i;
  }
  return i == 0 ? 0 : int32_t(code);
}

std::pair<uint32_t, uint32_t> DBPermittedListManager::GetErrorMessageResource(
    const std::string& value) {
  switch (GetEntryCode(value)) {
    case 1503: return {129, 1314};
    case 8552: return {129, 1632};
    case 20630: return {161, 1};
    case 20631: return {161, 3};
    case 20633: return {161, 0};
    case 20648: return {161, 18};
    default: return {161, 2};
  }
}

unistring DBPermittedListManager::GetErrorMessage(
    const std::pair<const std::string, std::string>& entry) {
  const auto [group, id] = GetErrorMessageResource(entry.second);
  return DBResource::GetResourceString(group, id, 1);
}

std::string DBPermittedListManager::MakeEntryValue(int32_t code, const Certificate& certificate) {
  const std::string& der = certificate.GetX509DERContent();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) length = 0;
  static const char kPermittedHexDigits[] = "0123456789abcdef";
  std::string value = std::to_string(code) + ":";
  for (unsigned int i = 0; i < length; ++i) {
    const unsigned char b = digest[i];
    value += kPermittedHexDigits[b >> 4];
    value += kPermittedHexDigits[b & 0xF];
  }
  return value;
}

}  // namespace Velmar
