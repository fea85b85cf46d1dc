// The registry routines over an SQLite database: four roots, keys and values
// with case-insensitive names that keep their creation case, every change
// committed before the call returns, several processes on one file.
//
// The layers, each in registry/: names.* (folding, stored forms, paths),
// database.* (the SQLite layer: the file, its schema, the connection),
// handles.h (handles, enumeration cursors, the process's registry and its
// transactions), failures.* (failures in words). This file: the helper that
// every routine runs through (RunAt), the routines, the test hooks.
// The file format and the enumeration order are described in docs/registry.md.
#include "platform/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "quibtest/faults.h"
#include "quibtest/registry.h"
#include "registry/database.h"
#include "registry/failures.h"
#include "registry/handles.h"
#include "registry/names.h"

using namespace quibcore::registry;
using quibtest::Service;

namespace {

constexpr std::int64_t kMaxDepth = 512;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr DWORD kMaxValueSize = 1u << 20;

struct KeyRow {
  std::int64_t id;
  std::int64_t depth;
};

// The key a handle names; a key deleted meanwhile is ERROR_KEY_DELETED.
KeyRow KeyOf(Connection& c, const Handle& h) {
  Statement s = c.Prepare("SELECT depth FROM keys WHERE id = ?", false);
  s.Bind(1, h.key);
  if (!s.Step()) throw Failure{ERROR_KEY_DELETED};
  return {h.key, s.Int(0)};
}

std::optional<KeyRow> Child(Connection& c, std::int64_t parent, const Name& name) {
  Statement s = c.Prepare("SELECT id, depth FROM keys WHERE parent = ? AND fold = ?", false);
  s.Bind(1, parent).Bind(2, FoldBytes(name));
  if (!s.Step()) return std::nullopt;
  return KeyRow{s.Int(0), s.Int(1)};
}

KeyRow Walk(Connection& c, KeyRow from, const std::vector<Name>& parts) {
  for (const Name& part : parts) {
    std::optional<KeyRow> next = Child(c, from.id, part);
    if (!next) throw Failure{ERROR_FILE_NOT_FOUND};
    from = *next;
  }
  return from;
}

Handle& HandleOf(Registry& r, HKEY key) {
  Handle* h = r.Find(key);
  if (!h) throw Failure{ERROR_INVALID_HANDLE};
  return *h;
}

bool HasChildren(Connection& c, std::int64_t id) {
  Statement s = c.Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1", false);
  s.Bind(1, id);
  return s.Step();
}

void CopyName(const Name& name, LPWSTR out) {
  name.copy(out, name.size());
  out[name.size()] = 0;
}

// What a routine acts on: its entry in the fault table, whether it writes,
// the handle (and subkey path, and value) it was given, and whether the body
// wants the key at the end of the subkey path rather than the handle's own.
struct Call {
  Service service;
  bool writing;
  Where where;
  bool walk = false;
};

// What a routine's body works with, inside the call's transaction.
struct At {
  Registry& r;
  Connection& c;
  Handle& h;
  KeyRow key;
};

// The lines every routine shares: hold the registry, run the body in a
// transaction (a write is committed only when the body returns
// ERROR_SUCCESS), find the handle's key and walk the subkey path when asked,
// and set the thread's last error (and the failure's words). committed runs,
// with the registry held, once the body's work is committed. A fault armed
// for the routine refuses it as the file would, before anything changes.
template <class Body, class Committed>
LONG RunAt(const Call& call, Body&& body, Committed&& committed) {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  LONG code = r.Run(call.writing, [&](Connection& c) -> LONG {
    if (quibtest::CallFails(call.service))
      throw Failure{call.writing ? ERROR_CANTWRITE : ERROR_CANTREAD, false,
                    std::string("a test's fault refused ") + quibtest::ServiceName(call.service)};
    Handle& h = HandleOf(r, call.where.key);
    KeyRow key = KeyOf(c, h);
    if (call.walk) key = Walk(c, key, SplitPath(call.where.subKey));
    At at{r, c, h, key};
    return body(at);
  });
  if (code == ERROR_SUCCESS) committed();
  return Fail(code, call.where);
}

template <class Body>
LONG RunAt(const Call& call, Body&& body) {
  return RunAt(call, body, [] {});
}

// Hands out value data by the platform's rules: with no buffer only the size;
// a buffer too small gets nothing and the size needed, with ERROR_MORE_DATA.
LONG GiveData(const std::string& stored, BYTE* data, DWORD* size) {
  auto needed = static_cast<DWORD>(stored.size());
  if (!size) return ERROR_SUCCESS;
  if (data) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    stored.copy(reinterpret_cast<char*>(data), stored.size());
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// Finds the entry at index in name order, from the handle's cursor when the
// index continues it, else by counting from the start.
template <class Read>
bool Seek(Registry& r, Connection& c, Cursor& cursor, std::int64_t owner, DWORD index, const char* fromCursor,
          const char* atCursor, const char* byOffset, Read&& read) {
  bool fits = r.CursorFits(c, cursor, index);
  Statement s = c.Prepare(!fits ? byOffset : index == cursor.index ? atCursor : fromCursor, false);
  s.Bind(1, owner);
  if (fits)
    s.Bind(2, cursor.fold);
  else
    s.Bind(2, static_cast<std::int64_t>(index));
  if (!s.Step()) {
    cursor.valid = false;
    return false;
  }
  r.Remember(c, cursor, index, s.Blob(1));
  read(s);
  return true;
}

// A transaction that cannot start or end is the file's failure: kept in words.
LONG FailTransaction(Registry& r, LONG code) {
  if (IsFileCode(code)) Record(r, code, Where{});
  return Fail(code);
}

}  // namespace

// ---------------------------------------------------------------------------
// The registry routines

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
  if (!result) return Fail(ERROR_INVALID_PARAMETER);
  *result = 0;
  return RunAt({Service::RegOpenKey, false, Where{parent, subKey}, true}, [&](At& at) -> LONG {
    *result = at.r.Add(at.key.id);
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD, REGSAM, void*, HKEY* result,
                     DWORD* disposition) {
  if (!result || reserved != 0) return Fail(ERROR_INVALID_PARAMETER);
  *result = 0;
  std::int64_t opened = 0;
  bool created = false;
  return RunAt(
      {Service::RegCreateKey, true, Where{parent, subKey}},
      [&](At& at) -> LONG {
        std::vector<Name> parts = SplitPath(subKey);
        KeyRow key = at.key;
        for (const Name& part : parts) {
          if (std::optional<KeyRow> next = Child(at.c, key.id, part)) {
            key = *next;
            created = false;
            continue;
          }
          if (key.depth + 1 > kMaxDepth) return ERROR_INVALID_PARAMETER;
          at.c.Prepare("INSERT INTO keys(parent, name, fold, depth) VALUES(?, ?, ?, ?)", true)
              .Bind(1, key.id)
              .Bind(2, NameBytes(part))
              .Bind(3, FoldBytes(part))
              .Bind(4, key.depth + 1)
              .Run();
          Statement id = at.c.Prepare("SELECT last_insert_rowid()", false);
          id.Step();
          key = {id.Int(0), key.depth + 1};
          created = true;
        }
        opened = key.id;
        return ERROR_SUCCESS;
      },
      [&] {
        *result = Registry::Instance().Add(opened);
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
      });
}

LONG RegCloseKey(HKEY key) {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  if (key >= HKEY_CLASSES_ROOT && key <= HKEY_USERS) return ERROR_SUCCESS;
  return r.Remove(key) ? ERROR_SUCCESS : Fail(ERROR_INVALID_HANDLE);
}

LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey) {
  if (!subKey) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegDeleteKey, true, Where{parent, subKey}, true}, [&](At& at) -> LONG {
    if (at.key.id <= kLastRootId || HasChildren(at.c, at.key.id)) return ERROR_ACCESS_DENIED;
    at.c.Prepare("DELETE FROM vals WHERE key = ?", true).Bind(1, at.key.id).Run();
    at.c.Prepare("DELETE FROM keys WHERE id = ?", true).Bind(1, at.key.id).Run();
    return ERROR_SUCCESS;
  });
}

// One statement per table over the whole subtree, in the call's transaction:
// the tree goes whole or not at all. The registry nests keys at most kMaxDepth
// levels, which bounds the recursion.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  const bool named = subKey && *subKey;
  return RunAt({Service::RegDeleteTree, true, Where{key, subKey}, named}, [&](At& at) -> LONG {
    at.c.Prepare(
           "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)"
           " DELETE FROM vals WHERE key IN tree",
           true)
        .Bind(1, at.key.id)
        .Run();
    at.c.Prepare(
           "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)"
           " DELETE FROM keys WHERE id IN tree AND (id <> ?1 OR ?2)",
           true)
        .Bind(1, at.key.id)
        .Bind(2, std::int64_t{named})
        .Run();
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  bool tooLong = false;
  Name valueName = CopyBounded(name, kMaxValueNameLength, tooLong);
  if (tooLong || reserved != 0 || (size > 0 && !data) || size > kMaxValueSize) return Fail(ERROR_INVALID_PARAMETER);
  if (type != REG_NONE && type != REG_SZ && type != REG_BINARY && type != REG_DWORD)
    return Fail(ERROR_INVALID_PARAMETER);
  if (type == REG_DWORD && size != sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegSetValue, true, Where{key, nullptr, true, name}}, [&](At& at) -> LONG {
    at.c.Prepare(
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
            " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
            true)
        .Bind(1, at.key.id)
        .Bind(2, NameBytes(valueName))
        .Bind(3, FoldBytes(valueName))
        .Bind(4, type)
        .BindBytes(5, data, size)
        .Run();
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  bool tooLong = false;
  Name valueName = CopyBounded(name, kMaxValueNameLength, tooLong);
  if (reserved || (data && !size)) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegQueryValue, false, Where{key, nullptr, true, name}}, [&](At& at) -> LONG {
    if (tooLong) return ERROR_FILE_NOT_FOUND;
    Statement s = at.c.Prepare("SELECT type, data FROM vals WHERE key = ? AND fold = ?", false);
    s.Bind(1, at.key.id).Bind(2, FoldBytes(valueName));
    if (!s.Step()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = static_cast<DWORD>(s.Int(0));
    return GiveData(s.Blob(1), data, size);
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  bool tooLong = false;
  Name valueName = CopyBounded(name, kMaxValueNameLength, tooLong);
  return RunAt({Service::RegDeleteValue, true, Where{key, nullptr, true, name}}, [&](At& at) -> LONG {
    if (tooLong) return ERROR_FILE_NOT_FOUND;
    Statement s = at.c.Prepare("DELETE FROM vals WHERE key = ? AND fold = ? RETURNING 1", true);
    s.Bind(1, at.key.id).Bind(2, FoldBytes(valueName));
    bool deleted = s.Step();
    s.Run();
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                   DWORD* classLength, FILETIME* lastWrite) {
  if (!name || !nameLength || reserved) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegEnumKey, false, Where{key}}, [&](At& at) -> LONG {
    Name found;
    bool any = Seek(at.r, at.c, at.h.subkeys, at.key.id, index,
                    "SELECT name, fold FROM keys WHERE parent = ? AND fold > ? ORDER BY fold LIMIT 1",
                    "SELECT name, fold FROM keys WHERE parent = ? AND fold >= ? ORDER BY fold LIMIT 1",
                    "SELECT name, fold FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?",
                    [&](Statement& s) { found = s.NameAt(0); });
    if (!any) return ERROR_NO_MORE_ITEMS;
    if (*nameLength <= found.size()) return ERROR_MORE_DATA;
    CopyName(found, name);
    *nameLength = static_cast<DWORD>(found.size());
    if (classLength) {
      if (keyClass && *classLength > 0) keyClass[0] = 0;
      *classLength = 0;
    }
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  if (!name || !nameLength || reserved || (data && !dataSize)) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegEnumValue, false, Where{key}}, [&](At& at) -> LONG {
    Name found;
    DWORD foundType = 0;
    std::string stored;
    bool any = Seek(at.r, at.c, at.h.values, at.key.id, index,
                    "SELECT name, fold, type, data FROM vals WHERE key = ? AND fold > ? ORDER BY fold LIMIT 1",
                    "SELECT name, fold, type, data FROM vals WHERE key = ? AND fold >= ? ORDER BY fold LIMIT 1",
                    "SELECT name, fold, type, data FROM vals WHERE key = ? ORDER BY fold LIMIT 1 OFFSET ?",
                    [&](Statement& s) {
                      found = s.NameAt(0);
                      foundType = static_cast<DWORD>(s.Int(2));
                      stored = s.Blob(3);
                    });
    if (!any) return ERROR_NO_MORE_ITEMS;
    if (*nameLength <= found.size()) return ERROR_MORE_DATA;
    CopyName(found, name);
    *nameLength = static_cast<DWORD>(found.size());
    if (type) *type = foundType;
    return GiveData(stored, data, dataSize);
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWrite) {
  if (reserved) return Fail(ERROR_INVALID_PARAMETER);
  return RunAt({Service::RegQueryInfoKey, false, Where{key}}, [&](At& at) -> LONG {
    Statement k = at.c.Prepare("SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?", false);
    k.Bind(1, at.key.id);
    k.Step();
    Statement v = at.c.Prepare(
        "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) FROM vals WHERE key = ?",
        false);
    v.Bind(1, at.key.id);
    v.Step();
    if (classLength) {
      if (keyClass && *classLength > 0) keyClass[0] = 0;
      *classLength = 0;
    }
    if (subKeys) *subKeys = static_cast<DWORD>(k.Int(0));
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(k.Int(1) / 2);
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(v.Int(0));
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(v.Int(1) / 2);
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(v.Int(2));
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegBeginTransaction() {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  return FailTransaction(r, r.BeginTransaction());
}

LONG RegEndTransaction(BOOL commit) {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  return FailTransaction(r, r.EndTransaction(commit != FALSE));
}

// ---------------------------------------------------------------------------
// Test hooks

namespace quibtest {

void UseRegistry(const std::string& path) {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  r.Use(path);
}

void ResetRegistry() {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  r.Use(std::nullopt);
}

std::string RegistryPath() {
  Registry& r = Registry::Instance();
  auto hold = r.Enter();
  return r.Path();
}

}  // namespace quibtest
