// Velmar::DBDamagedFile: work on a database file that may be damaged, and
// Velmar::DamagedFileLogThread: the thread that writes the storage
// engine's findings into a log.
//
// A DBDamagedFile opens its file by itself, read-only, outside any session,
// for one operation at a time: Verify (the block structure, then the
// catalogs), Recover (the blocks rebuilt into a new file), Copy (the bytes)
// and CopyCompressed (a rebuilt copy).  Every operation opens the file
// first and closes it before it returns.  A file that is already open in
// this process is refused with 20407, a file of an older block format with
// 412 for its path.
//
// While the storage engine verifies or recovers, it posts engine events;
// a DamagedFileLogThread started on a logger turns them into log lines
// (resource strings of group 151).  Usage:
//
//   DamagedFileLogThread* log = new DamagedFileLogThread(logger);
//   log->Start();  ... storage operation ...
//   log->GetMsgQ()->PostNewMsg(100); log->Wait(); delete log;
//
// Only the first log thread installs itself as the engine's event queue; a
// second one running at the same time receives nothing.  After the stop
// request the thread still empties its queue, so no event is lost.
//
// DumpKey names the area of a file a key belongs to, for the log.
//
// Thread-safety: a DBDamagedFile is used by one thread; the log thread is
// the only reader of the event queue while it is installed.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBFile;
class DBLogger;
class HBAbstractKey;
class HRecoverStats;
class HVerifyStats;

// Describes the area of a file the key belongs to (resource strings of
// groups 149 and 151, with member serial numbers in parentheses).  False,
// leaving `text` as it was, for a key of no known area.
bool DumpKey(const HBAbstractKey& key, unistring& text);

class DBDamagedFile {
 public:
  // `standAlone`: the file belongs to no session; otherwise to the session
  // of the calling thread's session information.
  DBDamagedFile(const UniversalPath& path, bool standAlone);
  ~DBDamagedFile();
  DBDamagedFile(const DBDamagedFile&) = delete;
  DBDamagedFile& operator=(const DBDamagedFile&) = delete;

  // Opens the file read-only without the normal checks.  20407 when it is
  // open in this process already; 412 (for the path) when it is not of the
  // current block format.
  Error Open();
  // Rebuilds the file's blocks into a new file at `destination`; the
  // statistics are filled and, with a logger, the findings logged.  A new
  // file without a format version gets 1208.  A recovery that cannot make
  // its temporary file leaves no destination behind.
  Error Recover(UniversalPath& destination, HRecoverStats& stats, DBLogger* logger);
  // Verifies the block structure (filling `stats` when given) and then
  // the catalogs; `insecure` receives whether the accounts are insecure.
  Error Verify(HVerifyStats* stats, DBLogger* logger, bool* insecure);
  // Opens the file as a database: 806 and 816 pass, any other failure is
  // 808 for the path.
  Error VerifyCatalogs(bool* insecure);
  // The file's bytes, in chunks of 4 MiB.
  Error Copy(const UniversalPath& destination);
  Error CopyCompressed(const UniversalPath& destination, bool clone);

  DBFile& GetFile() { return *mFile; }

 private:
  std::unique_ptr<DBFile> mFile;
};

class DamagedFileLogThread : public Thread {
 public:
  // Installs this thread's queue as the engine's event queue when the
  // engine has none.
  explicit DamagedFileLogThread(DBLogger& logger);
  // Removes the queue from the engine when this thread installed it.
  ~DamagedFileLogThread() override;

  const char* GetName() const override { return "DBEngine::DamagedFileLogThread"; }
  bool IsInstalled() const { return mInstalled; }

 protected:
  void Main() override;

 private:
  DBLogger& mLogger;
  bool mInstalled = false;
};

}  // namespace Velmar
