#include "Velmar/DBEngine/Session/FileStats.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

unistring FileStatsValue(DBFileUser& fileUser, uint16_t code) {
  DBData value;
  if (fileUser.GetValue(code, nullptr, 1, value).code != 0) return unistring();
  unistring text;
  (void)value.GetAsText().GetBuffer().Get(text, 0, value.GetAsText().GetLength());
  return text;
}

template <typename T>
void FileStatsTrack(T value, T& last, T& lowest, T& highest) {
  if (value < lowest || last == 0) lowest = value;
  if (value > highest || last == 0) highest = value;
  last = value;
}

HBKey<255> FileStatsKey(const HBAbstractKey& leaf) {
  HBKey<255> key;
  key.Concat(KStatus, leaf);
  return key;
}

}  // namespace

// ===== ring =====

void FileStatItem::Update(const unistring& text) {
  for (Entry& entry : mEntries) {
    if (entry.mText == text) {
      ++entry.mCount;
      return;
    }
  }
  mLastIndex = (mLastIndex == kEmpty || mLastIndex >= kEntries - 1) ? 0 : uint8_t(mLastIndex + 1);
  mEntries[mLastIndex].mCount = 1;
  mEntries[mLastIndex].mText = text;
}

bool FileStatItem::Read(SwapIStream& in) {
  uint8_t last = 0;
  in.Get(last);
  if (!in.GetIStream()) return false;
  // An index outside the ring is damage: treat the ring as empty.
  mLastIndex = last < kEntries ? last : kEmpty;
  for (Entry& entry : mEntries) {
    uint32_t count = 0;
    unistring text;
    in.Get(count);
    in.Get(text);
    if (!in.GetIStream()) return false;
    entry.mCount = count;
    entry.mText = text;
  }
  return true;
}

void FileStatItem::Write(SwapOStream& out) const {
  out.Put(mLastIndex);
  for (const Entry& entry : mEntries) {
    out.Put(entry.mCount);
    out.Put(entry.mText);
  }
}

// ===== record =====

FileStats::FileStats() = default;

bool FileStats::Read(SwapIStream& in) {
  uint16_t a = 0, b = 0, c = 0;
  in.Get(a);
  in.Get(b);
  in.Get(c);
  if (!in.GetIStream()) return false;
  mAppVersion = a;
  mLowestAppVersion = b;
  mHighestAppVersion = c;
  for (uint32_t& counter : mReserved) {
    uint32_t v = 0;
    in.Get(v);
    if (!in.GetIStream()) return false;
    counter = v;
  }
  return mAppVersions.Read(in) && mPlatforms.Read(in);
}

bool FileStats::ReadLong(SwapIStream& in) {
  uint64_t v[4] = {};
  for (uint64_t& value : v) in.Get(value);
  if (!in.GetIStream()) return false;
  mBuild = v[0];
  mLowestBuild = v[1];
  mHighestBuild = v[2];
  mBuildOneOpens = v[3];
  return mBuilds.Read(in);
}

void FileStats::Write(SwapOStream& out) const {
  out.Put(mAppVersion);
  out.Put(mLowestAppVersion);
  out.Put(mHighestAppVersion);
  for (uint32_t counter : mReserved) out.Put(counter);
  mAppVersions.Write(out);
  mPlatforms.Write(out);
}

void FileStats::WriteLong(SwapOStream& out) const {
  out.Put(mBuild);
  out.Put(mLowestBuild);
  out.Put(mHighestBuild);
  out.Put(mBuildOneOpens);
  mBuilds.Write(out);
}

void FileStats::InternalUpdate(DBFileUser& fileUser, uint64_t build) {
  const unistring platform = FileStatsValue(fileUser, kDBSystemPlatformOp);
  const unistring system = FileStatsValue(fileUser, kDBSystemVersionOp);
  const unistring version = FileStatsValue(fileUser, kDBAppVersionOp);
  mPlatforms.Update(platform + u" " + system);
  mAppVersions.Update(version);
  const std::string narrow(version.begin(), version.end());
  const double number = std::strtod(narrow.c_str(), nullptr);
  const uint16_t scaled = std::isfinite(number) && number > 0 && number * 1000 < 65536
                              ? uint16_t(number * 1000)
                              : uint16_t(0);
  FileStatsTrack<uint16_t>(scaled, mAppVersion, mLowestAppVersion, mHighestAppVersion);
  if (build == 1) {
    ++mBuildOneOpens;
    return;
  }
  FileStatsTrack<uint64_t>(build, mBuild, mLowestBuild, mHighestBuild);
  char text[40];
  std::snprintf(text, sizeof text, "%.16g", double(build));
  const std::string t(text);
  mBuilds.Update(unistring(t.begin(), t.end()));
}

void FileStats::Update(DBFileUser& fileUser) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || !file->IsOpen() || file->IsReadOnly()) return;
  FileStats stats;
  {
    HBPosition root(file);
    const bool hasMain = root.Get(FileStatsKey(KFileStats)) != HBPosition::kNoEntry;
    const bool hasLong = root.Get(FileStatsKey(KSummary)) != HBPosition::kNoEntry;
    root.Disassociate();
    if (hasMain) {
      HBCharIStream in(file, FileStatsKey(KFileStats));
      (void)stats.Read(in);
    }
    if (hasLong) {
      HBCharIStream in(file, FileStatsKey(KSummary));
      (void)stats.ReadLong(in);
    }
  }
  stats.InternalUpdate(fileUser, DBEngineController::GetEngineBuildNumber());
  {
    HBCharOStream out(file, FileStatsKey(KFileStats));
    stats.Write(out);
    (void)out.Flush();
  }
  {
    HBCharOStream out(file, FileStatsKey(KSummary));
    stats.WriteLong(out);
    (void)out.Flush();
  }
}

}  // namespace Velmar
