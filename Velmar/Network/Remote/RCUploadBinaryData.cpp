#include "Velmar/Network/Remote/RCUploadBinaryData.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr int kRCUploadBinaryDataTraceBit = 61;

void RCUploadBinaryDataTrace(const char* text) {
  if (HBLogOn(kRCUploadBinaryDataTraceBit)) HBLog(kRCUploadBinaryDataTraceBit, text);
}

// Whether a folder named by the loading hook may be deleted: an absolute
// POSIX path without "." or ".." elements.
bool RCUploadBinaryDataDeletableFolder(const unistring& path) {
  if (path.size() < 2 || path.front() != u'/') return false;
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find(u'/', start);
    if (end == unistring::npos) end = path.size();
    const unistring element = path.substr(start, end - start);
    if (element == u"." || element == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

RCUploadBinaryData::RCUploadBinaryData(const DBFileUser& fileUser)
    : RCUploadDownload(fileUser, kOpcode, kBufferSize) {}
RCUploadBinaryData::RCUploadBinaryData(RCConnection* connection, uint32_t sessionId,
                                       uint32_t hostFileId)
    : RCUploadDownload(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}
RCUploadBinaryData::RCUploadBinaryData(RCConnection* connection, uint32_t capacity,
                                       uint8_t* buffer, uint32_t length)
    : RCUploadDownload(connection, capacity, buffer, length) {}

RCTransaction* RCUploadBinaryData::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                    uint8_t* buffer, uint32_t length) {
  return new RCUploadBinaryData(connection, capacity, buffer, length);
}

void RCUploadBinaryData::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCUploadBinaryData::CreationFunction,
                                 "Upload Binary Data");
}

Error RCUploadBinaryData::Call(DBBinaryData& value, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, const unistring& name,
                               HBAbstractKey& libraryId) {
  Error err = value.LoadAll();
  if (err.code != 0) return err;
  DBTempPosition position(value.GetFileUser());
  err = value.SaveToPosition(position, true);
  if (err.code != 0) return err;
  return Call(&position, tableKey, fieldKey, name, libraryId);
}

Error RCUploadBinaryData::Call(HBPosition* position, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, const unistring& name,
                               HBAbstractKey& libraryId) {
  mTableKey = tableKey;
  mFieldKey = fieldKey;
  mName = name;
  mErrorResults = Error(20603);
  const Error err = RCUploadDownload::Call(position, KNull, nullptr, KNull);
  if (err.code != 0) return err;
  if (mErrorResults.code == 0 || mErrorResults.code == kAlreadyInLibrary) libraryId = mLibraryId;
  return mErrorResults;
}

void RCUploadBinaryData::CallPushAddition() {
  Push(mTableKey);
  Push(mFieldKey);
  Push(mName, kMaxName);
  Push(mReserved, uint32_t(sizeof mReserved));
}

void RCUploadBinaryData::CallPopAddition() {
  int16_t code = 20603;
  unistring text;
  HBKey<255> libraryId;
  if (!Pop(code)) return;
  Pop(libraryId);
  Pop(text);
  if (PopFailed()) {
    mErrorResults = Error(20603);
    return;
  }
  mLibraryId = libraryId;
  mErrorResults = Error(code);
  // The host's own message reaches the caller with its code.
  if (!text.empty()) mErrorResults.Set(ErrorString(code, text));
}

void RCUploadBinaryData::PerformPopAddition() {
  Pop(mReserved, uint32_t(sizeof mReserved));
  Pop(mName);
  Pop(mFieldKey);
  Pop(mTableKey);
  mLibraryId.Clear();
  mErrorResults = Error(-1);
  if (PopFailed()) {
    RefuseArguments();
    return;
  }
  if (mFieldKey == KUnknown) {
    SetStatKey(mTableKey);
  } else {
    DBFieldSpec field;
    field.Set(mFieldKey);
    HBKey<255> stat(mTableKey);
    stat.Append(KCatalog, KItems);
    stat.Append(field.GetFieldKey());
    SetStatKey(stat);
  }
}

Error RCUploadBinaryData::PerformWebServiceLoadStreams(HBPosition& position, DBBinaryData& value,
                                                       unistring& folderPath) {
  if (DBBinaryData::sRCLoadWebServiceStreamsCall == nullptr) return Error(0);
  HBPosition refs;
  if (!refs.GetAnchor(position, KFileReferences)) return Error(0);
  unistring folder;
  if (refs.Get(KPathString, folder) == HBPosition::kNoEntry || folder.empty()) return Error(10);
  std::vector<QuadChar> types;
  HBKey<255> key;
  refs.GetBegin();
  while (refs.GetNext(key) != HBPosition::kNoEntry) {
    if (key.GetLength() == 5) types.push_back(DBBinaryData::ExtractDataType(key));
  }
  return DBBinaryData::sRCLoadWebServiceStreamsCall(folder, types, value, folderPath);
}

void RCUploadBinaryData::PerformOperation() {
  RCUploadBinaryDataTrace("receiving the dbbinarydata from client.");
  mLibraryId = KUnknown;
  mErrorResults = Error(kFileMissing);
  unistring folderPath;
  NetGuestFile* guest = GetLoggedInGuest();
  std::shared_ptr<DBFileUser> fileUser = guest ? guest->GetFileUser() : nullptr;
  HBPosition* position = GetOwnPerformPosition();
  if (fileUser != nullptr && position != nullptr) {
    DBBinaryData value;
    mErrorResults = value.Load(*position, true);
    if (mErrorResults.code == 0) {
      mErrorResults = PerformWebServiceLoadStreams(*position, value, folderPath);
    }
    RCUploadBinaryDataTrace(
        "Successfully load the stream from the dbbinarydata. Start save the data to library.");
    if (mErrorResults.code == 0) {
      bool written = false;
      unistring name = mName;
      mErrorResults = value.SaveToLibrary(fileUser.get(), mTableKey, mFieldKey, 1, written,
                                          name, nullptr);
      if (mErrorResults.code == 0) {
        mLibraryId = value.GetLibraryKey();
        if (!written) mErrorResults = Error(kAlreadyInLibrary);
      }
    }
    value.RemoveAll();
  }
  if (mErrorResults.code == kFileMissing) {
    RCUploadBinaryDataTrace(
        "RCUploadBinaryData::PerformOperation - mErrorResults is FileMissing - kFileMissing");
  }
  if (!folderPath.empty() && RCUploadBinaryDataDeletableFolder(folderPath)) {
    UniversalPath path;
    path.SetCommandLineFormat(folderPath, true);
    Directory folder(path);
    if (folder.Exists()) (void)folder.DeleteAll();
  }
  SetDepth(-1);
}

void RCUploadBinaryData::PerformPushAddition() {
  ErrorString text(mErrorResults);
  Push(text.message);
  Push(mLibraryId);
  Push(int16_t(mErrorResults.code));
}

}  // namespace Velmar
