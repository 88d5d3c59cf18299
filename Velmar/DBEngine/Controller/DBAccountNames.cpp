#include "Velmar/DBEngine/Controller/DBAccountNames.h"

#include <atomic>

#include "cloud/Factory/CloudFactory.h"

namespace Velmar {

std::map<unistring, std::pair<Tick, unistring>> gGuidToNameCache;
Mutex gGuidToNameCacheMutex;

namespace {

constexpr uint32_t kAccountNamesFreshSeconds = 599;
std::atomic<OrganizationApiMaker> sAccountNamesMaker{nullptr};

// Asks the service through a new client; the client is deleted after the
// answer.  `ask` fills `name` and answers whether it found one.
template <typename Ask>
unistring AccountNamesFetch(const unistring& cacheID, Ask ask) {
  if (cacheID.empty()) return u"<Unknown>";
  unistring result = cacheID;
  unistring cached;
  if (HasCacheEntry(cacheID, cached)) return cached;
  std::unique_ptr<IOrganizationApi> api(MakeOrganizationApi());
  if (!api) return result;
  unistring name;
  if (ask(*api, name) && !name.empty()) {
    result = name;
    AddCacheEntry(cacheID, name);
  }
  return result;
}

// The API host of the organisation commands of the account service.
constexpr int32_t kAccountNamesOrganizationCommand = 5;

}  // namespace

IOrganizationApi* MakeOrganizationApi() {
  OrganizationApiMaker maker = sAccountNamesMaker.load();
  if (maker == nullptr) return nullptr;
  unistring host;
  if (!CloudFactory::GetAPICommandHost(kAccountNamesOrganizationCommand, host, true, false) ||
      host.empty()) {
    return nullptr;
  }
  return maker(host);
}

OrganizationApiMaker SetOrganizationApiMaker(OrganizationApiMaker maker) {
  return sAccountNamesMaker.exchange(maker);
}

bool HasCacheEntry(const unistring& id, unistring& name) {
  MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
  auto it = gGuidToNameCache.find(id);
  if (it == gGuidToNameCache.end()) return false;
  if (Tick::DiffSecs(Tick(), it->second.first) > kAccountNamesFreshSeconds) {
    gGuidToNameCache.erase(it);
    return false;
  }
  name = it->second.second;
  return true;
}

void AddCacheEntry(const unistring& id, const unistring& name) {
  MutexHolder<Mutex> hold(gGuidToNameCacheMutex);
  gGuidToNameCache.emplace(id, std::make_pair(Tick(), name));
}

unistring FetchTeamNameFromQNIDTeamID(const unistring& teamID) {
  return AccountNamesFetch(teamID, [&](IOrganizationApi& api, unistring& name) {
    std::shared_ptr<IOrganizationApi::Organization> organization = api.getOrganizationById(teamID);
    if (!organization) return false;
    name = organization->getOrganizationName();
    return true;
  });
}

unistring FetchGroupNameFromQNIDGroupID(const unistring& teamID, const unistring& groupID) {
  return AccountNamesFetch(groupID, [&](IOrganizationApi& api, unistring& name) {
    std::shared_ptr<std::vector<IOrganizationApi::Group>> groups =
        api.getAllGroupsForOrganization(teamID);
    if (!groups) return false;
    for (const IOrganizationApi::Group& group : *groups) {
      if (group.getGroupID().CaseInsensitiveEqual(groupID)) {
        name = group.getGroupName();
        return true;
      }
    }
    return false;
  });
}

unistring FetchEmailNameFromQNIDEmailID(const unistring& teamID, const unistring& userID) {
  return AccountNamesFetch(userID, [&](IOrganizationApi& api, unistring& name) {
    std::shared_ptr<std::vector<IOrganizationApi::User>> users =
        api.getAllUsersForOganization(teamID);
    if (!users) return false;
    for (const IOrganizationApi::User& user : *users) {
      if (user.getUserID().CaseInsensitiveEqual(userID)) {
        name = user.getEmail();
        return true;
      }
    }
    return false;
  });
}

}  // namespace Velmar
