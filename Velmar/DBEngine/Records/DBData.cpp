#include "Velmar/DBEngine/Records/DBData.h"

#include <mutex>
#include <vector>

namespace Velmar {
namespace {

std::mutex& PoolMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Never destroyed: values may be given back while statics are torn down
// at exit; ClearCachedTempBuffers frees them at engine shutdown.
std::vector<DBData*>& Pool() {
  static std::vector<DBData*>* pool = new std::vector<DBData*>();
  return *pool;
}

}  // namespace

DBData* DBData::GrabTempBuffer() {
  {
    std::lock_guard<std::mutex> lock(PoolMutex());
    if (!Pool().empty()) {
      DBData* data = Pool().back();
      Pool().pop_back();
      return data;
    }
  }
  return new DBData();
}

void DBData::ReleaseTempBuffer(DBData* data) {
  if (!data) return;
  data->ResetToDefault();
  std::lock_guard<std::mutex> lock(PoolMutex());
  Pool().push_back(data);
}

DBData::TempPtr DBData::GetTempDBData() { return TempPtr(GrabTempBuffer()); }

void DBData::ClearCachedTempBuffers() {
  std::vector<DBData*> values;
  {
    std::lock_guard<std::mutex> lock(PoolMutex());
    values.swap(Pool());
  }
  for (DBData* data : values) delete data;
}

void DBData::ResetToDefault() {
  mDataType = kDBDataType_Text;
  mLocale = Locale();
  mText.clear();
}

Error DBData::SetAsText(const unistring& text, const Locale& locale, DBDataType type) {
  if (type != kDBDataType_Text) return Error(3);
  mDataType = type;
  mLocale = locale;
  mText = text;
  return Error(0);
}

}  // namespace Velmar
