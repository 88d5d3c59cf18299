// Readable names of account-service teams, groups and users.
//
// Accounts of the maker's account service store only ids; the fetchers ask
// the service's organisation API for the names and keep them in a
// process-wide cache (gGuidToNameCache) for 599 seconds.  A failed or empty
// answer falls back to the id (an empty id reads "<Unknown>") and is asked
// again next time.  The cache mutex is never held while the service is
// asked.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

// What the fetchers need of the organisation API of the account service.
// The cloud clients provide it; each answer is false when the call failed.
class IOrganizationApi {
 public:
  struct Named {
    unistring id;
    unistring name;
  };
  virtual ~IOrganizationApi() = default;
  virtual bool getOrganizationById(const unistring& teamID, unistring& organizationName) = 0;
  virtual bool getAllGroupsForOrganization(const unistring& teamID, std::vector<Named>& groups) = 0;
  // Users with their e-mail addresses as names.
  virtual bool getAllUsersForOganization(const unistring& teamID, std::vector<Named>& users) = 0;
};

// A new client of the organisation API (the caller deletes it), or null
// when no account service is available.  The cloud layer installs the
// maker of its client with SetOrganizationApiMaker.
IOrganizationApi* MakeOrganizationApi();
using OrganizationApiMaker = IOrganizationApi* (*)();
OrganizationApiMaker SetOrganizationApiMaker(OrganizationApiMaker maker);

extern std::map<unistring, std::pair<Tick, unistring>> gGuidToNameCache;
extern Mutex gGuidToNameCacheMutex;

// A fresh cached name (stored 599 seconds ago or less); a stale entry is
// removed.
bool HasCacheEntry(const unistring& id, unistring& name);
// Stores the name unless the id is present.
void AddCacheEntry(const unistring& id, const unistring& name);

unistring FetchTeamNameFromQNIDTeamID(const unistring& teamID);
unistring FetchGroupNameFromQNIDGroupID(const unistring& teamID, const unistring& groupID);
unistring FetchEmailNameFromQNIDEmailID(const unistring& teamID, const unistring& userID);

}  // namespace Velmar
