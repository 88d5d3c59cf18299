// Dropping cached summary values: deletions below the row set's KSummary.
#include "Velmar/DBEngine/Query/DBSummary.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

void DBSummary::FlushAll(const DBRowSet& set) {
  HBPosition& position = set.GetPosition();
  if (position.IsValid(true)) position.Delete(KSummary);
  set.mSummariesFlushed = true;
  set.mSummariesStale.store(false, std::memory_order_release);
}

void DBSummary::FlushSubSummaries(const DBRowSet& set) {
  DBFieldCatalog* fields = set.GetTableProxy() ? set.GetTableProxy()->GetFieldCatalog() : nullptr;
  HBPosition& position = set.GetPosition();
  if (set.AreSummariesStale() || (fields && fields->Test(512))) {
    if (position.IsValid(true)) position.Delete(KSummary);
    set.mSummariesStale.store(false, std::memory_order_release);
  } else if (position.IsValid(true)) {
    HBPosition cache;
    if (cache.GetAnchor(position, KSummary)) cache.DeleteBelow();
  }
  set.mSummariesFlushed = true;
}

}  // namespace Velmar
