// Velmar::DBPermittedListManager: the process's list of hosts whose failed
// security check the user chose to accept.
//
// When a host's certificate (or an unencrypted connection) fails a check
// and the user connects anyway, the host's address is stored with the
// error that was accepted.  For certificate failures the entry also pins
// the certificate: its value is the decimal error code, ":" and the
// lower-case hex SHA-256 fingerprint of the certificate's DER form
// (MakeEntryValue).  DBSession::CheckPermittedList lets a later handshake
// through only when both the code and the fingerprint match, so an
// attacker's certificate with the same failure is asked about again.
// Entries without a fingerprint (from older lists) never pass that check;
// GetErrorMessage still reads their leading code.
//
// The list lives in "permittedlist.txt" in Application Support/Quillon/
// Shared, kept by a KeyValueStore (keys lowercased, values enciphered,
// file mode 0600).  Every operation re-reads the file first, so changes by
// another process are seen.
//
// Thread-safety: any thread; TheManager is made once; the store has its
// own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class Certificate;
class KeyValueStore;

class DBPermittedListManager {
 public:
  // The process-wide manager, made on first use; never destroyed.
  static DBPermittedListManager* TheManager();

  // A manager over the list file at `path` (tests; the app uses
  // TheManager).
  explicit DBPermittedListManager(const std::string& path);
  ~DBPermittedListManager();
  DBPermittedListManager(const DBPermittedListManager&) = delete;
  DBPermittedListManager& operator=(const DBPermittedListManager&) = delete;

  bool SetValue(const std::string& key, const std::string& value);
  bool GetValue(const std::string& key, std::string& value);
  bool DeleteKey(const std::string& key);
  bool DeleteAll();
  // Every entry (host -> value), both UTF-8.
  std::map<std::string, std::string> GetDecryptedMap();
  // The user-facing message for an entry of GetDecryptedMap, chosen by the
  // value's leading decimal number.
  static unistring GetErrorMessage(const std::pair<const std::string, std::string>& entry);
  // The resource (group, id) of that message.
  static std::pair<uint32_t, uint32_t> GetErrorMessageResource(const std::string& value);

  // "<code>:<SHA-256 of the certificate's DER, lower-case hex>".
  static std::string MakeEntryValue(int32_t code, const Certificate& certificate);
  // The leading decimal number of a value; 0 when it starts with none.
  static int32_t GetEntryCode(const std::string& value);

  // The list file of TheManager.
  static std::string GetDefaultPath();

 private:
  static void InitManager();
  static DBPermittedListManager* _manager;
  static std::once_flag sInitOnce;

  std::unique_ptr<KeyValueStore> mStore;
};

}  // namespace Velmar
