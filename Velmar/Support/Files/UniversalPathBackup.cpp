// Backup folders named by a timestamp: reading the timestamp of a backup
// folder's name, and listing a folder's backups by their date and time.
//
// A backup timestamp is the 15 code units "YYYY-MM-DD_HHMM"; a backup
// folder is named "<name>_<timestamp>" or by the timestamp alone.  The
// timestamps are local times; the date-times read from them carry the
// current UTC offset.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace Velmar {

namespace {

constexpr size_t kTimestampLength = 15;

// The names of the folders directly inside `folder`, in byte order so that
// the first of two equal timestamps is the same on every run.
std::vector<unistring> FolderNames(const Directory& folder) {
  std::vector<unistring> names;
  FilePlatformSpec spec;
  if (folder.MakePlatformSpec(spec).code != 0 || !spec.path || !*spec.path) return names;
  const std::string base = spec.path;
  DIR* dir = opendir(base.c_str());
  if (!dir) return names;
  std::vector<std::string> raw;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      const std::string full = base + (base.back() == '/' ? "" : "/") + name;
      isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) raw.push_back(name);
  }
  closedir(dir);
  std::sort(raw.begin(), raw.end());
  for (const std::string& r : raw) {
    unistring name(r, Unicode::kEncoding_UTF8);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

bool UniversalPath::GetDateTimeFromBackupTimestamp(const unistring& text, DateTime& dateTime) {
  if (text.size() != kTimestampLength || text.find(u'_') != 10) {
    dateTime.Invalidate();
    return false;
  }
  const Locale& raw = DateTimeText::RawUnicodeLocale();
  const char16_t timeSep = raw->GetTimeSeparator();
  unistring stamp = text;
  stamp[10] = u' ';
  stamp.insert(stamp.begin() + 13, timeSep);
  stamp.push_back(timeSep);
  stamp += u"00";
  dateTime.Set(stamp, raw);
  dateTime.utcOffset = DateTime::GetUTCOffset();
  if (dateTime.parseResult == DateTime::kParse_Invalid) return false;
  return dateTime.IsValidTimeStamp();
}

bool UniversalPath::GetDateTimeAndBackupNameFromDirectory(unistring& name, DateTime& dateTime) {
  dateTime.Invalidate();
  if (name.size() < kTimestampLength) return false;
  const size_t last = name.rfind(u'_');
  if (last == unistring::npos || last == 0) return false;
  const size_t before = name.rfind(u'_', last - 1);
  unistring timestamp;
  if (before != unistring::npos) {
    timestamp = name.substr(before + 1);
    name.erase(before);
  } else {
    timestamp = name;
    name.clear();
  }
  return GetDateTimeFromBackupTimestamp(timestamp, dateTime);
}

void UniversalPath::GetBackupPaths(const unistring& prefix,
                                   std::map<DateTime, UniversalPath>& map) const {
  map.clear();
  const Directory folder(*this);
  if (!folder.Exists()) return;
  for (const unistring& name : FolderNames(folder)) {
    unistring rest = name;
    if (!prefix.empty()) {
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name[prefix.size()] != u'_') {
        continue;
      }
      rest = name.substr(prefix.size() + 1);
    }
    DateTime when;
    if (!GetDateTimeFromBackupTimestamp(rest, when)) continue;
    UniversalPath child = folder.MakeUniversalPath(unistring());
    child.SetToChild(name);
    map.emplace(when, child);  // the first folder listed keeps its slot
  }
}

}  // namespace Velmar
