#include "Velmar/DBEngine/Controller/DBResourceHook.h"

#include <atomic>

#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Scan/SqlErrors.h"

namespace Velmar {

namespace {

std::atomic<unistring (*)(int32_t, int32_t, int32_t)> sDBResourceHookString{nullptr};
std::atomic<int32_t (*)(int32_t)> sDBResourceHookCount{nullptr};
std::atomic<unistring (*)(int32_t)> sDBResourceHookNonLocalized{nullptr};

}  // namespace

DBResourceHook::Lookups DBResourceHook::Install(const Lookups& lookups) {
  Lookups previous;
  previous.getString = sDBResourceHookString.exchange(lookups.getString);
  previous.getCount = sDBResourceHookCount.exchange(lookups.getCount);
  previous.getNonLocalized = sDBResourceHookNonLocalized.exchange(lookups.getNonLocalized);
  return previous;
}

unistring DBResourceHook::GetResourceString(int32_t group, int32_t id, int32_t variant) {
  auto fn = sDBResourceHookString.load();
  if (fn) return fn(group, id, variant);
  return DBResource::GetResourceString(static_cast<uint32_t>(group), static_cast<uint64_t>(id),
                                       static_cast<uint32_t>(variant));
}

int32_t DBResourceHook::GetStringCount(int32_t group) {
  auto fn = sDBResourceHookCount.load();
  if (fn) return fn(group);
  return static_cast<int32_t>(DBResource::GetStringCount(static_cast<uint32_t>(group)));
}

unistring DBResourceHook::GetNonLocalizedString(int32_t n) {
  auto fn = sDBResourceHookNonLocalized.load();
  return fn ? fn(n) : NQL::NonLocalizedStrings(n);
}

}  // namespace Velmar
