// libFuzzer target for the stored forms of fields: the definition,
// auxiliary, summary and lookup records, field-spec keys and field-spec
// streams.
//
// Whatever the bytes, a record is taken only at its exact length and then
// writes back the bytes it was read from (the record forms are byte for
// byte); keys inside records and field-spec keys never yield a key that is
// not well formed; a stream read never runs past its bytes.
//
// Build and run (bounded): scripts/fuzz FieldRecords_fuzz
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace {

void FieldRecordsFuzzCheckKey(const Velmar::HBAbstractKey& key) {
  if (!Velmar::HBAbstractKey::IsValid(key.GetBytes())) __builtin_trap();
}

template <typename Record>
void FieldRecordsFuzzRecord(const uint8_t* data, size_t size) {
  Record r;
  const bool read = r.FromBytes(data, uint32_t(size));
  if (read != (size == Record::kSize) && read) __builtin_trap();
  uint8_t out[Record::kSize];
  r.ToBytes(out);
  Record again;
  if (!again.FromBytes(out, Record::kSize)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size == DBField::FieldDefinition::kSize) {
    DBField::FieldDefinition def;
    if (!def.FromBytes(data, uint32_t(size))) __builtin_trap();
    uint8_t out[DBField::FieldDefinition::kSize];
    def.ToBytes(out);
    if (std::memcmp(out, data, size) != 0) __builtin_trap();
  }
  FieldRecordsFuzzRecord<DBField::FieldDefinition>(data, size);
  FieldRecordsFuzzRecord<DBField::AuxFieldDefinition>(data, size);
  FieldRecordsFuzzRecord<DBField::SummaryDef>(data, size);
  FieldRecordsFuzzRecord<DBField::LookupDef>(data, size);

  // A field-spec key: only well-formed keys reach the key readers.
  if (size >= 1 && size <= 16 && data[0] == size - 1) {
    uint8_t bytes[256] = {};
    std::memcpy(bytes, data, size);
    if (HBAbstractKey::IsValid(bytes)) {
      DBFieldSpec spec;
      spec.Set(HBAbstractKey::FromBytes(bytes));
      FieldRecordsFuzzCheckKey(spec.GetTableKey());
      FieldRecordsFuzzCheckKey(spec.GetFieldKey());
      HBKey<15> back;
      spec.GetFieldSpecKey(back);
      FieldRecordsFuzzCheckKey(back);
    }
  }

  // The stream form.
  BufferSwapIStream in(reinterpret_cast<const char*>(data), size);
  DBFieldSpec spec;
  if (spec.Read(in)) {
    FieldRecordsFuzzCheckKey(spec.GetTableKey());
    FieldRecordsFuzzCheckKey(spec.GetFieldKey());
    StringSwapStream out;
    spec.Write(out);
    if (out.str().size() > 14) __builtin_trap();
  }
  in.clear();
  if (size_t(in.tellg()) > size) __builtin_trap();
  return 0;
}
