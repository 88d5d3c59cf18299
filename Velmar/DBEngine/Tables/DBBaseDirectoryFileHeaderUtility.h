// Velmar::DBBaseDirectoryFileHeaderUtility: the copy of a file's base
// directories kept in a fixed block of the database file, so that a reader
// finds a file's external container folders without opening it as a
// database.
//
// The block is 1024 bytes at byte offset 3072:
//
//   0     8      "EAFI:RC\r"
//   8     n      entry lines back to back, each "R," (relative) or "A,"
//                (absolute), the path text and a CR, in UTF-8
//   8+n   1008-n spaces
//   1016  8      "\rCR:IFAE"
//
// The lines take at most 1007 bytes, so at least one space follows them.
// An editor of base directories keeps the list within the block through
// the admission calls (ShouldAllowThisNewValue ...); the catalog itself
// does not apply them.
//
// The reader treats the block as outside input: every length is checked
// and a relative entry that climbs with ".." is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBBaseDirectoryCatalog;

class DBBaseDirectoryFileHeaderUtility {
 public:
  static constexpr uint32_t kBlockOffset = 3072;
  static constexpr uint32_t kBlockSize = 1024;
  static constexpr uint32_t kLimit = 1008;

  // Recomputes the account from the catalog's entries.
  explicit DBBaseDirectoryFileHeaderUtility(DBBaseDirectoryCatalog* catalog);

  void ResetAndRecompute();
  // UTF-8 bytes of the text.
  static uint32_t GetSizeOfThisWhenSerialized(const unistring& text);
  // True when a new line for `path` fits; with `commit` it is counted.
  bool ShouldAllowThisNewValue(const unistring& path, bool commit);
  // The same for the entry `id` changing its text to `path`.
  bool ShouldAllowAlteredValue(uint32_t id, const unistring& path, bool commit);
  bool WillFitInCurrentLimit(uint32_t count) const { return mUsed + count < mLimit; }
  void DidDeleteValue(const unistring& path);
  uint32_t GetUsedSize() const { return mUsed; }

  // A block of `size` bytes with both marks and spaces between; `position`
  // is set to 8.
  static std::vector<uint8_t> GetInitializedEAFIBlock(uint32_t size, uint32_t& position);
  // Appends the line's UTF-8 bytes when they end before the closing mark.
  static bool StuffIntoEAFIBlock(std::vector<uint8_t>& block, uint32_t& position,
                                 const unistring& line);
  // Writes the block into the catalog's local database file: 2 when the
  // block cannot be laid out, 511 when lines had to be left out; 0 without
  // a local writable file.
  Error SerializeIntoHeader();

  // Entry texts (or paths: relative ones joined to `folder`); true when
  // any entry was found.
  static bool ParseEAFIBlock(const uint8_t* bytes, uint32_t count, const UniversalPath& folder,
                             std::vector<unistring>& out);
  static bool ParseEAFIBlock(const uint8_t* bytes, uint32_t count, const UniversalPath& folder,
                             std::vector<UniversalPath>& out);
  // Reads and parses the block of the file at `path`.
  static Error ReadFile(const UniversalPath& path, std::vector<unistring>& out);
  static Error ReadFile(const UniversalPath& path, std::vector<UniversalPath>& out);

  // True for a relative path text with a ".." element.
  static bool ClimbsOutOfBase(const unistring& path);

 private:
  DBBaseDirectoryCatalog* mCatalog;
  uint32_t mLimit = kLimit;
  uint32_t mUsed = 0;
};

}  // namespace Velmar
