// Special locations of Velmar::UniversalPath: moving stored paths into the
// app's current sandbox container, and backup-folder timestamps.
//
// The app's container identifier changes when the app is reinstalled or
// updated, and the container layout itself changed between platform
// versions; paths stored earlier (recent files, shortcuts, saved window
// states) are brought into the current container before use.
#include <string_view>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

const unistring UniversalPath::kApplications(u"Applications");
const unistring UniversalPath::kContainers(u"Containers/Data/Application");
const unistring UniversalPath::kApplication(u"Application");
const int32_t UniversalPath::sSupportOverrideSearchDirectories[3] = {
    Directory::kExecutableDirectory, Directory::kApplicationDirectory,
    Directory::kDocumentsDirectory};

namespace {

// The time separator of the raw (locale-independent) Unicode formats.
constexpr char16_t kRawTimeSeparator = u':';

}  // namespace

int32_t UniversalPath::GetSandboxGUIDLocation(unistring& identifier, bool& oldLayout) const {
  const uint32_t count = CountPathElements();
  if (count < 3) return -1;
  for (uint32_t i = 1; i + 2 <= count; ++i) {
    if (GetPathElement(i) == kApplications) {
      identifier = GetPathElement(i + 1);
      oldLayout = true;
      return static_cast<int32_t>(i + 1);
    }
  }
  for (uint32_t j = 1; j + 2 <= count; ++j) {
    if (GetPathElement(j) == kApplication) {
      identifier = GetPathElement(j + 1);
      oldLayout = false;
      return static_cast<int32_t>(j + 1);
    }
  }
  return -1;
}

void UniversalPath::UpdateSandboxGUID() {
  UpdateSandboxGUID(*Directory::GetDirectory(Directory::kDocumentsDirectory));
}

void UniversalPath::UpdateSandboxGUID(const UniversalPath& documentsFolder) {
  const unistring command = GetCommandLineFormat();
  const bool inSandbox = command.compare(0, 11, u"/var/mobile") == 0 ||
                         command.find(u"Application Support/iPhone Simulator") != unistring::npos;
  if (!inSandbox || mDirectory == documentsFolder.mDirectory) return;

  unistring mine, current;
  bool mineOld = false, currentOld = false;
  const int32_t at = GetSandboxGUIDLocation(mine, mineOld);
  if (at <= 0 || documentsFolder.GetSandboxGUIDLocation(current, currentOld) <= 0 ||
      mine == current) {
    return;
  }
  SetPathElement(static_cast<uint32_t>(at), current);
  if (mineOld == currentOld) return;

  // Exchange the layout folders element by element, so that the rest of
  // the path (names with '%' or ':' included) is carried over unchanged.
  const unistring sep(1, kCharPathSeparator);
  const unistring oldFolders = sep + kApplications + sep;
  const unistring newFolders = sep + u"Containers" + sep + u"Data" + sep + kApplication + sep;
  const unistring& from = mineOld ? oldFolders : newFolders;
  const unistring& to = mineOld ? newFolders : oldFolders;
  size_t found = mDirectory.find(from);
  if (found != unistring::npos) mDirectory.replace(found, from.size(), to);
  mType = kType_File;
}

bool UniversalPath::FormatBackupTimestamp(unistring& text) {
  size_t space = text.find(u' ');
  if (space != 10) return false;
  text[10] = u'_';
  size_t first = text.find(kRawTimeSeparator, 10);
  if (first != 13) return false;
  text.erase(13, 1);
  size_t second = text.find(kRawTimeSeparator, 13);
  if (second != 15) return false;
  text.erase(15);
  return true;
}

}  // namespace Velmar
