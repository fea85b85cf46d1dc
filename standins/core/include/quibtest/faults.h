// The fault table of the stand-ins: a test names a service call and makes its
// Nth call fail, once or from then on. Every stand-in asks the table at the
// entry of each service named here; each service fails in its own way (the
// code or result it gives when the platform refuses). Also the table of live
// objects: each stand-in counts what it holds, so that a test can check that
// nothing is left alive. Tests include this; the system never does.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#ifndef QUIB_TESTHOOK
#define QUIB_TESTHOOK __attribute__((visibility("default")))
#endif

namespace quibtest {

// The service calls that can be made to fail. A new service adds its entry
// here, its name in faults.cpp, and one CallFails check at its entry.
enum class Service {
  // Allocators: the request fails with ERROR_NOT_ENOUGH_MEMORY (null).
  ObjectAlloc,
  RuntimeHeapAlloc,
  PrivateHeapAlloc,  // HeapCreate counts as a request too
  TaskMemoryAlloc,
  // Registry routines, by routine: a write fails with ERROR_CANTWRITE, a
  // read with ERROR_CANTREAD, and the registry is left as it was.
  RegOpenKey,
  RegCreateKey,
  RegDeleteKey,
  RegDeleteTree,
  RegSetValue,
  RegQueryValue,
  RegDeleteValue,
  RegEnumKey,
  RegEnumValue,
  RegQueryInfoKey,
  // Every window the stand-ins make (plain windows, dialogs, controls): 0.
  CreateWindow,
  // VoiceRecorder_Create gives null.
  CreateVoiceControl,
  // A sound device (capture or playback) cannot open: -EIO.
  OpenSoundDevice,
  // LoadTypeLib gives TYPE_E_CANTLOADLIBRARY.
  LoadTypeLibrary,
  // Reading a whole file (quibcore::ReadWholeFile) fails with EIO.
  ReadFile,
  Count
};

// The service's name, as in this enumeration ("RegSetValue").
QUIB_TESTHOOK const char* ServiceName(Service service);

// Makes the nth call of service from now (1 = the next) fail; with
// persistent, that one and every later call fail.
QUIB_TESTHOOK void FailCall(Service service, unsigned nth, bool persistent = false);
QUIB_TESTHOOK void ClearFault(Service service);
QUIB_TESTHOOK void ClearFaults();
// Calls made of service since the process started (failed ones too).
QUIB_TESTHOOK std::size_t Calls(Service service);
// Calls of service that the table made fail since the process started.
QUIB_TESTHOOK std::size_t FailedCalls(Service service);

// For the stand-ins, at a service's entry: counts one call and says whether it
// must fail.
QUIB_TESTHOOK bool CallFails(Service service);

// Fails the nth call of service (persistent: and every later one) for the
// length of a scope; the entry is cleared when the scope ends.
class ScopedFault {
 public:
  ScopedFault(Service service, unsigned nth, bool persistent = false) : service_(service) {
    FailCall(service, nth, persistent);
  }
  ~ScopedFault() { ClearFault(service_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  Service service_;
};

// Live objects. Each stand-in adds a counter for what it holds ("windows",
// "type libraries") while its library is loaded.
using LiveCount = std::size_t (*)();
QUIB_TESTHOOK void AddLiveCounter(const char* what, LiveCount count);
QUIB_TESTHOOK void RemoveLiveCounter(const char* what);
// Every counter's name and its count now, in the order they were added.
QUIB_TESTHOOK std::vector<std::pair<std::string, std::size_t>> LiveObjects();

// State a caller takes after a call and that lives on its thread until then
// (the thread's error information). ForgetThreadState drops all of it on the
// calling thread, so that a leak check counts only what a test left alive.
using ThreadStateForgetter = void (*)();
QUIB_TESTHOOK void AddThreadStateForgetter(ThreadStateForgetter forget);
QUIB_TESTHOOK void RemoveThreadStateForgetter(ThreadStateForgetter forget);
QUIB_TESTHOOK void ForgetThreadState();

// Adds a forgetter for the life of a stand-in library (a static of it).
class ThreadStateForgettable {
 public:
  explicit ThreadStateForgettable(ThreadStateForgetter forget) : forget_(forget) { AddThreadStateForgetter(forget); }
  ~ThreadStateForgettable() { RemoveThreadStateForgetter(forget_); }
  ThreadStateForgettable(const ThreadStateForgettable&) = delete;
  ThreadStateForgettable& operator=(const ThreadStateForgettable&) = delete;

 private:
  ThreadStateForgetter forget_;
};

// Adds a counter for the life of a stand-in library (a static of it).
class LiveCounter {
 public:
  LiveCounter(const char* what, LiveCount count) : what_(what) { AddLiveCounter(what, count); }
  ~LiveCounter() { RemoveLiveCounter(what_); }
  LiveCounter(const LiveCounter&) = delete;
  LiveCounter& operator=(const LiveCounter&) = delete;

 private:
  const char* what_;
};

}  // namespace quibtest
