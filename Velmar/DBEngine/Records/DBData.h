// Velmar::DBData: a typed field or calculation value.
//
// So far a value holds its declared type, its locale and its text form;
// the number, date-time and container forms come with the record layer.
//
// Scratch values: short-lived values are taken from a process-wide pool
// (GrabTempBuffer, GetTempDBData) and given back through ReleaseTempBuffer
// or the deleter of GetTempDBData, never deleted.  A value taken from the
// pool is in the default state: declared type text, empty text, default
// locale.
//
// Thread-safety: the pool may be used from any thread; one value belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

enum DBDataType : int32_t {
  kDBDataType_Invalid = 0,
  kDBDataType_Text = 1,
  kDBDataType_Number = 2,
  kDBDataType_Date = 3,
  kDBDataType_Time = 4,
  kDBDataType_TimeStamp = 5,
  kDBDataType_Binary = 6,
  kDBDataType_Boolean = 7,
};

class DBData {
 public:
  // Gives a pooled value back to the pool.
  struct TempBufferDeleter {
    void operator()(DBData* data) const { ReleaseTempBuffer(data); }
  };
  using TempPtr = std::unique_ptr<DBData, TempBufferDeleter>;

  DBData() = default;
  DBData(const DBData&) = delete;
  DBData& operator=(const DBData&) = delete;

  // ----- scratch pool -----
  static DBData* GrabTempBuffer();
  // Resets the value to the default state and pushes it; null is ignored.
  static void ReleaseTempBuffer(DBData* data);
  static TempPtr GetTempDBData();
  // Deletes the pooled values (engine shutdown).
  static void ClearCachedTempBuffers();

  // Sets the value from text read with `locale` as `type`.  Only text
  // (type 1) can be read so far; other types give error 3 and leave the
  // value unchanged.
  Error SetAsText(const unistring& text, const Locale& locale, DBDataType type);

  const unistring& GetAsText() const { return mText; }
  DBDataType GetDataType() const { return mDataType; }
  // The locale the value's text was read with.
  const Locale& GetLocale() const { return mLocale; }
  bool IsEmpty() const { return mText.empty(); }

 private:
  void ResetToDefault();

  DBDataType mDataType = kDBDataType_Text;
  Locale mLocale;
  unistring mText;
};

// A list of values that owns them (the arguments handed to a plug-in
// function).
class DBDataVect : public std::vector<DBData*> {
 public:
  DBDataVect() = default;
  DBDataVect(const DBDataVect&) = delete;
  DBDataVect& operator=(const DBDataVect&) = delete;
  ~DBDataVect() {
    for (DBData* d : *this) delete d;
  }
};

}  // namespace Velmar
