// Velmar::DBDataSource: an external (ODBC or cloud) data source that the
// tables of a database file can read through one of its file references.
//
// Only what the file user and the table proxies rely on is here: the
// source's type (a code fixed at construction; type 10 authenticates and
// is reconnected after a resume), its connection text, its connected flag
// (set by Connect, cleared by Disconnect) and the table-wide operations.
// The drivers derive from it; FactoryCreate asks the factory that the
// driver layer installs, and answers none while no driver is installed.
//
// Sources are shared (DBDataSourcePtr): a file user keeps one per file
// reference and every table proxy that reads through it holds it too, so
// a replaced source stays alive until the last table lets go of it.
//
// Thread-safety: the connected flag is atomic; the rest is fixed after
// construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileReference;
class DBSchema;
class DBDataSource;

using DBDataSourcePtr = std::shared_ptr<DBDataSource>;

class DBDataSource {
 public:
  // The type whose sources authenticate (GetAuthType).
  static constexpr int32_t kAuthenticatingType = 10;

  DBDataSource(int32_t type, const unistring& dsn) : mType(type), mDsn(dsn) {}
  virtual ~DBDataSource() = default;
  DBDataSource(const DBDataSource&) = delete;
  DBDataSource& operator=(const DBDataSource&) = delete;

  // A new source for the file reference, made by the installed factory;
  // none when no factory is installed or the factory declines.
  static DBDataSourcePtr FactoryCreate(const DBFileReference& reference);
  using Factory = DBDataSourcePtr (*)(const DBFileReference& reference);
  // Installs the driver layer's factory; returns the one it replaces.
  static Factory SetFactory(Factory factory);

  int32_t GetType() const { return mType; }
  bool GetAuthType() const { return mType == kAuthenticatingType; }
  // The connection text the source was made with (the file reference's
  // data-source name).
  const unistring& GetDsn() const { return mDsn; }
  bool IsConnected() const { return mConnected.load(); }

  // Connects (with the schema it reads the table layout for, or none).
  // The base only marks the source connected.
  virtual Error Connect(DBSchema* schema);
  virtual void Disconnect();
  // Drops the connection and connects again without a schema.
  virtual Error Reconnect();
  // Brings every table read through the source up to date (schema or
  // none).  The base has no tables.
  virtual Error SyncAllTables(DBSchema* schema);

 private:
  const int32_t mType;
  const unistring mDsn;
  std::atomic<bool> mConnected{false};
};

}  // namespace Velmar
