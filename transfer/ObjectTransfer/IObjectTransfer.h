// Velmar::IObjectTransfer: the object-transfer handler through which schema
// objects write themselves to, and read themselves from, the
// object-transfer XML (clipboard and import of tables, fields, value
// lists, privilege sets, base directories ...).
//
// A catalog member that transfers itself first names itself to the
// handler with SetCatalogMemberKey and then lets the handler do the work;
// the handler knows the member's catalog from its own state.  The XML
// tree types belong to the XML reader and are only passed through here.
#pragma once

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class QN_XML_Node;
class QN_XML_Result;

class IObjectTransfer {
 public:
  virtual ~IObjectTransfer() = default;
  // The member (or catalog) the next call works on.
  virtual void SetCatalogMemberKey(const HBAbstractKey& key) = 0;
  // Writes the member below `parent`; the node written, or null.
  virtual QN_XML_Node* CallSerializeToXML(QN_XML_Result* results, QN_XML_Node* parent,
                                          IObjectTransfer* transfer) = 0;
  // Reads the member from `node`; the node read, or null.
  virtual QN_XML_Node* CallDeserializeFromXML(QN_XML_Result* results, QN_XML_Node* node,
                                              IObjectTransfer* transfer) = 0;
};

}  // namespace Velmar
