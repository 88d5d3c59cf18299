#include "Velmar/DBEngine/Controller/DBFileUser.h"

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Session/DBSession.h"

namespace Velmar {

std::atomic<uint32_t> DBFileUser::sCloseCount{0};

DBFileUser::~DBFileUser() = default;

Locale DBFileUser::GetLocale(const DBFileUser* /*fileUser*/) {
  // No file user is bound to a database file yet, so every file user
  // answers with the engine's default locale.
  return Locale();
}

uint32_t DBFileUser::GetSessionID() const { return mSession ? mSession->GetSessionID() : 0; }

uint32_t DBFileUser::GetFileID() const {
  return mFile ? static_cast<uint32_t>(mFile->GetSerialNumber()) : 0;
}

}  // namespace Velmar
