// The fault table and the live-object counters of the stand-ins.
#include "quibtest/faults.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

using quibtest::Service;
// The number of services bounds every index into the fault table; ServiceName checks against it,
// while EntryOf does no check and relies on callers passing a real Service.
constexpr std::size_t kServices = static_cast<std::size_t>(Service::Count);

constexpr const char* kNames[] = {
    "ObjectAlloc",  "RuntimeHeapAlloc", "PrivateHeapAlloc", "TaskMemoryAlloc", "RegOpenKey",
    "RegCreateKey", "RegDeleteKey",     "RegDeleteTree",    "RegSetValue",     "RegQueryValue",
    "RegDeleteValue", "RegEnumKey",     "RegEnumValue",     "RegQueryInfoKey", "CreateWindow",
    "CreateVoiceControl", "OpenSoundDevice", "LoadTypeLibrary", "ReadFile",
};
// Adding a Service without adding its name here stops the build instead of shifting every later
// name by one.
static_assert(std::size(kNames) == kServices, "every service has a name");

// A countdown of n arms the n-th call from now to fail; after it trips, a persistent fault fails
// every later call, and a non-persistent one lets them succeed.
struct Fault {
  unsigned countdown = 0;  // 0: none armed
  bool persistent = false;
  bool tripped = false;
};

struct Entry {
  Fault fault;
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> failed{0};
};

std::mutex g_faultLock;
Entry g_table[kServices];
// Set while any fault is armed or tripped, so that calls skip the lock
// when no test asked for a fault.
std::atomic<unsigned> g_armed{0};

Entry& EntryOf(Service service) { return g_table[static_cast<std::size_t>(service)]; }

// g_armed counts entries that are armed or tripped, so it changes only when an entry moves between
// idle and active; adding static_cast<unsigned>(-1) wraps around and acts as a decrement.
void Arm(Entry& entry, const Fault& fault) {
  bool was = entry.fault.countdown != 0 || entry.fault.tripped;
  bool is = fault.countdown != 0 || fault.tripped;
  entry.fault = fault;
  if (was != is) g_armed.fetch_add(is ? 1u : static_cast<unsigned>(-1), std::memory_order_release);
}

struct Counter {
  const char* what;
  quibtest::LiveCount count;
};

std::mutex& CounterLock() {
  static auto* lock = new std::mutex;  // outlives the libraries that remove their counters
  return *lock;
}

std::vector<Counter>& Counters() {
  static auto* counters = new std::vector<Counter>;
  return *counters;
}

std::vector<quibtest::ThreadStateForgetter>& Forgetters() {
  static auto* forgetters = new std::vector<quibtest::ThreadStateForgetter>;
  return *forgetters;
}

}  // namespace

namespace quibtest {

const char* ServiceName(Service service) {
  auto i = static_cast<std::size_t>(service);
  return i < kServices ? kNames[i] : "(no such service)";
}

// With nth of 0 the countdown is 0, which means nothing is armed, so this call disarms the service
// just as ClearFault does.
void FailCall(Service service, unsigned nth, bool persistent) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  Arm(EntryOf(service), Fault{nth, persistent, false});
}

void ClearFault(Service service) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  Arm(EntryOf(service), Fault{});
}

void ClearFaults() {
  std::lock_guard<std::mutex> hold(g_faultLock);
  for (Entry& entry : g_table) Arm(entry, Fault{});
}

std::size_t Calls(Service service) { return EntryOf(service).calls.load(std::memory_order_relaxed); }

std::size_t FailedCalls(Service service) { return EntryOf(service).failed.load(std::memory_order_relaxed); }

// Every call is counted, even with no faults. Example for FailCall(s, 2, true): call 1 lowers the
// countdown to 1 and passes, call 2 reaches 0, trips and fails, and call 3 fails because the fault
// is tripped and persistent. Without persistent, call 3 passes, but the entry stays tripped, so
// g_armed stays nonzero and calls keep taking the lock until the fault is cleared.
bool CallFails(Service service) {
  Entry& entry = EntryOf(service);
  entry.calls.fetch_add(1, std::memory_order_relaxed);
  if (g_armed.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> hold(g_faultLock);
  Fault& f = entry.fault;
  bool fails = false;
  if (f.tripped) {
    fails = f.persistent;
  } else if (f.countdown != 0 && --f.countdown == 0) {
    f.tripped = true;
    fails = true;
  }
  if (fails) entry.failed.fetch_add(1, std::memory_order_relaxed);
  return fails;
}

void AddLiveCounter(const char* what, LiveCount count) {
  std::lock_guard<std::mutex> hold(CounterLock());
  Counters().push_back({what, count});
}

// Names are compared by content, not by pointer, and every counter with that name is removed.
void RemoveLiveCounter(const char* what) {
  std::lock_guard<std::mutex> hold(CounterLock());
  std::vector<Counter>& counters = Counters();
  counters.erase(std::remove_if(counters.begin(), counters.end(),
                                [&](const Counter& c) { return std::strcmp(c.what, what) == 0; }),
                 counters.end());
}

void AddThreadStateForgetter(ThreadStateForgetter forget) {
  std::lock_guard<std::mutex> hold(CounterLock());
  Forgetters().push_back(forget);
}

void RemoveThreadStateForgetter(ThreadStateForgetter forget) {
  std::lock_guard<std::mutex> hold(CounterLock());
  std::vector<ThreadStateForgetter>& forgetters = Forgetters();
  forgetters.erase(std::remove(forgetters.begin(), forgetters.end(), forget), forgetters.end());
}

// The list is copied under the lock and the routines run outside it, so a routine may add or
// remove forgetters without deadlocking on the non-recursive CounterLock.
void ForgetThreadState() {
  std::vector<ThreadStateForgetter> forgetters;
  {
    std::lock_guard<std::mutex> hold(CounterLock());
    forgetters = Forgetters();
  }
  for (ThreadStateForgetter forget : forgetters) forget();
}

// Each count routine runs while CounterLock is held, so a count routine must not call
// AddLiveCounter or RemoveLiveCounter.
std::vector<std::pair<std::string, std::size_t>> LiveObjects() {
  std::lock_guard<std::mutex> hold(CounterLock());
  std::vector<std::pair<std::string, std::size_t>> out;
  out.reserve(Counters().size());
  for (const Counter& c : Counters()) out.emplace_back(c.what, c.count());
  return out;
}

}  // namespace quibtest
