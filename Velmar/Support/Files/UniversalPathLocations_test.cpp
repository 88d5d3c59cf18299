// Sandbox container moves and backup timestamps of UniversalPath.
#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {
namespace UniversalPathLocations_test {
namespace {

UniversalPath FromPosix(const std::string& text) {
  UniversalPath p;
  p.SetCommandLineFormat(unistring(text, Unicode::kEncoding_UTF8), text.back() == '/');
  return p;
}

std::string Native(const UniversalPath& p) { return p.GetOSCommandLineFormat(); }

TEST(UniversalPathLocationsTest, ContainerIdentifier) {
  const struct { const char* path; int32_t at; const char16_t* id; bool old; } kCases[] = {
      {"/var/mobile/Applications/ID/Documents/", 4, u"ID", true},
      {"/var/mobile/Containers/Data/Application/ID/Documents/", 6, u"ID", false},
      {"/a/b/", -1, u"", false},
      {"/a/", -1, u"", false},
      {"/var/mobile/Applications/ID/", 4, u"ID", true},
      {"/var/mobile/Applications/", -1, u"", false},  // no identifier after it
      {"/x/Applications/A/Application/B/", 3, u"A", true},  // the old layout is looked for first
      {"/x/applications/A/y/", -1, u"", false},             // case matters
  };
  for (const auto& c : kCases) {
    unistring id;
    bool old = false;
    EXPECT_EQ(FromPosix(c.path).GetSandboxGUIDLocation(id, old), c.at) << c.path;
    if (c.at > 0) {
      EXPECT_EQ(id, unistring(c.id)) << c.path;
      EXPECT_EQ(old, c.old) << c.path;
    }
  }
}

TEST(UniversalPathLocationsTest, SandboxUpdate) {
  const UniversalPath currentDocs =
      FromPosix("/var/mobile/Containers/Data/Application/NEW/Documents/");
  const UniversalPath oldDocs = FromPosix("/var/mobile/Applications/NEW/Documents/");
  const struct {
    const UniversalPath* docs;
    const char* stored;
    const char* expected;
    const char16_t* type;
  } kCases[] = {
      {&currentDocs, "/var/mobile/Containers/Data/Application/OLD/Documents/a.qnr12",
       "/var/mobile/Containers/Data/Application/NEW/Documents/a.qnr12", u"filemac"},
      {&currentDocs, "/var/mobile/Applications/OLD/Documents/x.qnr12",
       "/var/mobile/Containers/Data/Application/NEW/Documents/x.qnr12", u"file"},
      {&oldDocs, "/var/mobile/Containers/Data/Application/OLD/Documents/sub/x%41:y.qnr12",
       "/var/mobile/Applications/NEW/Documents/sub/x%41:y.qnr12", u"file"},
      {&currentDocs, "/var/mobile/Containers/Data/Application/NEW/Documents/a.qnr12",
       "/var/mobile/Containers/Data/Application/NEW/Documents/a.qnr12", u"filemac"},
      {&currentDocs, "/tmp/Containers/Data/Application/OLD/a.qnr12",
       "/tmp/Containers/Data/Application/OLD/a.qnr12", u"filemac"},  // outside the sandbox
      {&currentDocs, "/var/mobile/Library/a.qnr12", "/var/mobile/Library/a.qnr12", u"filemac"},
      {&currentDocs,
       "/Users/dev/Library/Application Support/iPhone Simulator/7.0/Applications/OLD/Documents/s",
       "/Users/dev/Library/Application Support/iPhone "
       "Simulator/7.0/Containers/Data/Application/NEW/Documents/s",
       u"file"},
  };
  for (const auto& c : kCases) {
    UniversalPath p = FromPosix(c.stored);
    p.UpdateSandboxGUID(*c.docs);
    EXPECT_EQ(Native(p), c.expected) << c.stored;
    EXPECT_EQ(p.mType, unistring(c.type)) << c.stored;
  }
  // The documents folder itself is left alone.
  UniversalPath docs = currentDocs;
  docs.UpdateSandboxGUID(currentDocs);
  EXPECT_EQ(docs.mDirectory, currentDocs.mDirectory);
  // The app's own documents folder lies outside any container here: stored
  // sandbox paths stay as they are.
  UniversalPath stored = FromPosix("/var/mobile/Applications/OLD/Documents/x");
  stored.UpdateSandboxGUID();
  EXPECT_EQ(Native(stored), "/var/mobile/Applications/OLD/Documents/x");
}

TEST(UniversalPathLocationsTest, BackupTimestamps) {
  const struct { const char16_t* in; bool ok; const char16_t* out; } kCases[] = {
      {u"2024-03-05 14:07:33", true, u"2024-03-05_1407"},
      {u"2024-03-05 14:07:33.250", true, u"2024-03-05_1407"},
      {u"2024-03-05T14:07:33", false, u"2024-03-05T14:07:33"},
      {u"2024-3-5 14:07:33", false, u"2024-3-5 14:07:33"},
      {u"2024-03-05 4:07:33", false, u"2024-03-05_4:07:33"},
      {u"2024-03-05 14:07", false, u"2024-03-05_1407"},
      {u"", false, u""},
  };
  for (const auto& c : kCases) {
    unistring text(c.in);
    EXPECT_EQ(UniversalPath::FormatBackupTimestamp(text), c.ok) << static_cast<std::string>(text);
    EXPECT_EQ(text, unistring(c.out));
  }
}

}  // namespace
}  // namespace UniversalPathLocations_test
}  // namespace Velmar
