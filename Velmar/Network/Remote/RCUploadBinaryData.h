// Velmar::RCUploadBinaryData: the remote call "Upload Binary Data"
// (opcode 88), by which a guest stores a container value into the
// de-duplicated binary library of a hosted file.  The value's streams go
// up as a keyed sub-tree (see RCUploadDownload); the host loads the value
// from it, saves it into the library of the table (KUnknown: the file's
// own library) and answers the library member that holds it.
//
// Request additions (after the common fields), in push order: table key,
// field key (KUnknown or the field's key form), name (at most 200
// characters), 16 reserved bytes (zeros).  Reply additions: the host's
// error text, the library id, the result (i16).
// Results: 0 saved as a new member, 4102 the data were already in the
// library and the existing member is named, 100 no logged-in guest file
// for the call, 10 web-service references without a folder, -1 the
// request was refused or did not complete the value; storage and library
// errors pass through.  20603 on the guest when no reply was read.
//
// A value may carry, below KFileReferences, references to streams the
// guest put into an upload folder of the host's file-transfer service
// (KPathString: the folder; one key per stream type).  Only a host that
// installs DBBinaryData::sRCLoadWebServiceStreamsCall loads them; that
// hook names the local folder it read, which is deleted after the save.
// A folder path that is not absolute or climbs with ".." is never
// deleted: the guest's text never decides what the host removes.
//
// Thread-safety: one object per call, used by one thread.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCUploadDownload.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBBinaryData;
class DBFileUser;
class RCNetworkStack;

class RCUploadBinaryData : public RCUploadDownload {
 public:
  static constexpr int8_t kOpcode = 88;
  static constexpr uint32_t kBufferSize = 1049156;
  static constexpr uint32_t kMaxName = 200;
  static constexpr int16_t kAlreadyInLibrary = 4102;
  static constexpr int16_t kFileMissing = 100;

  explicit RCUploadBinaryData(const DBFileUser& fileUser);
  RCUploadBinaryData(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCUploadBinaryData(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                     uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Loads every stream of `value` into memory, writes the value into a
  // temporary position and uploads it (the next form).
  Error Call(DBBinaryData& value, const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
             const unistring& name, HBAbstractKey& libraryId);
  // Uploads the value held in the sub-tree of `position`.  On 0 or 4102
  // `libraryId` receives the library member; the answer is the send error
  // or the host's result, with the host's error text when it sent one.
  Error Call(HBPosition* position, const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
             const unistring& name, HBAbstractKey& libraryId);

  // Host: loads the streams that the value's web-service references name
  // (see the header comment) into `value`; `folderPath` receives the
  // folder to delete.  0 without the hook or without references, 10 when
  // the references name no folder.
  Error PerformWebServiceLoadStreams(HBPosition& position, DBBinaryData& value,
                                     unistring& folderPath);

  void CallPushAddition() override;
  void CallPopAddition() override;
  void PerformPopAddition() override;
  void PerformOperation() override;
  void PerformPushAddition() override;

  const Error& GetErrorResults() const { return mErrorResults; }

 private:
  HBSerialKey<5> mTableKey;
  HBKey<255> mFieldKey;
  uint8_t mReserved[16] = {};
  unistring mName;
  HBKey<255> mLibraryId;
  Error mErrorResults;
};

}  // namespace Velmar
