#include "Velmar/DBEngine/Controller/DBAccountNames.h"

#include <atomic>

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

bool AccountNamesFind(const std::vector<IOrganizationApi::Named>& items, const unistring& id,
                      unistring& name) {
  for (const auto& item : items) {
    if (item.id.CaseInsensitiveEqual(id)) {
      name = item.name;
      return true;
    }
  }
  return false;
}

}  // namespace

IOrganizationApi* MakeOrganizationApi() {
  OrganizationApiMaker maker = sAccountNamesMaker.load();
  return maker ? maker() : nullptr;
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
    return api.getOrganizationById(teamID, name);
  });
}

unistring FetchGroupNameFromQNIDGroupID(const unistring& teamID, const unistring& groupID) {
  return AccountNamesFetch(groupID, [&](IOrganizationApi& api, unistring& name) {
    std::vector<IOrganizationApi::Named> groups;
    return api.getAllGroupsForOrganization(teamID, groups) && AccountNamesFind(groups, groupID, name);
  });
}

unistring FetchEmailNameFromQNIDEmailID(const unistring& teamID, const unistring& userID) {
  return AccountNamesFetch(userID, [&](IOrganizationApi& api, unistring& name) {
    std::vector<IOrganizationApi::Named> users;
    return api.getAllUsersForOganization(teamID, users) && AccountNamesFind(users, userID, name);
  });
}

}  // namespace Velmar
