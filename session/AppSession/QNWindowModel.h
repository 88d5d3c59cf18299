// Velmar::QNWindowModel: the model of one document window of a session.
//
// So far a window model knows its session and the file user of its
// database file, and is the entry point through which outside callers
// (web viewers) run a script of the window's file.  The script catalog and
// the window's script runtime come with the scripting subsystem; until
// then no file has scripts and CallScript reports every name as missing.
//
// Thread-safety: a window model is used on the main thread.
#pragma once

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class QNSession;

class QNWindowModel {
 public:
  // Neither pointer is owned; both must outlive the window model.
  QNWindowModel(QNSession* session, DBFileUser* fileUser);
  virtual ~QNWindowModel();
  QNWindowModel(const QNWindowModel&) = delete;
  QNWindowModel& operator=(const QNWindowModel&) = delete;

  // Runs the script `name` of the window's file with `parameter` (may be
  // null; ownership passes, an unused value goes back to its pool) and the
  // script-control option text.  104 when the name is empty or no script
  // of that name is in the file's script catalog.
  virtual Error CallScript(const unistring& name, DBData::TempPtr parameter,
                           const unistring& option);

  QNSession* GetSession() const { return mSession; }
  DBFileUser* GetFileUser() const { return mFileUser; }

 private:
  QNSession* mSession;
  DBFileUser* mFileUser;
};

}  // namespace Velmar
