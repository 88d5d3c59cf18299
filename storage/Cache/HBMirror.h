// Backup mirroring: a consistent copy of a database file that stays open
// and in use.
//
// The engine (HBEngine's mirroring members, bodies in HBMirror.cpp) keeps
// a map from source file to mirror file and a mirroring flag.  The copy
// goes in four steps, driven by the file copy of the engine controller:
//
//   1. AddMirrorFile pairs an open source with an open mirror (created
//      with the source's encryption information, or re-keyed under a new
//      salt) and drops the mirror's cached pages.
//   2. BeginMirroring marks every mirror copy-running and makes mirroring
//      active: from now on the page cache notes in the mirror's page list
//      every page it writes to the source, instead of writing it to the
//      mirror.
//   3. BackupMirroredFile closes the mirror, copies the source's bytes over
//      it in 4 MiB chunks (through HBEncryptedFileCopyTransformer when
//      re-keying), reopens it, clears the copy-running mark and then copies
//      every noted page again from the cache.  From then on every page the
//      cache writes to the source is written to the mirror as well.
//   4. EndMirroring flushes the cache, gives each mirror its source's free
//      pages and change counter and empties the map; the caller closes the
//      mirror, which marks it clean.
//
// Any error of step 3 empties the map (mirroring of every pair ends).
//
// Thread-safety: the map is read under the reader side and changed under
// the writer side of the engine's mirror-map lock; a mirror's page list and
// copy-running mark are used under the mirror's own mirror mutex.
#pragma once

#include <cstdint>

#include "Velmar/Support/Files/FileCopyTransformer.h"

namespace Velmar {

class HBFile;

// Re-encrypts the chunks of a raw file copy for the destination's key: each
// data page is decrypted with the source's keys and encrypted with the
// destination's; in the header page the encryption record (offset 48) is
// replaced by the destination's and the 1024-byte block at offset 3072 is
// unscrambled and scrambled again for the destination.  A chunk whose
// length or offset is not a whole number of pages is left alone, as is a
// page that fails its check under the source's keys (it fails it in the
// copy too, rather than becoming an authentic page of garbage).
//
// REQUIRES: both files encrypted with their keys loaded; neither file's
// keys change while the copy runs.
class HBEncryptedFileCopyTransformer : public FileCopyTransformer {
 public:
  HBEncryptedFileCopyTransformer(HBFile* source, HBFile* destination)
      : mSource(source), mDestination(destination) {}
  ~HBEncryptedFileCopyTransformer() override = default;

  void operator()(uint8_t* bytes, uint64_t count, int64_t offset) override;

 private:
  HBFile* mSource;
  HBFile* mDestination;
};

}  // namespace Velmar
