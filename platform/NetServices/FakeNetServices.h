// Platform::FakeNetServices: an in-process DNS-SD for tests.  Services
// registered through it are found by its browsers; a test publishes
// foreign services (with TXT records and addresses), removes them, and
// delivers the pending callbacks on its own thread with Deliver, so that
// nothing runs behind the test's back.  A registration whose name is taken
// gets kNameConflict.
#pragma once

#include <map>
#include <mutex>

#include "platform/NetServices/NetServices.h"

namespace Platform {

class FakeNetServices : public INetServices {
 public:
  struct Service {
    std::string name;
    std::string type;
    uint16_t port = 0;
    std::vector<uint8_t> txt;
    std::string targetHost;
    std::vector<Address> addresses;
  };

  int32_t Register(const std::string& type, const std::string& name, uint16_t port,
                   const std::vector<uint8_t>& txt, RegisterCallback callback,
                   Handle& out) override {
    std::lock_guard<std::mutex> hold(mMutex);
    out = ++mNext;
    const bool taken = mServices.count(name) != 0;
    if (!taken) mServices[name] = Service{name, type, port, txt, "", {}};
    if (!taken) mOwned[out] = name;
    mPending.push_back([callback, taken] { callback(taken ? kNameConflict : kNoError); });
    if (!taken) Announce(name, 0);
    return kNoError;
  }
  int32_t Browse(const std::string& type, BrowseCallback callback, Handle& out) override {
    std::lock_guard<std::mutex> hold(mMutex);
    out = ++mNext;
    mBrowsers[out] = {type, callback};
    for (auto& [name, s] : mServices) {
      if (s.type == type) mPending.push_back([callback, n = name] { callback(0, n, "local."); });
    }
    return kNoError;
  }
  int32_t Resolve(const std::string& name, const std::string&, const std::string&,
                  ResolveCallback callback, Handle& out) override {
    std::lock_guard<std::mutex> hold(mMutex);
    out = ++mNext;
    auto it = mServices.find(name);
    if (it == mServices.end()) return kNoError;  // never answers
    ResolveReply reply;
    reply.txt = it->second.txt;
    reply.port = it->second.port;
    reply.targetHost = it->second.targetHost;
    reply.addresses = it->second.addresses;
    mResolvers[out] = true;
    ++mResolveCount;
    const Handle h = out;
    mPending.push_back([this, callback, reply, h] {
      if (Live(h)) callback(reply);
    });
    return kNoError;
  }
  void Cancel(Handle handle) override {
    // Waits for a callback in progress: none of this handle runs after.
    std::lock_guard<std::recursive_mutex> delivering(mDeliverMutex);
    std::lock_guard<std::mutex> hold(mMutex);
    mBrowsers.erase(handle);
    mResolvers.erase(handle);
    auto it = mOwned.find(handle);
    if (it != mOwned.end()) {
      mServices.erase(it->second);
      Announce(it->second, kFlagRemove);
      mOwned.erase(it);
    }
  }

  // A service of another machine appears or goes.
  void Publish(const Service& service) {
    std::lock_guard<std::mutex> hold(mMutex);
    mServices[service.name] = service;
    Announce(service.name, 0);
  }
  void Withdraw(const std::string& name) {
    std::lock_guard<std::mutex> hold(mMutex);
    mServices.erase(name);
    Announce(name, kFlagRemove);
  }
  bool IsRegistered(const std::string& name) {
    std::lock_guard<std::mutex> hold(mMutex);
    for (auto& [h, n] : mOwned) {
      if (n == name) return true;
    }
    return false;
  }
  // Resolutions answered so far.
  int ResolveCount() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mResolveCount;
  }
  // Runs the pending callbacks (and those they cause) on this thread.
  void Deliver() {
    for (;;) {
      std::lock_guard<std::recursive_mutex> delivering(mDeliverMutex);
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> hold(mMutex);
        if (mPending.empty()) return;
        next = std::move(mPending.front());
        mPending.erase(mPending.begin());
      }
      next();
    }
  }

 private:
  // REQUIRES: mMutex held.
  void Announce(const std::string& name, uint32_t flags) {
    for (auto& [h, b] : mBrowsers) {
      const Handle handle = h;
      BrowseCallback cb = b.second;
      mPending.push_back([this, handle, cb, name, flags] {
        if (Live(handle)) cb(flags, name, "local.");
      });
    }
  }
  bool Live(Handle h) {
    std::lock_guard<std::mutex> hold(mMutex);
    return mBrowsers.count(h) != 0 || mResolvers.count(h) != 0;
  }

  std::mutex mMutex;
  std::recursive_mutex mDeliverMutex;
  int mResolveCount = 0;
  Handle mNext = 0;
  std::map<std::string, Service> mServices;
  std::map<Handle, std::string> mOwned;
  std::map<Handle, std::pair<std::string, BrowseCallback>> mBrowsers;
  std::map<Handle, bool> mResolvers;
  std::vector<std::function<void()>> mPending;
};

}  // namespace Platform
