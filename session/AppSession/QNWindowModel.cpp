#include "session/AppSession/QNWindowModel.h"

namespace Velmar {

QNWindowModel::QNWindowModel(QNSession* session, DBFileUser* fileUser)
    : mSession(session), mFileUser(fileUser) {}

QNWindowModel::~QNWindowModel() = default;

Error QNWindowModel::CallScript(const unistring& /*name*/, DBData::TempPtr /*parameter*/,
                                const unistring& /*option*/) {
  // No file has a script catalog yet: every name, empty or not, is a
  // missing script.  The parameter goes back to its pool here.
  return Error(104);
}

}  // namespace Velmar
