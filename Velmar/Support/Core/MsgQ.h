// Velmar::Msg and Velmar::MsgQ: messages between engine threads.
//
// Each Velmar::Thread owns a MsgQ; other threads post Msg objects (or
// subclasses that carry data) to it, and the owner takes them one by one,
// blocking while the queue is empty.  Messages are taken in the order they
// were posted; several taking threads are served in the order in which they
// started waiting.
//
// Ownership: a posted message belongs to the queue; a message taken from it
// belongs to the taker, who deletes it.  A queue deletes the messages still
// in it when it dies, and disarms the timers aimed at it.
//
// A MsgQ is held through std::shared_ptr; timers hold weak pointers to it.
// Thread-safety: any thread may post to any queue and several threads may
// take from one queue.  Lock order: the timer list's mutex before a queue's
// list mutex; a queue never holds its list mutex while calling out.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Semaphore.h"

namespace Velmar {

class MsgQ;

class Msg {
 public:
  explicit Msg(int code) : mMsgCode(code) {}
  virtual ~Msg() = default;
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;

  int32_t GetMsgCode() const { return mMsgCode; }

 protected:
  int32_t mMsgCode;

 private:
  friend class MsgQ;
  Msg* mNext = nullptr;
};

class MsgQ {
 public:
  MsgQ() = default;
  virtual ~MsgQ();
  MsgQ(const MsgQ&) = delete;
  MsgQ& operator=(const MsgQ&) = delete;

  // Appends the message (the queue owns it from now on); null is ignored.
  void PostMsg(Msg* msg);
  void PostNewMsg(int code) { PostMsg(new Msg(code)); }

  // Waits for a message and returns the oldest; the caller owns it.
  Msg* GetMsg();
  // The oldest message when one is available at once, else null.
  Msg* TryGetMsg();
  // True when at least one message is queued; takes nothing.
  bool PeekMsg() const;
  // The number of messages waiting.
  unsigned int Count() const { return mAvailable.Count(); }
  // Moves the messages now available in `from`, in order, to the end of
  // this queue.
  void PostMsgs(MsgQ& from);

 private:
  Msg* Unlink();

  Semaphore mAvailable{0};
  mutable Mutex mListMutex;
  Msg* mHead = nullptr;
  Msg* mTail = nullptr;
};

}  // namespace Velmar
