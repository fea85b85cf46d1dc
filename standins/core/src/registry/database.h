// The registry's SQLite layer: failures in platform codes, prepared
// statements, the database file (which one, opening it, its schema) and the
// connection with its transactions. The file format is in docs/registry.md.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/registry.h"
#include "names.h"

namespace quibcore::registry {

constexpr int kBusyTimeoutMs = 30000;

// The platform code of an SQLite result.
LONG CodeOf(int rc, bool writing);
// SQLite's words for a failure, with the operating system's reason where
// there is one.
std::string ReasonOf(sqlite3* db, int rc);
Failure FailureOf(int rc, bool writing, sqlite3* db = nullptr);

// A prepared statement of the connection's cache, reset when the scope ends.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool writing) : db_(db), stmt_(stmt), writing_(writing) {}
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& Bind(int i, const std::string& blob) {
    Check(sqlite3_bind_blob(stmt_, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBytes(int i, const void* data, DWORD size) {
    static const char kEmpty = 0;
    Check(sqlite3_bind_blob(stmt_, i, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is there.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw FailureOf(rc, writing_, db_);
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Blob(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  Name NameAt(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    return NameFromBytes(p, sqlite3_column_bytes(stmt_, col));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw FailureOf(rc, writing_, db_);
  }
  [[maybe_unused]] sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool writing_;
};

struct RootKey {
  HKEY handle;
  std::int64_t id;
  const char16_t* name;
};
constexpr RootKey kRoots[] = {
    {HKEY_CLASSES_ROOT, 1, u"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, 2, u"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, 3, u"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, 4, u"HKEY_USERS"},
};
constexpr std::int64_t kLastRootId = 4;


// The file: QUIB_REGISTRY, else the per-user file.
std::string DefaultPath();
bool IsMemory(const std::string& path);

// Set once a host asks for the registry to be opened for reading only.
extern std::atomic<bool> g_readOnly;

class Connection {
 public:
  // Opens the file, checks it (or gives an empty one the schema) and sets
  // it up for writing.
  explicit Connection(const std::string& path);
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement Prepare(const char* sql, bool writing) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* stmt = nullptr;
      int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      if (rc != SQLITE_OK) throw FailureOf(rc, writing, db_);
      it = cache_.emplace(sql, stmt).first;
    }
    return Statement(db_, it->second, writing);
  }

  void Exec(const char* sql, bool writing) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw FailureOf(rc, writing, db_);
  }

  // Changes committed by other connections since this one opened.
  std::int64_t DataVersion() {
    Statement s = Prepare("PRAGMA data_version", false);
    return s.Step() ? s.Int(0) : 0;
  }

  // A write takes the write lock at once; a read takes its snapshot at once,
  // so that no statement of the body meets a lock of another connection.
  void Begin(bool writing) {
    Exec(writing ? "BEGIN IMMEDIATE" : "BEGIN", writing);
    if (!writing) {
      try {
        Statement s = Prepare("SELECT 1 FROM sqlite_master LIMIT 1", false);
        s.Step();
      } catch (...) {
        Rollback();
        throw;
      }
    }
  }
  void Commit(bool writing) {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Failure f = FailureOf(rc, writing, db_);
      Rollback();
      throw f;
    }
  }
  void Rollback() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Back to the savepoint, which then ends.
  void Undo(const std::string& savepoint) {
    sqlite3_exec(db_, ("ROLLBACK TO " + savepoint).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db_, ("RELEASE " + savepoint).c_str(), nullptr, nullptr, nullptr);
  }

 private:
  // Accepts a registry database of a known version and creates the schema in
  // an empty file; anything else is refused and left as it is.
  void Validate();
  std::int64_t Scalar(const char* sql);
  void CreateSchema();
  void Close();

  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace quibcore::registry
