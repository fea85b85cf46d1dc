// The registry's handles and enumeration cursors, and the one registry of the
// process: its lock, its connection, its transactions.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/errors.h"
#include "database.h"

namespace quibcore::registry {

// Where the last enumeration of a handle stopped, so that walking the indexes
// upwards costs one index seek per step. Valid only while nothing changed.
struct Cursor {
  bool valid = false;
  DWORD index = 0;
  std::string fold;
  std::uint64_t localWrites = 0;
  std::int64_t dataVersion = 0;
};

struct Handle {
  std::int64_t key = 0;
  Cursor subkeys;
  Cursor values;
};

class Registry {
 public:
  static Registry& Instance() {
    static Registry* registry = new Registry;  // outlives static destructors
    return *registry;
  }

  // Holds the registry for the calling thread, waiting while another thread
  // has a transaction open.
  std::unique_lock<std::mutex> Enter() {
    std::unique_lock<std::mutex> hold(lock_);
    // A child of fork holds no transaction of its parent's.
    if (transactionDepth_ > 0 && owner_ != getpid()) transactionDepth_ = 0;
    const std::thread::id self = std::this_thread::get_id();
    transactionEnded_.wait(hold, [&] { return transactionDepth_ == 0 || transactionOwner_ == self; });
    return hold;
  }

  // Runs body against the connection, in a transaction; a write is committed
  // only when body returns ERROR_SUCCESS. Inside the thread's own transaction
  // a write that fails leaves the registry as it was before the call.
  template <class Body>
  LONG Run(bool writing, Body&& body) {
    if (transactionDepth_ > 0) return RunInTransaction(writing, body);
    return Guarded([&] {
      Connection& c = ConnectAndBegin(writing);
      LONG code;
      try {
        code = body(c);
      } catch (...) {
        c.Rollback();
        throw;
      }
      if (code == ERROR_SUCCESS || !writing) {
        c.Commit(writing);
        if (writing && code == ERROR_SUCCESS) ++localWrites_;
      } else {
        c.Rollback();
      }
      return code;
    });
  }

  template <class Body>
  LONG RunInTransaction(bool writing, Body& body) {
    return Guarded([&] {
      Connection& c = *connection_;
      if (writing) c.Exec("SAVEPOINT quib_call", true);
      LONG code;
      try {
        code = body(c);
      } catch (...) {
        if (writing) c.Undo("quib_call");
        throw;
      }
      if (writing) {
        if (code == ERROR_SUCCESS)
          c.Exec("RELEASE quib_call", true);
        else
          c.Undo("quib_call");
        ++localWrites_;
      }
      return code;
    });
  }

  // Runs work, turning what the file or memory refused into its code, with
  // the reason kept for the words of the failure.
  template <class Work>
  LONG Guarded(Work&& work) {
    try {
      return work();
    } catch (const Failure& f) {
      lastReason = f.reason;
      return f.code;
    } catch (const std::bad_alloc&) {
      lastReason = "out of memory";
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  // The outermost transaction takes the file's write lock at once; inner ones
  // are savepoints.
  LONG BeginTransaction() {
    LONG code = Guarded([&] {
      if (transactionDepth_ == 0)
        ConnectAndBegin(true);
      else
        connection_->Exec("SAVEPOINT quib_transaction", true);
      return ERROR_SUCCESS;
    });
    if (code != ERROR_SUCCESS) return code;
    ++transactionDepth_;
    transactionOwner_ = std::this_thread::get_id();
    return ERROR_SUCCESS;
  }

  LONG EndTransaction(bool commit) {
    if (transactionDepth_ == 0) return ERROR_INVALID_FUNCTION;
    Connection& c = *connection_;
    LONG code = ERROR_SUCCESS;
    try {
      if (transactionDepth_ > 1) {
        if (commit)
          c.Exec("RELEASE quib_transaction", true);
        else
          c.Undo("quib_transaction");
      } else if (commit) {
        c.Commit(true);
      } else {
        c.Rollback();
      }
    } catch (const Failure& f) {
      code = f.code;
      lastReason = f.reason;
      if (transactionDepth_ == 1) c.Rollback();
    }
    ++localWrites_;
    if (--transactionDepth_ == 0) {
      transactionOwner_ = std::thread::id();
      transactionEnded_.notify_all();
    }
    return code;
  }
  std::string lastReason;  // of the latest failure of Run

  Handle* Find(HKEY key) {
    for (std::size_t i = 0; i < std::size(kRoots); ++i)
      if (kRoots[i].handle == key) return &roots_[i];
    auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : &it->second;
  }

  HKEY Add(std::int64_t id) {
    // Handle values count up and wrap below the root keys' values.
    for (;; ++next_) {
      if (next_ == 0 || next_ >= HKEY_CLASSES_ROOT) next_ = 1;
      if (!handles_.count(next_)) break;
    }
    HKEY h = next_++;
    handles_[h].key = id;
    return h;
  }

  bool Remove(HKEY key) { return handles_.erase(key) != 0; }

  bool CursorFits(Connection& c, const Cursor& cursor, DWORD index) {
    return cursor.valid && cursor.localWrites == localWrites_ && cursor.dataVersion == c.DataVersion() &&
           (index == cursor.index || index == cursor.index + 1);
  }
  void Remember(Connection& c, Cursor& cursor, DWORD index, std::string fold) {
    cursor.valid = true;
    cursor.index = index;
    cursor.fold = std::move(fold);
    cursor.localWrites = localWrites_;
    cursor.dataVersion = c.DataVersion();
  }

  void Use(std::optional<std::string> path) {
    connection_.reset();  // an open transaction is rolled back
    transactionDepth_ = 0;
    transactionOwner_ = std::thread::id();
    transactionEnded_.notify_all();
    handles_.clear();
    for (Handle& r : roots_) r.subkeys = r.values = Cursor{};
    override_ = std::move(path);
  }

  std::string Path() const { return override_ ? *override_ : DefaultPath(); }

 private:
  Registry() {
    for (std::size_t i = 0; i < std::size(kRoots); ++i) roots_[i].key = kRoots[i].id;
  }

  // Opening the file and starting a transaction can meet another process's
  // locks that SQLite does not wait for (a journal-mode change, log
  // recovery). Both come before any change, so they are tried again for as
  // long as a busy lock is waited for.
  Connection& ConnectAndBegin(bool writing) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (int attempt = 0;; ++attempt) {
      try {
        Connection& c = Connect();
        c.Begin(writing);
        return c;
      } catch (const Failure& f) {
        if (!f.transient || std::chrono::steady_clock::now() >= deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 5 ? 1 << attempt : 20));
      }
    }
  }

  Connection& Connect() {
    // A connection does not survive fork: the child opens its own.
    if (connection_ && owner_ != getpid()) {
      (void)connection_.release();  // the parent's; left alone, never closed here
    }
    if (!connection_) {
      connection_ = std::make_unique<Connection>(Path());
      owner_ = getpid();
      static std::once_flag atExit;
      std::call_once(atExit, [] { std::atexit(CloseAtExit); });
    }
    return *connection_;
  }

  std::mutex lock_;
  std::condition_variable transactionEnded_;
  int transactionDepth_ = 0;
  std::thread::id transactionOwner_;
  // The last connection to close folds the write-ahead log into the file and
  // removes it, so that a command leaves one file to copy.
  static void CloseAtExit() {
    Registry& r = Instance();
    std::lock_guard<std::mutex> hold(r.lock_);
    if (r.connection_ && r.owner_ == getpid()) r.connection_.reset();
  }

  std::unique_ptr<Connection> connection_;
  pid_t owner_ = 0;
  std::optional<std::string> override_;
  std::unordered_map<HKEY, Handle> handles_;
  Handle roots_[std::size(kRoots)];
  HKEY next_ = 1;
  std::uint64_t localWrites_ = 0;
};

}  // namespace quibcore::registry
