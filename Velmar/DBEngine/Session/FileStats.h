// Velmar::FileStats and Velmar::FileStatItem: the record of which
// platforms, application versions and engine builds opened a database
// file.  The session updates it when it takes a file user out of service;
// it is part of the file format:
//
//   KStatus + KFileStats  main part: last, lowest and highest application
//                         version (x 1000, 16 bits each), eight reserved
//                         32-bit counters, the application-version ring,
//                         the platform ring
//   KStatus + KSummary    long part: last, lowest and highest engine build
//                         and the count of build-1 opens (64 bits each),
//                         the engine-build ring
//
// A ring (FileStatItem) is the index written last (255: empty) and 16
// entries of a 32-bit use count and a text; a new text replaces the
// oldest entry once all 16 are used.  All numbers are big-endian, texts
// SCSU strings of the engine's swap streams.
//
// Reading stops quietly where the stored data end; a damaged record never
// fails the closing of a file user.  One thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class SwapIStream;
class SwapOStream;

class FileStatItem {
 public:
  static constexpr uint32_t kEntries = 16;
  static constexpr uint8_t kEmpty = 255;
  struct Entry {
    uint32_t mCount = 0;
    unistring mText;
  };

  // Counts `text` once more, or writes it over the entry after the last
  // written one.
  void Update(const unistring& text);
  // False when the stream ended or failed inside the ring; entries read so
  // far are kept.
  bool Read(SwapIStream& in);
  void Write(SwapOStream& out) const;

  uint8_t mLastIndex = kEmpty;
  std::array<Entry, kEntries> mEntries;
};

class FileStats {
 public:
  FileStats();

  bool Read(SwapIStream& in);
  bool ReadLong(SwapIStream& in);
  void Write(SwapOStream& out) const;
  void WriteLong(SwapOStream& out) const;
  // Adds the current platform, application version and engine build
  // (`build` is the engine's build number).
  void InternalUpdate(DBFileUser& fileUser, uint64_t build);
  // Reads the record of the file user's database file, adds the current
  // environment and writes it back.  Best effort: nothing is reported.
  static void Update(DBFileUser& fileUser);

  uint16_t mAppVersion = 0;
  uint16_t mLowestAppVersion = 0;
  uint16_t mHighestAppVersion = 0;
  std::array<uint32_t, 8> mReserved{};
  FileStatItem mAppVersions;
  FileStatItem mPlatforms;
  uint64_t mBuild = 0;
  uint64_t mLowestBuild = 0;
  uint64_t mHighestBuild = 0;
  uint64_t mBuildOneOpens = 0;
  FileStatItem mBuilds;
};

}  // namespace Velmar
