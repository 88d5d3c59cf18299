#include "Velmar/DBEngine/Controller/DBResourceHook.h"

#include <atomic>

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
  return fn ? fn(group, id, variant) : unistring();
}

int32_t DBResourceHook::GetStringCount(int32_t group) {
  auto fn = sDBResourceHookCount.load();
  return fn ? fn(group) : 0;
}

unistring DBResourceHook::GetNonLocalizedString(int32_t n) {
  auto fn = sDBResourceHookNonLocalized.load();
  return fn ? fn(n) : unistring();
}

}  // namespace Velmar
