#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// The bytes of a repetition joined onto a key's last sub-key.
uint32_t DBFieldSpecRepetitionBytes(int16_t repetition, uint8_t out[2]) {
  if (repetition == 1) return 0;
  if (repetition < 1) {
    out[0] = 0;
    return 1;
  }
  if (repetition < 128) {
    out[0] = uint8_t(repetition);
    return 1;
  }
  const uint16_t v = uint16_t(repetition + 0x7F80);
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
  return 2;
}

// A key made of one sub-key holding `bytes`.
void DBFieldSpecOneSubKey(HBAbstractKey& out, const uint8_t* bytes, uint32_t n) {
  if (n == 0 || n > 254) {
    out.Clear();
    return;
  }
  out.Set(bytes, n);
}

// Splits the bytes of one sub-key into a serial field key and repetition.
void DBFieldSpecSplit(const uint8_t* bytes, uint32_t n, HBAbstractKey& fieldKey,
                      int16_t& repetition) {
  repetition = 1;
  if (n == 0) {
    fieldKey = KUnknown;
    return;
  }
  HBKey<255> whole;
  whole.Set(bytes, n);
  HBKey<255> serial;
  HBAbstractKey::TruncateSerialKey(whole, serial);
  const uint32_t k = serial.GetLength() >= 1 ? serial.GetBytes()[1] : 0;
  if (k == 0 || k > 5) {
    fieldKey = KUnknown;
    return;
  }
  fieldKey = serial;
  const uint32_t rest = n - std::min(n, k);
  if (rest == 1) {
    repetition = int16_t(bytes[k]);
  } else if (rest == 2) {
    repetition = int16_t(int32_t(bytes[k]) * 256 + bytes[k + 1] - 32640);
  } else if (rest > 2) {
    // More bytes than any repetition has: the key is not one of ours.
    fieldKey = KUnknown;
  }
}

// Reads a length-prefixed key of at most 5 bytes; a longer one is cut to 5,
// the rest skipped and the stream failed; a malformed one fails the stream.
bool DBFieldSpecReadKey(std::istream& in, HBAbstractKey& key) {
  uint8_t bytes[256] = {};
  char c = 0;
  if (!in.get(c)) return false;
  const uint32_t length = uint8_t(c);
  const uint32_t take = std::min<uint32_t>(length, 5);
  if (take > 0 && !in.read(reinterpret_cast<char*>(bytes + 1), take)) return false;
  bytes[0] = uint8_t(take);
  if (length > 5) {
    in.ignore(length - 5);
    in.setstate(std::ios::failbit);
  }
  if (!HBAbstractKey::IsValid(bytes)) {
    in.setstate(std::ios::failbit);
    key = KUnknown;
    return false;
  }
  key = HBAbstractKey::FromBytes(bytes);
  return bool(in);
}

}  // namespace

DBFieldSpec::DBFieldSpec() : mTableKey(KUnknown), mFieldKey(KUnknown), mRepetition{0, 1} {}

void DBFieldSpec::Set(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                      int16_t repetition) {
  if (!mTableKey.CopyValid(tableKey, 5)) mTableKey = KUnknown;
  if (!mFieldKey.CopyValid(fieldKey, 5)) mFieldKey = KUnknown;
  SetRepetition(repetition);
}

int16_t DBFieldSpec::GetRepetition() const {
  return int16_t(uint16_t((mRepetition[0] << 8) | mRepetition[1]));
}

void DBFieldSpec::SetRepetition(int16_t repetition) {
  mRepetition[0] = uint8_t(uint16_t(repetition) >> 8);
  mRepetition[1] = uint8_t(repetition);
}

void DBFieldSpec::AppendRepetition(HBAbstractKey& key, int16_t repetition) {
  uint8_t bytes[3];
  const uint32_t n = DBFieldSpecRepetitionBytes(repetition, bytes + 1);
  if (n == 0 || key.IsEmpty()) return;
  bytes[0] = uint8_t(n);
  key.ConjoinData(bytes);
}

void DBFieldSpec::GetFieldRepetitionKey(HBAbstractKey& out) const {
  out = mFieldKey;
  AppendRepetition(out, GetRepetition());
}

void DBFieldSpec::ExtractRepetition(const HBAbstractKey& key, HBAbstractKey& fieldKey,
                                    int16_t& repetition) {
  const uint8_t* b = key.GetBytes();
  if (key.GetLength() < 2 || b[1] + 1u > key.GetLength()) {
    fieldKey = KUnknown;
    repetition = 1;
    return;
  }
  DBFieldSpecSplit(b + 2, b[1], fieldKey, repetition);
}

bool DBFieldSpec::IsPackedKey(const HBAbstractKey& key) {
  return key.GetLength() >= 3 && key.GetBytes()[2] == 0x00;
}

void DBFieldSpec::GetFieldSpecKey(HBKey<15>& out) const {
  if (mTableKey == KUnknown) {
    HBKey<255> k;
    GetFieldRepetitionKey(k);
    if (!out.CopyValid(k, 15)) out.Clear();
    return;
  }
  uint8_t bytes[32] = {};
  uint32_t n = 2;
  bytes[n++] = 0x00;
  const uint32_t t = mTableKey.GetLength() >= 1 ? mTableKey.GetBytes()[1] : 0;
  bytes[n++] = uint8_t(t);
  std::memcpy(bytes + n, mTableKey.GetBytes() + 2, t);
  n += t;
  const uint32_t f = mFieldKey.GetLength() >= 1 ? mFieldKey.GetBytes()[1] : 0;
  uint8_t rep[2];
  const uint32_t r = DBFieldSpecRepetitionBytes(GetRepetition(), rep);
  bytes[n++] = uint8_t(f + r);
  std::memcpy(bytes + n, mFieldKey.GetBytes() + 2, f);
  n += f;
  std::memcpy(bytes + n, rep, r);
  n += r;
  bytes[0] = uint8_t(n - 1);
  bytes[1] = uint8_t(n - 2);
  if (n - 1 > 15) {
    out.Clear();
    return;
  }
  out = HBAbstractKey::FromBytes(bytes);
}

void DBFieldSpec::Set(const HBAbstractKey& key) {
  int16_t repetition = 1;
  HBKey<255> field;
  if (!IsPackedKey(key)) {
    mTableKey = KUnknown;
    ExtractRepetition(key, field, repetition);
    Set(KUnknown, field, repetition);
    return;
  }
  const uint8_t* b = key.GetBytes();
  const uint32_t total = key.GetLength();  // bytes after the length byte
  const uint32_t t = total >= 3 ? b[3] : 0;
  HBKey<255> table(KUnknown);
  if (t >= 1 && t <= 5 && 3 + t <= total) {
    HBKey<255> one;
    DBFieldSpecOneSubKey(one, b + 4, t);
    table = one;
  }
  // The field part: its length byte at offset 4 + t, its bytes after it.
  if (total < t + 4 || 4 + t > total) {
    Set(table, KUnknown, 1);
    return;
  }
  const uint32_t f = b[4 + t];
  if (4 + t + f > total) {
    Set(table, KUnknown, 1);
    return;
  }
  DBFieldSpecSplit(b + 5 + t, f, field, repetition);
  Set(table, field, repetition);
}

// ----- text names -----

Error DBFieldSpec::Set(const DBFieldSpecNames& names, const unistring& text,
                       const HBAbstractKey& tableKey) {
  HBKey<255> table(tableKey);
  HBKey<255> field(KUnknown);
  int16_t repetition = 1;
  Error err(102);
  if (text.empty()) {
    Set(table, field, repetition);
    return err;
  }
  size_t fieldStart = 0;
  bool hasTable = false;
  unistring tableName;
  if (text.compare(0, 2, u"${") == 0) {
    const size_t close = text.find(u'}', 2);
    if (close != unistring::npos && text.compare(close + 1, 2, u"::") == 0) {
      tableName = text.substr(2, close - 2);
      fieldStart = close + 3;
      hasTable = true;
    }
  } else {
    const size_t colon = text.find(u':');
    if (colon != unistring::npos && colon + 1 < text.size() && text[colon + 1] == u':') {
      tableName = text.substr(0, colon);
      fieldStart = colon + 2;
      hasTable = true;
    }
  }
  err = Error(0);
  size_t repStart = unistring::npos;
  if (hasTable) {
    HBKey<16> found;
    if (names.FindTableOccurrence(tableName, found))
      table = found;
    else
      err = Error(106);
  }
  if (err.code == 0) {
    unistring fieldName;
    if (text.compare(fieldStart, 2, u"${") == 0) {
      const size_t close = text.find(u'}', fieldStart + 2);
      const size_t end = close == unistring::npos ? text.size() : close;
      fieldName = text.substr(fieldStart + 2, end - fieldStart - 2);
      repStart = close == unistring::npos ? unistring::npos : close + 1;
    } else {
      size_t end = text.find(u'[', fieldStart);
      if (end == unistring::npos) end = text.find(u'(', fieldStart);
      fieldName = text.substr(fieldStart, end == unistring::npos ? unistring::npos
                                                                   : end - fieldStart);
      repStart = end;
    }
    HBKey<16> found;
    if (names.FindField(table, fieldName, found))
      field = found;
    else
      err = Error(102);
  }
  if (err.code == 0 && repStart != unistring::npos && repStart < text.size()) {
    const char16_t open = text[repStart];
    const char16_t last = text.back();
    if ((open == u'(' || open == u'[') && (last == u']' || last == u')') &&
        text.size() >= repStart + 2) {
      const unistring digits = text.substr(repStart + 1, text.size() - repStart - 2);
      // A plain decimal number; anything else (signs, fractions, overflow
      // of 16 bits into 0 or below) leaves repetition 1.
      bool ok = !digits.empty() && digits.size() <= 16;
      int64_t value = 0;
      for (char16_t c : digits) {
        if (!ok) break;
        if (c < u'0' || c > u'9') {
          ok = false;
          break;
        }
        value = value * 10 + (c - u'0');
      }
      if (ok && value > 0) {
        const int16_t low = int16_t(uint16_t(value & 0xFFFF));
        if (low >= 1) repetition = low;
      }
    }
  }
  Set(table, field, repetition);
  return err;
}

// ----- streams -----

bool DBFieldSpec::Read(SwapIStream& stream) {
  std::istream& in = stream.GetIStream();
  HBKey<8> table, field;
  if (!DBFieldSpecReadKey(in, table) || !DBFieldSpecReadKey(in, field)) return false;
  uint8_t rep[2];
  if (!in.read(reinterpret_cast<char*>(rep), 2)) return false;
  mTableKey = table;
  mFieldKey = field;
  mRepetition[0] = rep[0];
  mRepetition[1] = rep[1];
  return bool(in);
}

void DBFieldSpec::Write(SwapOStream& stream) const {
  stream.write(mTableKey.GetBytes(), mTableKey.GetSize());
  stream.write(mFieldKey.GetBytes(), mFieldKey.GetSize());
  stream.write(mRepetition, 2);
}

bool DBFieldSpec::Read(HBPosition& position, const HBAbstractKey& key) {
  uint8_t bytes[32] = {};
  uint32_t size = 0;
  if (position.Get(key, bytes, size, sizeof bytes) != HBPosition::kDataEntry) return false;
  // table key, field key, two repetition bytes: every length checked.
  uint32_t at = 0;
  HBKey<8> keys[2];
  for (HBKey<8>& k : keys) {
    if (at >= size) return false;
    const uint32_t l = bytes[at];
    if (l > 5 || at + 1 + l > size) return false;
    uint8_t tmp[8] = {};
    tmp[0] = uint8_t(l);
    std::memcpy(tmp + 1, bytes + at + 1, l);
    if (!HBAbstractKey::IsValid(tmp)) return false;
    k = HBAbstractKey::FromBytes(tmp);
    at += 1 + l;
  }
  if (at + 2 != size) return false;
  mTableKey = keys[0];
  mFieldKey = keys[1];
  mRepetition[0] = bytes[at];
  mRepetition[1] = bytes[at + 1];
  return true;
}

void DBFieldSpec::Write(HBPosition& position, const HBAbstractKey& key) const {
  uint8_t bytes[16];
  uint32_t n = 0;
  std::memcpy(bytes + n, mTableKey.GetBytes(), mTableKey.GetSize());
  n += mTableKey.GetSize();
  std::memcpy(bytes + n, mFieldKey.GetBytes(), mFieldKey.GetSize());
  n += mFieldKey.GetSize();
  bytes[n++] = mRepetition[0];
  bytes[n++] = mRepetition[1];
  position.Put(key, bytes, n);
}

void DBFieldSpec::UpdateCRC(CRCContext& context) const {
  mTableKey.UpdateCRC(context);
  mFieldKey.UpdateCRC(context);
  context.Update(mRepetition, 2);
}

bool DBFieldSpec::operator==(const DBFieldSpec& other) const {
  return mTableKey == other.mTableKey && mFieldKey == other.mFieldKey &&
         GetRepetition() == other.GetRepetition();
}

bool DBFieldSpec::operator<(const DBFieldSpec& other) const {
  const int t = mTableKey.Compare(other.mTableKey);
  if (t != 0) return t < 0;
  const int f = mFieldKey.Compare(other.mFieldKey);
  if (f != 0) return f < 0;
  return GetRepetition() < other.GetRepetition();
}

void CleanSortedFieldSpecList(std::vector<DBFieldSpec>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool DBUniqueFieldSpecList::Add(const DBFieldSpec& spec) {
  if (Contains(spec)) return false;
  mList.push_back(spec);
  return true;
}

bool DBUniqueFieldSpecList::Remove(const DBFieldSpec& spec) {
  auto it = std::find(mList.begin(), mList.end(), spec);
  if (it == mList.end()) return false;
  mList.erase(it);
  return true;
}

bool DBUniqueFieldSpecList::Contains(const DBFieldSpec& spec) const {
  return std::find(mList.begin(), mList.end(), spec) != mList.end();
}

// ===== text names =====

unistring DBFieldSpec::GetName(DBTableAliasCatalog* catalog, const DBField* field,
                               uint32_t flags) const {
  unistring out;
  const uint8_t first = DBTableKeyFirstByte(mTableKey);
  if (!(flags & kNameNoTablePrefix) && catalog != nullptr && first >= 0xD0 && first <= 0xDF) {
    unistring table = DBTableAlias(catalog, mTableKey).GetName();
    if (!table.empty()) {
      if ((flags & kNameQuote) && !DBCalcScan::IsValidName(table, false)) DBCalcScan::QuoteName(table);
      out = table;
      out += u"::";
    }
  }
  unistring name = field ? field->GetName() : unistring();
  if (!name.empty() && (!(flags & kNameShowAccessError) || field->GetAccessLevel() != 1)) {
    if ((flags & kNameQuote) && !DBCalcScan::IsValidName(name, true)) DBCalcScan::QuoteName(name);
    out += name;
    const int16_t repetition = GetRepetition();
    if (repetition > 1) {
      const std::string digits = std::to_string(repetition);
      out.push_back(u'[');
      for (char c : digits) out.push_back(char16_t(c));
      out.push_back(u']');
    }
    return out;
  }
  if (!(flags & kNameShowAccessError)) return unistring();
  const Error access = field ? field->GetAccessError(Error(0xFFFF)) : Error(102);
  out += DBError(access).GetErrorString();
  return out;
}

unistring DBFieldSpec::GetName(DBTableAliasCatalog* catalog, uint32_t flags) const {
  DBFieldCatalog* fields = catalog ? catalog->GetFieldCatalog(mTableKey) : nullptr;
  if (fields == nullptr) return GetName(catalog, nullptr, flags);
  DBField field(fields, mFieldKey);
  return GetName(catalog, &field, flags);
}

unistring DBFieldSpec::GetName(DBFileUser* fileUser, uint32_t flags) const {
  if (fileUser == nullptr) return GetName(static_cast<DBTableAliasCatalog*>(nullptr), nullptr, flags);
  DBTableAliasCatalog* catalog = fileUser->GetTableAliasCatalog();
  DBFieldCatalog* fields = fileUser->GetFieldCatalog(mTableKey);
  if (fields == nullptr) return GetName(catalog, nullptr, flags);
  DBField field(fields, mFieldKey);
  return GetName(catalog, &field, flags);
}

CompareFieldSpecs::CompareFieldSpecs(DBFileUser* fileUser, const HBAbstractKey& currentTable,
                                     const Locale& locale, int32_t mode)
    : mFileUser(fileUser), mCurrentTable(currentTable), mLocale(locale), mMode(mode) {}

bool CompareFieldSpecs::operator()(const DBFieldSpec& a, const DBFieldSpec& b) const {
  if (a == b) return false;
  bool withPrefix = false;
  if (mMode == 0) {
    const bool aHere = a.GetTableKey() == mCurrentTable;
    const bool bHere = b.GetTableKey() == mCurrentTable;
    if (aHere != bHere) return aHere;
    withPrefix = !aHere;
  } else if (mMode != 1) {
    return false;
  }
  const uint32_t flags = withPrefix ? 0 : DBFieldSpec::kNameNoTablePrefix;
  const unistring aName = a.GetName(mFileUser, flags);
  const unistring bName = b.GetName(mFileUser, flags);
  const International* international = mLocale.GetInternational();
  const int order = international ? international->Compare(aName, bName) : aName.compare(bName);
  return order < 0;
}

void SortFieldSpecList(std::vector<DBFieldSpec>& list, DBFileUser* fileUser,
                       const HBAbstractKey& currentTable, const Locale& locale, int32_t mode) {
  std::sort(list.begin(), list.end(), CompareFieldSpecs(fileUser, currentTable, locale, mode));
}

}  // namespace Velmar
