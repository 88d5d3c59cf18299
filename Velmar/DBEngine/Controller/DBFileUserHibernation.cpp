// Hibernation of a file user: its script variables and loaded models go
// into the session's hibernation stream when the app is suspended and come
// back in a new process.
//
// The stream carries, big-endian: the global variable list, the scoped
// variable list, a 64-bit model count and per model its name, its kind
// (32-bit) and its model file.  A variable list is, per variable in map
// order, its name (never empty), its value type (1 byte) and the key of its
// value (length byte, then the key bytes, at most 31), closed by an empty
// name.  The values themselves lie in the file user's temporary file below
// KHibernation + KItems, each under a fresh temporary key of that file.
//
// Model files are written relative to the temporary folder when they lie
// inside it; a path written whole (one that begins with '/') is restored
// as it stands, a relative one below the temporary folder.
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/CoreMLModel.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr unsigned kDBFileUserHibernationLogBit = 62;
constexpr int32_t kDBFileUserHibernationFailed = 10;
constexpr uint32_t kDBFileUserHibernationKeyMax = 31;
constexpr uint32_t kDBFileUserHibernationReadLimit = 0xFFFF;

// The temporary folder in command-line form, ending in '/'.
unistring DBFileUserHibernationTempFolder() {
  Directory* temp = Directory::GetTemporaryDirectory();
  unistring folder = temp ? temp->GetCommandLineFormat() : unistring();
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

// The full key of a value below the hibernation position.
bool DBFileUserHibernationValueKey(const HBAbstractKey& valueKey, HBKey<64>& full) {
  full.Concat(KHibernation, KItems);
  return full.GetLength() + valueKey.GetLength() <= HBKey<64>::kCapacity && full.Append(valueKey);
}

}  // namespace

Error DBFileUser::StreamOutVarMap(SwapOStream& out, DBVarMap& map) {
  Error first;
  auto vars = map.GetVarMap();
  for (const auto& [name, value] : *vars) {
    if (name.empty() || value == nullptr) continue;
    Error err;
    HBKey<kDBFileUserHibernationKeyMax> valueKey;
    HBKey<64> full;
    if (mTempFile == nullptr) {
      err = Error(kDBFileUserHibernationFailed);
    } else {
      mTempFile->GetNextTempKey(valueKey);
      if (!DBFileUserHibernationValueKey(valueKey, full)) {
        err = Error(kDBFileUserHibernationFailed);
      } else {
        HBPosition root(mTempFile);
        err = value->Save(this, root, full, value->GetDataType(), KUnknown, nullptr);
      }
    }
    if (err.code != 0) {
      // Left out: a restored variable without its value would be wrong.
      HBLog(kDBFileUserHibernationLogBit,
            "DBFileUser::SaveForHibernation - variable not saved, error " +
                std::to_string(err.code));
      if (first.code == 0) first = err;
      continue;
    }
    out.Put(name);
    out.Put(static_cast<uint8_t>(value->GetDataType()));
    out.write(valueKey.GetBytes(), valueKey.GetLength() + 1);
  }
  out.Put(unistring());
  return first;
}

Error DBFileUser::StreamInVarMap(SwapIStream& in, DBVarMap& map) {
  Error first;
  for (;;) {
    unistring name;
    if (!in.Get(name) || name.empty()) break;
    uint8_t type = 0;
    if (!in.Get(type)) break;
    uint8_t raw[kDBFileUserHibernationKeyMax + 1] = {};
    if (!in.Get(raw, sizeof raw)) break;
    // Bytes from outside: only a well-formed key is used.
    if (!HBAbstractKey::IsValid(raw)) break;
    HBKey<kDBFileUserHibernationKeyMax> valueKey;
    std::memcpy(valueKey.GetBytes(), raw, size_t(raw[0]) + 1);
    HBKey<64> full;
    Error err;
    auto* value = new DBData();
    if (mTempFile == nullptr || !DBFileUserHibernationValueKey(valueKey, full)) {
      err = Error(kDBFileUserHibernationFailed);
    } else {
      HBPosition root(mTempFile);
      err = value->Load(this, root, full, static_cast<DBDataType>(type),
                        kDBFileUserHibernationReadLimit, KUnknown);
      if (err.code == 0) err = value->FullyLoadFromStream();
    }
    if (err.code != 0) {
      HBLog(kDBFileUserHibernationLogBit,
            "DBFileUser::RestoreFromHibernation - variable not restored, error " +
                std::to_string(err.code));
      if (first.code == 0) first = err;
      delete value;
      continue;
    }
    (void)map.SetVariableValue(name, value, false);
  }
  return first;
}

Error DBFileUser::SaveForHibernation(SwapOStream& out) {
  Error first = StreamOutVarMap(out, mGlobalVars);
  Error scoped = StreamOutVarMap(out, mScopedVars);
  if (first.code == 0) first = scoped;

  const unistring tempFolder = DBFileUserHibernationTempFolder();
  MutexHolder<Mutex> hold(mModelsMutex);
  out.Put(static_cast<uint64_t>(mModels.size()));
  for (const auto& [name, model] : mModels) {
    unistring path;
    if (model) {
      if (std::shared_ptr<UniversalPath> compiled = model->GetCompiledModelPath()) {
        path = compiled->GetCommandLineFormat();
        // The model file must outlive this process's model object.
        ICoreMLModel::KeepCompiledModel(compiled->GetOSCommandLineFormat());
      }
    }
    if (!tempFolder.empty() && path.compare(0, tempFolder.size(), tempFolder) == 0) {
      path.erase(0, tempFolder.size());
    }
    out.Put(name);
    out.Put(static_cast<int32_t>(model ? model->GetModelType() : ICoreMLModel::kVision));
    out.Put(path);
  }
  return first;
}

Error DBFileUser::RestoreFromHibernation(SwapIStream& in) {
  Error vars = StreamInVarMap(in, mGlobalVars);
  Error scoped = StreamInVarMap(in, mScopedVars);
  if (vars.code == 0) vars = scoped;

  uint64_t count = 0;
  if (!in.Get(count)) return Error(kDBFileUserHibernationFailed);
  const unistring tempFolder = DBFileUserHibernationTempFolder();
  for (uint64_t i = 0; i < count; ++i) {
    unistring name, pathText;
    int32_t kind = 0;
    if (!in.Get(name) || !in.Get(kind) || !in.Get(pathText)) {
      return Error(kDBFileUserHibernationFailed);
    }
    if (pathText.empty() || pathText[0] != u'/') pathText = tempFolder + pathText;
    UniversalPath path;
    DBError err;
    std::shared_ptr<ICoreMLModel> model;
    if (path.SetCommandLineFormat(pathText)) {
      model = ICoreMLModel::MakeModel(static_cast<ICoreMLModel::ModelType>(kind), path, err);
    } else {
      err = kDBFileUserHibernationFailed;
    }
    if (err.code != 0) return err;
    if (!model) return Error(kDBFileUserHibernationFailed);
    MutexHolder<Mutex> hold(mModelsMutex);
    mModels[name] = std::move(model);
  }
  return vars;
}

}  // namespace Velmar
