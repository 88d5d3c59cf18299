// Velmar::DBFileUserOrventCreatorStamp: the identifier of the cloud
// organisation for which a database file was set up.
//
// Stored under KStatus + KSCreatorStamp as a big-endian record: the format
// version 101 (4 bytes), the number of UTF-16 code units (4 bytes) and the
// text SCSU-compressed.  Construction reads any stored stamp.
//
// Errors: 5 no file user, 6 the value could not be written or deleted, 10
// no stamp (also a stored count of 0), 21 another format version.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;

class DBFileUserOrventCreatorStamp {
 public:
  static constexpr int32_t kVersion = 101;

  explicit DBFileUserOrventCreatorStamp(const DBFileUser* fileUser);
  virtual ~DBFileUserOrventCreatorStamp();

  Error Read(const DBFileUser* fileUser);
  // Replaces the stored stamp; an empty stamp leaves the file without one.
  Error Write(DBFileUser* fileUser);
  Error RemoveOrganizationStamp(DBFileUser* fileUser);
  void SetOrganizationStamp(const unistring& stamp) { mOrganizationStamp = stamp; }
  const unistring& GetOrganizationStamp() const { return mOrganizationStamp; }
  // Equal unit for unit (case counts).
  bool IsSameOrganizationStamp(const unistring& stamp) const { return stamp == mOrganizationStamp; }
  // Sets the file's stamp to the UTF-8 text; errors are dropped.
  static void Embed_InNewFile(const DBFileUser& fileUser, const std::string& utf8);

  int32_t mVersion = kVersion;
  unistring mOrganizationStamp;
};

}  // namespace Velmar
