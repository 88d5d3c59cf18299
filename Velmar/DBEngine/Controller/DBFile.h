// Velmar::DBFile: one open database file of the engine.
//
// A keyed block file (HBFile) with what the database layer adds: the set
// of file users that sessions hold on it, the file's sharing state, its
// locale and modification stamp, the folders and published addresses of
// its document thumbnails, version helpers and whole-file copies.  One
// DBFile exists per open file in the process; the session creates, opens
// and closes it, and every file user of every session on the same file
// points to it.
//
// A local file opens on disk.  A hosted file (a "qnnet" path) is opened
// through a connection of the remote-call network stack to its host; while
// the stack makes no host connections, a hosted open answers 20603 (no
// network).
//
// Opening fails with the engine controller's start error when the storage
// engine could not be started, and with 10 before the controller started.
//
// Thread-safety: the file-user set has its own mutex; the state flags and
// the thumbnail persistence are atomic.  Copies run on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

class DBFileUser;
class DBSession;
class RCConnection;

// The published address and MD5 digest of one document thumbnail.
struct DBFileThumbnailInfo {
  unistring mURL;
  unistring mMD5;
};

class DBFileThumbnails {
 public:
  enum ThumbnailSize : int32_t { kLarge = 1, kSmall = 2, kMini = 3 };
};

// True for a network path, or for a file of the current block format whose
// stored format version is 1208 or later.  A path with another extension
// than ".qnr12" is refused without being opened.
bool FileIsCurrentDeskVersion(const UniversalPath& path);

class DBFile : public HBFile {
 public:
  // State bits of mStateFlags.
  static constexpr uint32_t kStateShared = 0x1;
  static constexpr uint32_t kStatePublished = 0x8;
  static constexpr uint32_t kStateClosing = 0x40;

  DBFile(const UniversalPath& path, DBSession* session);
  ~DBFile() override;

  // The base's create-and-open; on success the open time becomes now.
  Error CreateOpen(const uint32_t* permissions, const HBEncryptionInfo* encryption) override;
  // The base's open and nothing more.
  Error Open(Permission permission) override;
  // The full open of a local or hosted file (see the class comment).
  virtual Error Open(Permission permission, const unistring& password, void* certVerifyInfo,
                     bool checkPermittedHosts);
  Error Close() override;
  // The file's length in whole pages; on failure `pageCount` is left as it
  // was and the error returned.
  Error GetPagedEOF(uint32_t& pageCount, uint32_t pageSize) override;
  int32_t GetRemoteHostVersion() override { return mRemoteHostVersion; }

  // ---- File users ------------------------------------------------------------
  void AddFileUser(DBFileUser& fileUser);
  void RemoveFileUser(DBFileUser& fileUser);
  bool HasFileUser(const DBFileUser& fileUser) const;
  uint32_t CountFileUsers() const;
  bool HasFileUsers() const { return CountFileUsers() != 0; }
  // The live file users of the file, taken under the list lock.
  std::vector<std::shared_ptr<DBFileUser>> GetFileUsers() const;
  std::shared_ptr<DBFileUser> GetNetHostFileUserPtr() const { return mHostFileUser; }
  // The first live file user of `session` on this file; empty for a null
  // session or none.
  std::shared_ptr<DBFileUser> GetFileUserBySession(const DBSession* session) const;
  // Whether the file is shared with network guests.
  bool IsSharedFlag() const { return mShared.load(); }
  // Sets the shared flag and answers its previous value.
  bool ExchangeSharedFlag(bool shared) { return mShared.exchange(shared); }
  bool DoesSupportCacheTempFile() const;

  // ---- Versions ----------------------------------------------------------------
  // A version text "major.minor" (or ",") to a product version of at most
  // `highest`; 0 when the text is not one.
  static uint16_t StringToProductVersion(const unistring& text, uint16_t highest);
  static uint16_t ProtocolEnumToVersion(int32_t level);
  static unistring ProductVersionToString(uint16_t version);

  // ---- Thumbnails --------------------------------------------------------------
  void SetRemoteDocThumbnail(DBFileThumbnails::ThumbnailSize size, const DBFileThumbnailInfo& info);
  // Both texts out (empty for an unknown size); true when both are set.
  bool GetRemoteDocThumbnail(DBFileThumbnails::ThumbnailSize size, DBFileThumbnailInfo& info) const;
  static int32_t GetClientThumbnailPersistence() { return 1; }
  static int32_t GetHostThumbnailPersistence() { return 1; }
  void SetHostThumbnailPersistence(int32_t persistence) { mHostThumbnailPersistence = persistence; }
  // True only for the one call that set the mark.
  bool SetHostThumbnailPersistenceStateOnce();
  bool IsHostThumbnailPersistenceSet() const { return mHostThumbnailPersistenceSet.load(); }
  void RemoveEmptyThumbnailDirectories();
  const unistring& GetThumbsFolder() const { return mThumbsFolder; }
  const unistring& GetLocalThumbsFolder() const { return mLocalThumbsFolder; }

  // ---- Copies --------------------------------------------------------------------
  // A consistent copy of the open file while others keep writing: the
  // destination mirrors this file, is filled from it and then receives the
  // pages written meanwhile.  `newSalt` re-keys an encrypted copy.  A failed
  // copy leaves no destination behind.
  Error Copy(const UniversalPath& destination, const DBFileUser* fileUser, bool newSalt);
  // A copy rebuilt key by key and clustered, so it holds no free space.
  // REQUIRES for now: clone false (a clone, a copy without data, answers
  // 1223).  A failed copy leaves no destination behind.
  Error CopyCompressed(const UniversalPath& destination, const DBFileUser* fileUser, bool clone);

  Locale mLocale;
  uint32_t mModifiedStamp = 0;
  std::atomic<uint32_t> mStateFlags{0};
  std::shared_ptr<DBFileUser> mHostFileUser;
  std::atomic<RCConnection*> mConnection{nullptr};
  int32_t mRemoteFileId = 0;
  // A hosted file's instance number on the host (the Open reply); the
  // Login key derives from it.
  uint32_t mRemoteInstanceNumber = 0;
  // A hosted file's encryption flag and identifier on the host.
  bool mRemoteEncrypted = false;
  unistring mRemoteEncryptionID;
  // The read-only flag the host reported for a hosted file.
  void SetRemoteReadOnly(bool readOnly) { mReadOnly = readOnly; }
  int16_t mRemoteHostVersion = 9;

 private:
  mutable std::mutex mFileUsersLock;
  std::vector<std::weak_ptr<DBFileUser>> mFileUsers;
  unistring mThumbsFolder;
  unistring mLocalThumbsFolder;
  std::atomic<int32_t> mHostThumbnailPersistence{0};
  std::atomic<bool> mHostThumbnailPersistenceSet{false};
  DBFileThumbnailInfo mLargeThumbnail, mSmallThumbnail, mMiniThumbnail;
  DBSession* mSession;
  std::atomic<bool> mShared{false};

 public:
  int64_t mOpenTime = 0;
};

}  // namespace Velmar
