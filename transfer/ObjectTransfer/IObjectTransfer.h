// Velmar::IObjectTransfer: writes and reads schema objects (catalog members
// and catalogs) as object-transfer XML.
//
// A catalog member does not know the XML vocabulary: its CallSerializeToXML
// and CallDeserializeFromXML hand the work to the transfer object given to
// them, after telling it which member it works on (SetCatalogMemberKey).
// Without a transfer object a member writes and reads nothing.
//
// Thread-safety: a transfer object belongs to the one thread that runs the
// transfer.
#pragma once

#include "Velmar/Support/Core/RefCountedObj.h"

class QN_XML_Result;
class QN_XML_Results;

namespace Velmar {

class HBAbstractKey;

class IObjectTransfer {
 public:
  virtual ~IObjectTransfer() = default;

  // The key of the member (or catalog) about to be serialised.
  virtual void SetCatalogMemberKey(const HBAbstractKey& key) = 0;
  // Writes (reads) the member below `node` of `results`; the node made or
  // read, null when none.
  virtual QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                            QN_XML_Result* node, IObjectTransfer* transfer) = 0;
  virtual QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                                QN_XML_Result* node,
                                                IObjectTransfer* transfer) = 0;
};

}  // namespace Velmar
