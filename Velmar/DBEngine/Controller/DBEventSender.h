// Velmar::DBEventSender: the database layer's sender of engine events.
//
// Noteworthy events (a login, a file opened or closed, a session renamed)
// are posted as EngineEventMsg to the engine event queue that a receiver
// registered with the storage engine.  Each Send overload fills the
// message from the objects at hand; with no queue registered nothing is
// built and nothing happens.  The built-in guest account is reported under
// its localised name (resource 129/119) with an empty second name.
//
// Thread-safety: any thread; the queue is looked up per call.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo;
class DBFileUser;
class EngineEventMsg;
class UniversalPath;

class DBEventSender {
 public:
  static EngineEventMsg* NewEngineEventMsg(int32_t event, const unistring& accountName,
                                           const unistring& secondName);
  // Text 1 goes to the detail, text 2 to the session text.
  static void Send(int32_t event, const unistring& text1, const unistring& text2,
                   const UniversalPath& path, uint32_t v1, uint32_t v2, uint32_t v3);
  static void Send(int32_t event, const DBAuthenticationInfo& auth, const unistring& text,
                   const UniversalPath& path, uint32_t v1, uint32_t v2, uint32_t v3);
  // Event 30 reports the file user's privilege set in the privilege-set
  // field; the form with a text puts the text there for any event.
  static void Send(int32_t event, const DBAuthenticationInfo& auth, const DBFileUser& fileUser);
  static void Send(int32_t event, const DBAuthenticationInfo& auth, const DBFileUser& fileUser,
                   const unistring& privilegeSet);
  static void Send(int32_t event, const DBFileUser& fileUser);
};

}  // namespace Velmar
