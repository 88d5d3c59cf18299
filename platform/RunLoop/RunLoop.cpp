#include "platform/RunLoop/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Platform {

namespace {

// Owns the calling thread's loop: one reference, given back at thread exit.
struct RunLoopThreadSlot {
  RunLoop* loop = nullptr;
  ~RunLoopThreadSlot() {
    if (loop) loop->Release();
  }
};
thread_local RunLoopThreadSlot tl_runLoopSlot;

}  // namespace

RunLoop::RunLoop() { mWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

RunLoop::~RunLoop() {
  if (mWakeFd >= 0) ::close(mWakeFd);
}

RunLoop* RunLoop::Current() {
  if (!tl_runLoopSlot.loop) tl_runLoopSlot.loop = new RunLoop;
  return tl_runLoopSlot.loop;
}

RunLoop* RunLoop::Create() { return new RunLoop; }

void RunLoop::Retain() { mRefCount.fetch_add(1); }

void RunLoop::Release() {
  if (mRefCount.fetch_sub(1) == 1) delete this;
}

void RunLoop::Wake() {
  if (mWakeFd < 0) return;
  uint64_t one = 1;
  // A full counter still leaves the descriptor readable: nothing to retry.
  [[maybe_unused]] ssize_t n = ::write(mWakeFd, &one, sizeof one);
}

RunLoop::Handle RunLoop::AddReadSource(int fd, FdCallback callback) {
  Handle h;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    h = mNextHandle++;
    mSources.push_back({h, fd, std::make_shared<FdCallback>(std::move(callback))});
  }
  Wake();
  return h;
}

void RunLoop::RemoveSource(Handle handle) {
  std::lock_guard<std::mutex> hold(mMutex);
  std::erase_if(mSources, [handle](const Source& s) { return s.handle == handle; });
}

RunLoop::Handle RunLoop::AddTimer(std::chrono::duration<double> after, TimerCallback callback) {
  // Beyond about a century the date is "never" for every purpose; clamping
  // keeps the steady clock's arithmetic in range.
  constexpr double kMaxSeconds = 100.0 * 365 * 86400;
  double seconds = std::clamp(after.count(), 0.0, kMaxSeconds);
  auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
  Handle h;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    h = mNextHandle++;
    mTimers.push_back({h, due, std::make_shared<TimerCallback>(std::move(callback))});
  }
  Wake();
  return h;
}

void RunLoop::RemoveTimer(Handle handle) {
  std::lock_guard<std::mutex> hold(mMutex);
  std::erase_if(mTimers, [handle](const TimerEntry& t) { return t.handle == handle; });
}

void RunLoop::Stop() {
  mStopRequested.store(true);
  Wake();
}

bool RunLoop::Run() {
  if (mWakeFd < 0) return false;
  mRunning.store(true);
  std::vector<pollfd> fds;
  std::vector<Source> ready;
  while (!mStopRequested.load()) {
    int timeoutMs = -1;
    fds.clear();
    fds.push_back({mWakeFd, POLLIN, 0});
    {
      std::lock_guard<std::mutex> hold(mMutex);
      for (const Source& s : mSources) fds.push_back({s.fd, POLLIN, 0});
      auto now = Clock::now();
      for (const TimerEntry& t : mTimers) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
        ms = std::clamp<int64_t>(ms, 0, INT_MAX);
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
      }
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(mWakeFd, &count, sizeof count);
    }
    if (mStopRequested.load()) break;

    // Collect what is due under the lock, run it outside: callbacks may add
    // or remove sources.  A source removed by an earlier callback of this
    // pass is skipped.
    std::vector<std::shared_ptr<TimerCallback>> dueTimers;
    ready.clear();
    {
      std::lock_guard<std::mutex> hold(mMutex);
      auto now = Clock::now();
      for (auto it = mTimers.begin(); it != mTimers.end();) {
        if (it->due <= now) {
          dueTimers.push_back(it->callback);
          it = mTimers.erase(it);
        } else {
          ++it;
        }
      }
      for (size_t i = 1; n > 0 && i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        for (const Source& s : mSources)
          if (s.fd == fds[i].fd) ready.push_back(s);
      }
    }
    for (auto& cb : dueTimers) (*cb)();
    for (const Source& s : ready) {
      bool live;
      {
        std::lock_guard<std::mutex> hold(mMutex);
        live = std::any_of(mSources.begin(), mSources.end(),
                           [&](const Source& x) { return x.handle == s.handle; });
      }
      if (live) (*s.callback)(s.fd);
      if (mStopRequested.load()) break;
    }
  }
  mStopRequested.store(false);
  mRunning.store(false);
  return true;
}

}  // namespace Platform
