// Saving container values into the binary library of their table.
//
// The writer looks the value up by digest and content; a member holding
// the value gets one more reference, otherwise a new member is created,
// the value stored into it, its count set to 1 and it is committed.  Every
// path out releases the library key lock of the value's file name, which
// keeps two writers of the same file from creating two members for it.
#include <string>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

Error DBBinaryData::Save(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                         const HBAbstractKey& fieldKey, DBRecordCursor*, Task* task) {
  if (fileUser == nullptr) return Error(100);
  const uint8_t* b = tableKey.GetBytes();
  const bool special = tableKey.GetLength() >= 2 && b[1] >= 1 && b[2] >= 0xE0 && b[2] <= 0xEF;
  HBFile* file = fileUser->GetDBFile();
  const bool held = file != nullptr && !file->IsTemporary() &&
                    file->GetHBType() != HBFile::kHBOnHost && file->GetKind() != 2 &&
                    file->GetKind() != 3;
  // The storage path is solved only for external open storage of a
  // guest's file, which is not built here.
  unistring solved;
  mSolvedCalc.clear();
  bool written = false;
  if (special) return SaveToLibrary(fileUser, tableKey, fieldKey, 2, written, solved, task);
  if (held) return SaveToLibrary(fileUser, tableKey, fieldKey, 1, written, solved, task);
  return Error(3);
}

Error DBBinaryData::SaveToLibrary(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                  const HBAbstractKey& fieldKey, int32_t accessType,
                                  bool& written, unistring& solvedPath, Task* task) {
  (void)fieldKey;
  written = false;
  RefCountedObjPtr<DBLibrary> library(
      new DBLibraryUpdating(fileUser, tableKey, DBCatalog::kUnlisted));
  if (accessType == 1) library->SetAccessMode(2);
  if (accessType == 2) library->SetAccessMode(3);
  if (!solvedPath.empty()) CleanupOpenStoragePath(solvedPath);

  // External storage is prepared only for values that can be stored
  // outside the file, of a guest's file; this build keeps every value in
  // the library.

  std::string nameKey;
  GetFileName(false).GetCommandLineFormat().ConvertToStdString(nameKey, Unicode::kEncoding_UTF8);
  DBLibKeyLockHolder keyLock(nameKey);
  keyLock.Lock();

  // The digest must cover every stream: a stream that cannot be read stops
  // the writer instead of sharing a member with a different value.
  Error result = ComputeCRC();
  if (result.code != 0) return result;

  HBKey<16> foundKey;
  foundKey = KUnknown;
  bool found = library->Lookup(*this, foundKey);
  DBLibraryMember member(library.Get(), found ? static_cast<const HBAbstractKey&>(foundKey)
                                              : static_cast<const HBAbstractKey&>(KUnknown));
  bool created = false;
  if (found) {
    if (tableKey != KUnknown) member.SetAccessMode(accessType == 2 ? 3 : 2);
    // A member found by content holds this value; its external files (none
    // in this build) would be verified here.  A member whose last
    // reference went away since the lookup is gone: a new one is made.
    if (member.AdjustReferenceCount(1) == 0) found = false;
  }
  if (!found && !mStreams.empty()) {
    HBKey<16> none;
    none.Clear();
    member.SetKey(none);
    result = member.Create(nullptr);
    if (result.code == 0) {
      created = true;
      RemoveRemoteDescriptors();
      result = member.Set(*this);
    }
    if (result.code == 0) {
      // The commit is not cut short: the task cannot stop it and shows it
      // as finished.
      const bool abortable = task ? task->IsAbortable() : false;
      const int64_t start = task ? task->GetStart() : 0;
      if (task) {
        task->SetAbortable(false);
        task->Reset(task->GetEnd(), task->GetEnd(), task->GetEnd());
      }
      uint8_t glyph = 0;
      const int32_t g = GetIndex(QuadChar::kType_GLYPH);
      if (g >= 0 && GetSize(g) > 0) (void)GetData(g, 0, 1, &glyph);
      if (glyph != 0) member.SetGlyph(true);
      HBPosition node;
      if (member.SetupNodePos(node, KNull)) {
        const uint8_t one[4] = {0, 0, 0, 1};
        node.Put(KRefCount, one, 4);
        node.Disassociate();
        member.Release();
      } else {
        result = Error(10);
      }
      if (result.code == 0) result = member.Commit(true, nullptr);
      if (task) {
        task->SetAbortable(abortable);
        task->Reset(start, task->GetEnd(), task->GetEnd());
      }
      written = result.code == 0;
    }
    if (result.code != 0 && created && member.IsOpen()) (void)member.Abort();
  }
  if (result.code == 0 && (found || created)) {
    mSourceFile = fileUser;
    mTableKey = tableKey;
    mLibraryKey = member.GetKey();
  }
  return result;
}

}  // namespace Velmar
