#include "Velmar/DBEngine/Find/DBSortSpec.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"

namespace Velmar {

namespace {

void DBSortSpecPutLocale(uint8_t out[4], Locale::Type locale) {
  const uint32_t v = uint32_t(locale);
  out[0] = uint8_t(v >> 24);
  out[1] = uint8_t(v >> 16);
  out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
}

}  // namespace

DBSortSpec::Entry::Entry()
    : mField(KUnknown, KUnknown, 1), mSummaryField(KUnknown, KUnknown, 1), mValueList(KNull) {}

DBSortSpec::Entry::Entry(SortOrder order, const DBFieldSpec& field,
                         const HBAbstractKey& valueList, const DBFieldSpec& summaryField,
                         Locale::Type locale)
    : mField(field), mSummaryField(summaryField), mOrder(order), mLocale(locale) {
  if (valueList.GetLength() <= 5) mValueList = valueList;
  else mValueList = KNull;
}

bool DBSortSpec::Entry::operator==(const Entry& other) const {
  return mField == other.mField && mSummaryField == other.mSummaryField &&
         mValueList == other.mValueList && mOrder == other.mOrder && mLocale == other.mLocale;
}

bool DBSortSpec::Entry::operator<(const Entry& other) const {
  if (mField != other.mField) return mField < other.mField;
  if (mSummaryField != other.mSummaryField) return mSummaryField < other.mSummaryField;
  const int v = mValueList.Compare(other.mValueList);
  if (v != 0) return v < 0;
  if (mOrder != other.mOrder) return mOrder < other.mOrder;
  return mLocale < other.mLocale;
}

bool DBSortSpec::Entry::Read(SwapIStream& stream) {
  if (!mField.Read(stream) || !mSummaryField.Read(stream)) return false;
  std::istream& in = stream.GetIStream();
  char c = 0;
  if (!in.get(c)) return false;
  const uint32_t length = uint8_t(c);
  uint8_t bytes[8] = {};
  const uint32_t take = std::min<uint32_t>(length, 5);
  if (take > 0 && !in.read(reinterpret_cast<char*>(bytes + 1), take)) return false;
  bytes[0] = uint8_t(take);
  if (length > 5) {
    in.ignore(length - 5);
    in.setstate(std::ios::failbit);
  }
  if (HBAbstractKey::IsValid(bytes)) mValueList = HBAbstractKey::FromBytes(bytes);
  else in.setstate(std::ios::failbit);
  uint8_t order = 0;
  uint32_t locale = 0;
  stream.Get(order);
  stream.Get(locale);
  if (!in) return false;
  mOrder = SortOrder(order);
  mLocale = Locale::Type(locale);
  return true;
}

void DBSortSpec::Entry::Write(SwapOStream& stream) const {
  mField.Write(stream);
  mSummaryField.Write(stream);
  stream.write(mValueList.GetBytes(), mValueList.GetSize());
  stream.Put(uint8_t(mOrder));
  stream.Put(uint32_t(mLocale));
}

void DBSortSpec::Entry::UpdateCRC(CRCContext& context) const {
  mField.UpdateCRC(context);
  mSummaryField.UpdateCRC(context);
  context.Update(mValueList.GetBytes(), mValueList.GetSize());
  const uint8_t order = mOrder;
  context.Update(&order, 1);
  uint8_t locale[4];
  DBSortSpecPutLocale(locale, mLocale);
  context.Update(locale, 4);
}

bool DBSortSpec::Read(SwapIStream& stream) {
  mEntries.clear();
  uint16_t flags = 0;
  uint16_t count = 0;
  stream.Get(flags);
  stream.Get(count);
  if (!stream.GetIStream()) return false;
  mFlags = flags;
  mEntries.resize(count);
  for (Entry& e : mEntries)
    if (!e.Read(stream)) return false;
  return true;
}

void DBSortSpec::Write(SwapOStream& stream) const {
  stream.Put(mFlags);
  stream.Put(uint16_t(mEntries.size()));
  for (const Entry& e : mEntries) e.Write(stream);
}

bool DBSortSpec::Read(HBPosition& position, const HBAbstractKey& key) {
  HBCharIStream in(position, key);
  if (!in.good()) return false;
  return Read(static_cast<SwapIStream&>(in));
}

void DBSortSpec::Write(HBPosition& position, const HBAbstractKey& key) const {
  HBCharOStream out(position, key);
  Write(static_cast<SwapOStream&>(out));
  out.Flush();
}

void DBSortSpec::UpdateCRC(CRCContext& context) const {
  for (const Entry& e : mEntries) e.UpdateCRC(context);
}

void DBSortSpec::GetCRC(uint8_t digest[16]) const {
  CRCContext context;
  UpdateCRC(context);
  CRC crc;
  context.Finalize(crc);
  std::memcpy(digest, crc.mBytes, 16);
}

void DBSortSpec::GetCRCKey(HBAbstractKey& key) const {
  uint8_t digest[16];
  GetCRC(digest);
  key.Set(digest, 16);
}

bool DBSortSpec::operator==(const DBSortSpec& other) const {
  return mFlags == other.mFlags && mEntries == other.mEntries;
}

bool DBSortSpec::operator<(const DBSortSpec& other) const {
  if (mEntries != other.mEntries)
    return std::lexicographical_compare(mEntries.begin(), mEntries.end(), other.mEntries.begin(),
                                        other.mEntries.end());
  return mFlags < other.mFlags;
}

bool DBSortSpec::HasTable(const HBAbstractKey& tableKey) const {
  for (const Entry& e : mEntries)
    if (e.GetFieldSpec().GetTableKey() == tableKey ||
        e.GetSummaryFieldSpec().GetTableKey() == tableKey)
      return true;
  return false;
}

bool DBSortSpec::HasField(const DBFieldSpec& field) const {
  auto same = [&field](const DBFieldSpec& s) {
    return s.GetTableKey() == field.GetTableKey() && s.GetFieldKey() == field.GetFieldKey();
  };
  for (const Entry& e : mEntries)
    if (same(e.GetFieldSpec()) || same(e.GetSummaryFieldSpec())) return true;
  return false;
}

uint32_t DBSortSpec::FindEntryLevel(const DBFieldSpec& field) const {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].GetFieldSpec() == field) return uint32_t(mEntries.size() - i);
  return 0;
}

uint32_t DBSortSpec::FindEntryLevelByBaseTable(DBFileUser& entryUser, DBFileUser& specUser,
                                               const DBFieldSpec& field) const {
  const DBTableProxy* target = specUser.GetTableProxy(field.GetTableKey());
  if (target == nullptr) return 0;
  for (size_t i = 0; i < mEntries.size(); ++i) {
    const DBFieldSpec& entry = mEntries[i].GetFieldSpec();
    if (entry.GetFieldKey() != field.GetFieldKey()) continue;
    if (entryUser.GetTableProxy(entry.GetTableKey()) == target)
      return uint32_t(mEntries.size() - i);
  }
  return 0;
}

bool DBSortSpec::ToggleEntryOrder(const DBFieldSpec& field, bool remove) {
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    if (it->GetFieldSpec() != field) continue;
    if (!it->IsDescending()) it->SetOrder(Entry::kDescending);
    else if (remove) mEntries.erase(it);
    else it->SetOrder(Entry::kAscending);
    return true;
  }
  return false;
}

bool DBSortSpec::RemoveEntry(const DBFieldSpec& field) {
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    if (it->GetFieldSpec() == field) {
      mEntries.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace Velmar
