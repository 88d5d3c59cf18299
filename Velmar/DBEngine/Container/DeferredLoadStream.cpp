#include "Velmar/DBEngine/Container/DeferredLoadStream.h"

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DeferredLoadStream::DeferredLoadStream(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                       const HBAbstractKey& libraryKey, QuadChar type)
    : DeferredJob(fileUser, tableKey), mType(type) {
  mLibraryKey = libraryKey;
}

DeferredLoadStream::~DeferredLoadStream() = default;

void DeferredLoadStream::GetKeyPath(HBAbstractKey& out) const {
  DBLibrary::MakeCatalogKeyPath(mTableKey, out);
  out.Append(KItems);
  out.Append(mLibraryKey);
  HBKey<8> typeKey;
  DBBinaryData::MakeStreamKey(mType, typeKey);
  out.Append(typeKey);
}

void DeferredLoadStream::Perform(DBFileUser* fileUser) {
  if (fileUser == nullptr) {
    mResult = DBError(100);
    return;
  }
  HBKey<64> path;
  GetKeyPath(path);
  (void)fileUser->AddSafeDeleteKey(path, false);
  // The bytes go where the guest's reads look for them: the temporary
  // file, the cache of what was fetched from the host.
  HBPosition root;
  if (HBFile* temp = fileUser->GetTempFile()) root = HBPosition(temp);
  mResult = DBError(fileUser->Download(path, path, root).code);
  root.Disassociate();
  fileUser->RemoveSafeDeleteKey(path);
}

bool DeferredLoadStream::operator==(const DeferredJob& other) const {
  if (!DeferredJob::operator==(other)) return false;
  const auto& o = static_cast<const DeferredLoadStream&>(other);
  return mLibraryKey == o.mLibraryKey && mType == o.mType;
}

}  // namespace Velmar
