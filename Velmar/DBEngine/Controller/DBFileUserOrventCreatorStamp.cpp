#include "Velmar/DBEngine/Controller/DBFileUserOrventCreatorStamp.h"

#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/SCSU.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr int32_t kCreatorStampNoFileUser = 5;
constexpr int32_t kCreatorStampWriteFailed = 6;
constexpr int32_t kCreatorStampMissing = 10;
constexpr int32_t kCreatorStampWrongVersion = 21;

}  // namespace

DBFileUserOrventCreatorStamp::DBFileUserOrventCreatorStamp(const DBFileUser* fileUser) {
  (void)Read(fileUser);
}

DBFileUserOrventCreatorStamp::~DBFileUserOrventCreatorStamp() = default;

Error DBFileUserOrventCreatorStamp::Read(const DBFileUser* fileUser) {
  if (fileUser == nullptr) return Error(kCreatorStampNoFileUser);
  DBFile* file = fileUser->GetDBFile();
  if (file == nullptr) return Error(kCreatorStampMissing);
  HBPosition root(file);
  HBPosition status;
  if (!status.GetAnchor(root, KStatus)) return Error(kCreatorStampMissing);
  HBCharIStream in(status, KSCreatorStamp);
  if (!in.good()) return Error(kCreatorStampMissing);
  int32_t version = 0;
  in.Get(version);
  if (!in.good() || version != kVersion) return Error(kCreatorStampWrongVersion);
  uint32_t count = 0;
  in.Get(count);
  if (!in.good() || count == 0) return Error(kCreatorStampMissing);
  unistring text;
  SCSUExpandToUnistring expand(text);
  // Never reads beyond the stored value; a count larger than the text
  // fails instead of reading on.
  if (count > (1u << 20) || !expand.RetrieveBytes4Stream(in, static_cast<int>(count)) ||
      text.size() != count) {
    return Error(kCreatorStampMissing);
  }
  mOrganizationStamp = text;
  return Error(0);
}

Error DBFileUserOrventCreatorStamp::RemoveOrganizationStamp(DBFileUser* fileUser) {
  if (fileUser == nullptr) return Error(kCreatorStampNoFileUser);
  DBFile* file = fileUser->GetDBFile();
  if (file == nullptr) return Error(kCreatorStampMissing);
  HBPosition root(file);
  HBPosition status;
  if (!status.GetAnchor(root, KStatus)) return Error(kCreatorStampMissing);
  if (status.Get(KSCreatorStamp) == HBPosition::kNoEntry) return Error(kCreatorStampMissing);
  HBKey<255> key;
  key.Concat(KStatus, KSCreatorStamp);
  return root.Delete(key) ? Error(0) : Error(kCreatorStampWriteFailed);
}

Error DBFileUserOrventCreatorStamp::Write(DBFileUser* fileUser) {
  if (fileUser == nullptr) return Error(kCreatorStampNoFileUser);
  Error err = RemoveOrganizationStamp(fileUser);
  if (err.code != 0 && err.code != kCreatorStampMissing) return err;
  if (mOrganizationStamp.empty()) return Error(0);
  DBFile* file = fileUser->GetDBFile();
  if (file == nullptr) return Error(kCreatorStampWriteFailed);

  std::vector<char> compressed;
  SCSUCompressFromUnistring compressor(mOrganizationStamp);
  if (!compressor.Compress(compressed)) return Error(kCreatorStampWriteFailed);
  HBKey<255> key;
  key.Concat(KStatus, KSCreatorStamp);
  HBCharOStream out(file, key);
  out.Put(mVersion);
  out.Put(static_cast<uint32_t>(mOrganizationStamp.size()));
  out.write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
  out.Flush();
  return out.good() ? Error(0) : Error(kCreatorStampWriteFailed);
}

void DBFileUserOrventCreatorStamp::Embed_InNewFile(const DBFileUser& fileUser,
                                                   const std::string& utf8) {
  DBFileUserOrventCreatorStamp stamp(&fileUser);
  stamp.SetOrganizationStamp(unistring(utf8, Unicode::kEncoding_UTF8));
  (void)stamp.Write(const_cast<DBFileUser*>(&fileUser));
}

}  // namespace Velmar
