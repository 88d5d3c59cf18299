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
// The cloud clients provide it; an answer is null when the call failed or
// the service sent none.
class IOrganizationApi {
 public:
  // The answers, as the service's client models them.
  class Organization {
   public:
    explicit Organization(const unistring& name = unistring()) : mName(name) {}
    const unistring& getOrganizationName() const { return mName; }

   private:
    unistring mName;
  };
  class Group {
   public:
    Group(const unistring& id, const unistring& name) : mId(id), mName(name) {}
    const unistring& getGroupID() const { return mId; }
    const unistring& getGroupName() const { return mName; }

   private:
    unistring mId, mName;
  };
  class User {
   public:
    User(const unistring& id, const unistring& email) : mId(id), mEmail(email) {}
    const unistring& getUserID() const { return mId; }
    const unistring& getEmail() const { return mEmail; }

   private:
    unistring mId, mEmail;
  };

  virtual ~IOrganizationApi() = default;
  virtual std::shared_ptr<Organization> getOrganizationById(const unistring& teamID) = 0;
  virtual std::shared_ptr<std::vector<Group>> getAllGroupsForOrganization(
      const unistring& teamID) = 0;
  virtual std::shared_ptr<std::vector<User>> getAllUsersForOganization(
      const unistring& teamID) = 0;
};

// A new client of the organisation API on the account service's API host
// for command 5 (CloudFactory::GetAPICommandHost) as its base URL; the
// caller deletes it.  Null when no API host is configured or no client
// maker is installed.  The cloud layer installs the maker of its client
// with SetOrganizationApiMaker.
IOrganizationApi* MakeOrganizationApi();
using OrganizationApiMaker = IOrganizationApi* (*)(const unistring& baseURL);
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
