#include "Velmar/Support/Core/MsgQ.h"

#include "Velmar/Support/Core/Timer.h"

namespace Velmar {

MsgQ::~MsgQ() {
  Timer::CancelTimers();
  Msg* msg = mHead;
  mHead = mTail = nullptr;
  while (msg) {
    Msg* next = msg->mNext;
    delete msg;
    msg = next;
  }
}

void MsgQ::PostMsg(Msg* msg) {
  if (!msg) return;
  msg->mNext = nullptr;
  {
    MutexHolder hold(mListMutex);
    if (mTail)
      mTail->mNext = msg;
    else
      mHead = msg;
    mTail = msg;
  }
  mAvailable.V();
}

Msg* MsgQ::Unlink() {
  MutexHolder hold(mListMutex);
  Msg* msg = mHead;
  if (!msg) return nullptr;  // count and list disagree
  mHead = msg->mNext;
  if (!mHead) mTail = nullptr;
  msg->mNext = nullptr;
  return msg;
}

Msg* MsgQ::GetMsg() {
  mAvailable.P();
  return Unlink();
}

Msg* MsgQ::TryGetMsg() {
  if (!mAvailable.TryP()) return nullptr;
  return Unlink();
}

bool MsgQ::PeekMsg() const {
  MutexHolder hold(mListMutex);
  return mHead != nullptr;
}

void MsgQ::PostMsgs(MsgQ& from) {
  if (&from == this) return;
  unsigned n = 0;
  while (from.mAvailable.TryP()) ++n;
  if (n == 0) return;
  Msg* first = nullptr;
  Msg* last = nullptr;
  unsigned taken = 0;
  {
    MutexHolder hold(from.mListMutex);
    first = from.mHead;
    last = first;
    if (last) taken = 1;
    while (taken < n && last && last->mNext) {
      last = last->mNext;
      ++taken;
    }
    if (last) {
      from.mHead = last->mNext;
      if (!from.mHead) from.mTail = nullptr;
      last->mNext = nullptr;
    }
  }
  if (!first) return;
  {
    MutexHolder hold(mListMutex);
    if (mTail)
      mTail->mNext = first;
    else
      mHead = first;
    mTail = last;
  }
  for (unsigned i = 0; i < taken; ++i) mAvailable.V();
}

}  // namespace Velmar
