// Velmar::DBMemberOrdering: an ordering kept beside a catalog's members (by
// name, custom position, digest), changed together with them.
//
// A concrete catalog mixes in its orderings; each adds itself to its
// catalog's list at construction (DBCatalog::AddMemberOrdering) and is
// asked to follow every member change the catalog records.
#pragma once

namespace Velmar {

class DBCatalogMember;
class RecoverInfo;

class DBMemberOrdering {
 public:
  virtual ~DBMemberOrdering() = default;
  // Follows a created, changed or deleted member; true when the stored
  // ordering changed.  REQUIRES: the catalog is open.
  virtual bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) = 0;
};

}  // namespace Velmar
