// Velmar::DeferredLoadStream: fetching one stream of a library member from
// the host in the background, for a guest that draws a container value.
//
// A guest whose cached copy of a member lacks a stream's bytes does not
// block drawing: DBBinaryData::LoadStream hands this job to the database
// session (which answers 7100) and the job's notifier tells the owner of
// the value (a record's field or a layout object) to draw again once the
// bytes are in the temporary file.  Equal jobs (same file, table, member
// and type) are queued once.
#pragma once

#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;

class DeferredLoadStream : public DeferredJob {
 public:
  DeferredLoadStream(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                     const HBAbstractKey& libraryKey, QuadChar type);
  ~DeferredLoadStream() override;

  // Downloads table key (unless KUnknown), KLibrary, KItems, member key,
  // type key into the temporary file, protected from safe deletion while
  // it is written.  The download's error is the job's result.
  void Perform(DBFileUser* fileUser) override;
  // The base job's test, the same member key and the same type.
  bool operator==(const DeferredJob& other) const override;
  // Records nothing.
  void SetDebugInfo(const void* /*value*/) {}

  // The stream's key path in the database file.
  void GetKeyPath(HBAbstractKey& out) const;

  HBKey<16> mLibraryKey;
  QuadChar mType;
};

}  // namespace Velmar
