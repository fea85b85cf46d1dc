// The registry's SQLite layer: codes and reasons of failures, the database
// file (which one, opening it) and the schema.
#include "database.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace quibcore::registry {

// The connection

LONG CodeOf(int rc, bool writing) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

Failure FailureOf(int rc, bool writing, sqlite3* db) {
  int primary = rc & 0xFF;
  return Failure{CodeOf(rc, writing), primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL,
                 ReasonOf(db, rc)};
}

constexpr int kApplicationId = 0x51524547;  // "QREG"
constexpr int kSchemaVersion = 1;

const char* const kSchema[] = {
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, depth INTEGER NOT NULL, UNIQUE(parent, fold))",
    "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID",
};

// The per-user file, in the per-user data directory.
std::string PerUserPath() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    }
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/quibvoicerec/registry.db";
}

// The file: QUIB_REGISTRY, else the per-user file.
std::string DefaultPath() {
  if (const char* env = std::getenv("QUIB_REGISTRY"); env && *env) return env;
  return PerUserPath();
}

bool IsMemory(const std::string& path) { return path == ":memory:"; }

// Makes the directories above the file (mode 0700), as a per-user data
// directory should be.
void MakeParentDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw Failure{ERROR_CANTOPEN, false, "cannot make the folder " + dir + ": " + std::strerror(errno)};
  }
}

// ---------------------------------------------------------------------------
// The open path: read-only mode, which folders are made, the reasons

std::atomic<bool> g_readOnly{false};

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// SQLite's words for a failure, with the operating system's reason where
// there is one.
std::string ReasonOf(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int os = db ? sqlite3_system_errno(db) : 0;
  if (os != 0) {
    text += std::string(" (") + std::strerror(os) + ")";
  } else if ((rc & 0xFF) == SQLITE_READONLY && db) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && *file && access(file, W_OK) != 0) text += std::string(" (") + std::strerror(errno) + ")";
  }
  return text;
}

// Only the per-user file gets its folders made; a named registry's folder
// must exist, and in read-only mode so must the file. A file that this user
// cannot write is opened for reading.
sqlite3* OpenFile(const std::string& path) {
  if (path.empty()) throw Failure{ERROR_CANTOPEN, false, "no registry file: neither QUIB_REGISTRY nor HOME is set"};
  bool readOnly = g_readOnly.load();
  if (!IsMemory(path)) {
    struct stat st;
    if (readOnly) {
      if (stat(path.c_str(), &st) != 0) throw Failure{ERROR_CANTOPEN, false, std::strerror(errno)};
    } else if (path == PerUserPath()) {
      MakeParentDirectories(path);
    } else if (std::string folder = FolderOf(path); stat(folder.c_str(), &st) != 0) {
      throw Failure{ERROR_CANTOPEN, false, "the folder " + folder + ": " + std::strerror(errno)};
    }
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw Failure{ERROR_CANTOPEN, false, std::strerror(EISDIR)};
  }
  // Read-only mode opens for writing where it may (never creating) so that the
  // last connection to close still folds the write-ahead log in; query_only
  // keeps it from changing anything.
  int flags = SQLITE_OPEN_READWRITE | (readOnly ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Failure f = FailureOf(rc, false, db);
    sqlite3_close_v2(db);
    throw f;
  }
  return db;
}


Connection::Connection(const std::string& path) {
  db_ = OpenFile(path);
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (g_readOnly) Exec("PRAGMA query_only=ON", false);
    Validate();
    if (!IsMemory(path) && !sqlite3_db_readonly(db_, "main") && !g_readOnly) {
      // Durable at commit: the log is synced before a change is reported done.
      Exec("PRAGMA journal_mode=WAL", false);
      Exec("PRAGMA synchronous=FULL", false);
      Exec("PRAGMA cache_size=-16384", false);
      Exec("PRAGMA wal_autocheckpoint=200", false);
    }
  } catch (...) {
    Close();
    throw;
  }
}

// Accepts a registry database of a known version and creates the schema in
// an empty file; anything else is refused and left as it is.
// A file that cannot be written (read-only mode, or not writable by this
// user) is validated in a read transaction and never given a schema.
void Connection::Validate() {
  bool writable = !sqlite3_db_readonly(db_, "main") && !g_readOnly;
  Begin(writable);
  try {
    std::int64_t appId = Scalar("PRAGMA application_id");
    std::int64_t version = Scalar("PRAGMA user_version");
    std::int64_t objects = Scalar("SELECT count(*) FROM sqlite_master");
    if (appId == 0 && version == 0 && objects == 0) {
      if (!writable) throw Failure{ERROR_BADDB, false, "the file is empty and is opened read-only"};
      CreateSchema();
    } else if (appId != kApplicationId || version != kSchemaVersion) {
      throw Failure{ERROR_BADDB, false, "not a registry file of this version"};
    } else {
      Statement check = Prepare("PRAGMA quick_check", false);
      if (!check.Step() || check.Blob(0) != "ok") throw Failure{ERROR_BADDB, false, "the file is damaged"};
      Statement roots = Prepare("SELECT count(*) FROM keys WHERE id <= 4 AND parent = 0", false);
      if (!roots.Step() || roots.Int(0) != kLastRootId)
        throw Failure{ERROR_BADDB, false, "the file lacks the root keys"};
    }
    Commit(writable);
  } catch (...) {
    Rollback();
    throw;
  }
}

std::int64_t Connection::Scalar(const char* sql) {
  Statement s = Prepare(sql, false);
  return s.Step() ? s.Int(0) : 0;
}

void Connection::CreateSchema() {
  for (const char* sql : kSchema) Exec(sql, true);
  for (const RootKey& root : kRoots) {
    Name name = root.name;
    Prepare("INSERT INTO keys(id, parent, name, fold, depth) VALUES(?, 0, ?, ?, 0)", true)
        .Bind(1, root.id)
        .Bind(2, NameBytes(name))
        .Bind(3, FoldBytes(name))
        .Run();
  }
  Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), true);
  Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), true);
}

void Connection::Close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quibcore::registry
