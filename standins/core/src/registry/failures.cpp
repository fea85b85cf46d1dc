// The registry's failures in words, and the support calls that give them to hosts.
#include "failures.h"

#include "quibcore/utf.h"

namespace quibcore::registry {

namespace {

// g_errorLock guards g_lastError, which any thread may reach through Record, LastError or
// ClearLastError; each of them takes this lock before touching it.
std::mutex g_errorLock;
quibcore::RegistryError g_lastError;

}  // namespace

bool IsFileCode(LONG code) {
  return code == ERROR_CANTOPEN || code == ERROR_CANTREAD || code == ERROR_CANTWRITE || code == ERROR_BADDB ||
         code == ERROR_NOT_ENOUGH_MEMORY;
}

// The full name of a handle's key, read from the file; empty if it cannot be.
static std::string KeyName(Registry& r, HKEY key) {
  // Root handles are named from kRoots without a query, so they get a name even when the file
  // cannot be read.
  for (const RootKey& root : kRoots)
    if (root.handle == key) return quibcore::ToUtf8(root.name);
  Handle* h = r.Find(key);
  if (!h) return {};
  // The lookup goes through Run, and a failing Run overwrites lastReason, so the reason is saved
  // here and put back afterwards.
  std::string saved = r.lastReason, name;
  // Run's code is ignored: if the read fails, name keeps whatever parts were appended before the
  // failure, possibly none.
  r.Run(false, [&](Connection& c) -> LONG {
    // The recursive query climbs from the key through its parents, with n counting steps up, so
    // ordering by n DESC puts the topmost ancestor first: key C under B under A gives rows A
    // (n=2), B (1), C (0), joined below as "A\B\C".
    Statement s = c.Prepare(
        "WITH RECURSIVE up(id, parent, name, n) AS (SELECT id, parent, name, 0 FROM keys WHERE id = ?"
        " UNION ALL SELECT k.id, k.parent, k.name, up.n + 1 FROM keys k JOIN up ON k.id = up.parent)"
        " SELECT name FROM up ORDER BY n DESC",
        false);
    s.Bind(1, h->key);
    while (s.Step()) {
      Name part = s.NameAt(0);
      name += (name.empty() ? "" : "\\") + quibcore::ToUtf8(part.c_str(), part.size());
    }
    return ERROR_SUCCESS;
  });
  r.lastReason = saved;
  return name;
}

// Builds "<verb> the registry <path> at <key>: <reason>", then stores it unless a file failure is
// already kept.
void Record(Registry& r, LONG code, const Where& where) {
  const char* verb = code == ERROR_CANTOPEN      ? "cannot open"
                     : code == ERROR_CANTREAD    ? "cannot read"
                     : code == ERROR_CANTWRITE   ? "cannot write"
                     : code == ERROR_BADDB       ? "cannot use"
                     : code == ERROR_NOT_ENOUGH_MEMORY ? "ran out of memory in"
                                                 : "refused a change to";
  // For file codes the reason is the one Guarded kept from SQLite; other codes get fixed words or
  // their number.
  std::string reason = IsFileCode(code)                   ? r.lastReason
                       : code == ERROR_ACCESS_DENIED      ? "a root key or a key with subkeys is not deleted"
                       : code == ERROR_INVALID_PARAMETER  ? "a name, type, size or depth out of bounds"
                       : code == ERROR_KEY_DELETED        ? "the key was deleted meanwhile"
                                                          : "error " + std::to_string(code);
  std::string text = std::string(verb) + " the registry " + r.Path();
  if (where.key && code != ERROR_CANTOPEN && code != ERROR_BADDB) {  // those are the file's, not a key's
    std::string key = KeyName(r, where.key);
    if (where.subKey && *where.subKey) key += (key.empty() ? "" : "\\") + quibcore::ToUtf8(where.subKey);
    if (where.isValue)
      key += where.value && *where.value ? " value \"" + quibcore::ToUtf8(where.value) + "\"" : " default value";
    if (!key.empty()) text += " at " + key;
  }
  text += ": " + reason;
  std::lock_guard<std::mutex> hold(g_errorLock);
  // A kept file failure outlives later key-level failures until ClearLastError; a new file failure
  // replaces anything kept.
  if (IsFileCode(g_lastError.code) && !IsFileCode(code)) return;
  g_lastError.code = code;
  g_lastError.text = std::move(text);
}

LONG Fail(LONG code, const Where& where) {
  if (code == ERROR_SUCCESS) return code;
  SetLastError(static_cast<DWORD>(code));
  // Not-found, end-of-enumeration, more-data and bad-handle codes only set the thread's error and
  // are not recorded in words, nor is any failure without a key.
  if (where.key && code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_ITEMS && code != ERROR_MORE_DATA &&
      code != ERROR_INVALID_HANDLE)
    Record(Registry::Instance(), code, where);
  return code;
}

RegistryError LastError() {
  std::lock_guard<std::mutex> hold(g_errorLock);
  return g_lastError;
}

void ClearLastError() {
  std::lock_guard<std::mutex> hold(g_errorLock);
  g_lastError = {};
}

}  // namespace quibcore::registry

namespace quibcore {

using registry::IsFileCode;

RegistryError LastRegistryError() { return registry::LastError(); }

void ClearRegistryError() { registry::ClearLastError(); }

bool IsRegistryFileError(long code) { return IsFileCode(static_cast<LONG>(code)); }

void OpenRegistryReadOnly() { registry::g_readOnly = true; }

}  // namespace quibcore
