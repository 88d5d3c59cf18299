// Velmar::DBBaseDirectoryCatalog and Velmar::DBBaseDirectoryEntry: the
// folders under which container fields with external storage keep their
// files.
//
// Every database file has one catalog (under KBaseDirectories).  Entries
// are keyed by an HBInt32Key whose value is the base directory's id; ids
// are issued from 0 upwards, and the highest one issued is kept under
// KSerNum of the catalog's node.  An entry stores its folder path text
// under KName (it is also its name) and, under KFlags, one byte whose bit 0
// says that the text is relative.
//
// Relative entries resolve against a path prefix installed when the file
// user is set up, or else against the folder of the database file (copy
// mode 0) or of the file it was copied from (modes 1 and 2).  The catalog
// also stages the file's container-thumbnail settings until it commits.
// Whenever the catalog of a local file changes, its entries are mirrored
// into the file's header block (DBBaseDirectoryFileHeaderUtility).
//
// Entry paths come from the file, so they are outside input: a relative
// entry that climbs out of its base with ".." is refused (826) rather than
// resolved.
//
// Thread-safety: as any catalog, one thread uses an object at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBBaseDirectoryCatalog;
class DocumentPrefs;
class IObjectTransfer;
class QN_XML_Node;
class QN_XML_Result;

// How relative base directories of a copied file resolve: 0 against the
// database file's folder, 1 against the source file's folder, 2 like 1
// except while a host-side transfer runs.
using RemoteContainerCopyMode = uint32_t;

class DBBaseDirectoryEntry : public DBCatalogMember {
 public:
  static constexpr uint32_t kGenerateID = 0xFFFFFFFF;

  DBBaseDirectoryEntry(DBBaseDirectoryCatalog* catalog, const HBAbstractKey& key);
  DBBaseDirectoryEntry(const DBBaseDirectoryEntry& other);
  // Aborts uncommitted changes.
  ~DBBaseDirectoryEntry() override;

  // Opens the catalog when needed, creates the entry (id kGenerateID: a
  // generated id), stores the flag and the text and commits the entry; the
  // catalog stays open for the caller to commit.
  Error CreateNewEntry(const unistring& path, bool relative, uint32_t id);
  // Opens the catalog when needed and deletes the entry; the handler is
  // not consulted.
  Error DeleteEntry(InteractiveErrorHandler* handler);
  // Creates this entry as a copy of `other` under the other's key.
  Error CompleteDuplicate(const DBBaseDirectoryEntry& other);

  unistring GetName() const override;
  // Stores the text; always 0.
  Error SetName(const unistring& name) override;
  Error DoCommitProcessing(InteractiveErrorHandler*) override { return Error(0); }
  bool GetRelative() const;
  void SetRelative(bool relative);

  // The folder as an absolute path with forward slashes and one final
  // "/"; 826 (and an empty text) for a Windows drive or UNC path, or a
  // relative path that climbs with "..".
  Error GetAbsoluteDirectory(unistring& out) const;
  // The id (the value of the member key).
  uint32_t GetKeyValue() const;
  DBBaseDirectoryCatalog* GetOwningBaseDirectoryCatalog() const;

  QN_XML_Node* CallSerializeToXML(QN_XML_Result* results, QN_XML_Node* node,
                                  IObjectTransfer* transfer) const;
  QN_XML_Node* CallDeserializeFromXML(QN_XML_Result* results, QN_XML_Node* node,
                                      IObjectTransfer* transfer);
};

class DBBaseDirectoryCatalog : public DBCatalog {
 public:
  // The text default entries are made relative to (empty).
  static const unistring sDefaultRelativePath;

  explicit DBBaseDirectoryCatalog(DBFileUser* fileUser);
  // The added state starts empty.
  DBBaseDirectoryCatalog(const DBBaseDirectoryCatalog& other);
  // Drops staged settings and aborts an open catalog.
  ~DBBaseDirectoryCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  // Ordering 1 (key order) only; the caller owns the iterator.
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  // A length byte of at most 5 and a well-formed key.
  bool ValidateMemberKey(const HBAbstractKey& key) override;
  // KNull or KUnknown: the next id after the stored counter (0 first).
  // Another key: refused (65535) when taken, else it raises the counter.
  // 65535 as well when the catalog is not open.
  Error GenerateMemberKey(HBAbstractKey& key) override;
  // The catalog commit, then the staged thumbnail settings.
  Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;

  // A copy of the entry with that id (the caller owns it), or null.
  virtual DBBaseDirectoryEntry* Find(uint32_t id);
  // The first entry whose text equals `name` without regard to case.
  bool GetKeyByName(const unistring& name, HBAbstractKey& key);
  // On an empty catalog (or with an explicit id), the relative entry
  // "<file name without extension>/" with thumbnail settings staged; false
  // when nothing was created.
  bool CreateDefaultEntry(uint32_t id);

  void InitPathPrefix(const unistring& prefix) { mPathPrefix = prefix; }
  const unistring& GetPathPrefix() const { return mPathPrefix; }
  RemoteContainerCopyMode GetCopyMode() const { return mCopyMode; }
  void SetCopyMode(RemoteContainerCopyMode mode) { mCopyMode = mode; }
  const UniversalPath& GetPathToOriginal() const { return mPathToOriginal; }
  void SetPathToOriginal(const UniversalPath& path) { mPathToOriginal = path; }
  bool GetHostTransfer() const { return mHostTransfer; }
  void SetHostTransfer(bool on) { mHostTransfer = on; }

  // Bit 0 of the thumbnail flags (staged or the file user's).
  bool GetGenerateThumbnails() const;
  Error SetGenerateThumbnails(bool generate);
  // Always true (kept as the stored files expect); the setter stages bit 1
  // as the negation of its flag.
  bool GetThumbnailsAreTemporary() const { return true; }
  Error SetThumbnailsAreTemporary(bool temporary);
  // Writes the staged bits 0 and 1 into the file user's preferences (the
  // rest of their flags as they are now) and saves them.
  Error SaveThumbnailSettings();
  void NotifyThumbnailSettingsChanged();
  // Mirrors the entries into the file's header block; errors are dropped.
  void SerializeIntoHeader();

  // The base path relative entries resolve against (copy mode and
  // transfer flag).
  UniversalPath GetRelativeBase() const;

 private:
  uint16_t StagedFlags() const;

  unistring mPathPrefix;
  std::unique_ptr<DocumentPrefs> mStagedPrefs;
  UniversalPath mPathToOriginal;
  RemoteContainerCopyMode mCopyMode = 0;
  bool mHostTransfer = false;
};

}  // namespace Velmar
