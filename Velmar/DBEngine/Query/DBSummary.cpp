// Dropping cached summary values: deletions below the row set's KSummary.
#include "Velmar/DBEngine/Query/DBSummary.h"

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// The field of `spec` as seen from the summary field: KUnknown names the
// summary field's own table.  Null when it cannot be made.
std::unique_ptr<DBField> DBSummaryRelatedField(const DBField& summaryField,
                                               const DBFieldSpec& spec) {
  if (spec.GetFieldKey().IsEmpty() || spec.GetFieldKey() == KUnknown) return nullptr;
  DBFieldCatalog* catalog = nullptr;
  if (spec.GetTableKey() == KUnknown || spec.GetTableKey().IsEmpty()) {
    catalog = dynamic_cast<DBFieldCatalog*>(summaryField.GetCatalog());
  } else if (DBFileUser* user = summaryField.GetFileUser()) {
    catalog = user->GetFieldCatalog(spec.GetTableKey());
  }
  if (catalog == nullptr) return nullptr;
  auto field = std::make_unique<DBField>(catalog, spec.GetFieldKey());
  if (!field->Exists()) return nullptr;
  return field;
}

}  // namespace

bool DBSummary::CanSummarizeOnHost(const DBField& summaryField, const DBField::SummaryDef& def) {
  const std::unique_ptr<DBField> summarized = DBSummaryRelatedField(summaryField, def.mSummarized);
  // The auxiliary field counts only when it is of the summary field's own
  // table.
  std::unique_ptr<DBField> aux;
  if (def.mAux.GetTableKey() == KUnknown) aux = DBSummaryRelatedField(summaryField, def.mAux);
  const uint32_t s = summarized ? summarized->GetOptions() : 0;
  const uint32_t a = aux ? aux->GetOptions() : 0;
  auto calculatedWith2 = [](const std::unique_ptr<DBField>& field, uint32_t options) {
    return field && field->GetFieldType() == DBField::kCalculated && (options & 0x02);
  };
  if ((calculatedWith2(summarized, s) || calculatedWith2(aux, a)) && ((s | a) & 0x04))
    return false;
  return !(s & 0x01) && !(a & 0x01);
}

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

void DBSummary::FlushRunning(const DBRowSet& set) {
  HBPosition cache;
  if (!set.AreSummariesStale() && set.GetPosition().IsValid(true) &&
      cache.GetAnchor(set.GetPosition(), KSummary)) {
    cache.Delete(KEnd);
    // The running summaries that restart keep their values in the groups.
    std::vector<HBKey<255>> restarting;
    DBFieldCatalog* fields = set.GetTableProxy() ? set.GetTableProxy()->GetFieldCatalog() : nullptr;
    std::unique_ptr<DBMemberIterator> it(fields ? fields->MakeIterator(DBCatalog::kKeyOrder)
                                                : nullptr);
    while (it && it->Next(1)) {
      auto* field = dynamic_cast<DBField*>(it->GetCurrentMember());
      DBField::SummaryDef def;
      if (field && field->GetSummaryDef(def) &&
          (def.mFlags & (DBField::SummaryDef::kRunning | DBField::SummaryDef::kRestartForEachGroup)) ==
              (DBField::SummaryDef::kRunning | DBField::SummaryDef::kRestartForEachGroup))
        restarting.emplace_back(field->GetKey());
    }
    if (!restarting.empty()) {
      std::vector<HBKey<255>> groups;
      HBKey<255> group;
      cache.GetBegin();
      for (uint32_t kind; (kind = cache.GetNext(group)) != HBPosition::kNoEntry;)
        if (kind == HBPosition::kHierarchyEntry) groups.push_back(group);
      for (const HBKey<255>& g : groups) {
        HBPosition part;
        if (!part.GetAnchor(cache, g)) continue;
        for (const HBKey<255>& f : restarting) DeleteField(part, f);
      }
    }
  }
  set.mSummariesFlushed = true;
}

void DBSummary::DeleteField(HBPosition& position, const HBAbstractKey& fieldKey) {
  std::vector<HBKey<255>> doomed;
  if (position.Get(fieldKey) != HBPosition::kNoEntry) doomed.emplace_back(fieldKey);
  HBKey<255> key;
  while (position.GetNext(key) != HBPosition::kNoEntry) {
    DBFieldSpec spec;
    spec.Set(key);
    if (spec.GetFieldKey() != fieldKey) break;
    doomed.push_back(key);
  }
  for (const HBKey<255>& k : doomed) position.Delete(k);
}

}  // namespace Velmar
