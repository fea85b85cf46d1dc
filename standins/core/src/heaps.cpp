// Allocators and private heaps of the core stand-in: one allocation path,
// which the fault table can refuse, and live counts.
#include "platform/heaps.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/errors.h"
#include "quibtest/core.h"
#include "quibtest/faults.h"

namespace {

using quibtest::Allocator;
using quibtest::Service;
// The Allocator values 0 to 3 index both g_live and the service table in ServiceOf, so the two
// orders must match.
constexpr int kAllocators = 4;

Service ServiceOf(Allocator which) {
  constexpr Service kServices[kAllocators] = {Service::ObjectAlloc, Service::RuntimeHeapAlloc,
                                              Service::PrivateHeapAlloc, Service::TaskMemoryAlloc};
  return kServices[static_cast<int>(which)];
}

std::atomic<std::size_t> g_live[kAllocators];

void AddLive(Allocator which, long delta) {
  // A delta of -1 converts to the largest size_t, and adding it wraps the counter down by one.
  g_live[static_cast<int>(which)].fetch_add(static_cast<std::size_t>(delta), std::memory_order_relaxed);
}

// Counts one request and says whether it must fail (with the error set).
bool Refused(Allocator which) {
  if (!quibtest::CallFails(ServiceOf(which))) return false;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return true;
}

// The allocation path of every allocator and heap: the request is counted and
// may be refused by the fault table; a block handed out is counted live.
void* Allocate(Allocator which, std::size_t bytes) {
  if (Refused(which)) return nullptr;
  // A zero-byte request gets one byte, so success always returns a distinct non-null block.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  AddLive(which, 1);
  return p;
}

void Release(Allocator which, void* block) {
  std::free(block);
  AddLive(which, -1);
}

void* CountedRealloc(Allocator which, void* block, std::size_t bytes) {
  // A null block is a fresh allocation and is counted live. Resizing a block keeps the live count
  // unchanged. When the request is refused or realloc fails, the old block is left as it was and
  // still belongs to the caller.
  if (!block) return Allocate(which, bytes);
  if (Refused(which)) return nullptr;
  void* p = std::realloc(block, bytes == 0 ? 1 : bytes);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

void CountedFree(Allocator which, void* block) {
  // Freeing null does nothing and does not lower the live count.
  if (block) Release(which, block);
}

// Private heaps: a heap is a set of blocks, all freed when it is destroyed.
struct PrivateHeap {
  std::mutex lock;
  // Guarded by the heap's own lock; g_heapLock guards only the heap registry and the event list.
  std::unordered_set<void*> blocks;
};

// g_heaps holds every heap not yet destroyed; a handle is valid only if it is found here.
std::mutex g_heapLock;
std::unordered_set<PrivateHeap*> g_heaps;
std::vector<quibtest::HeapEvent> g_heapEvents;

std::size_t LiveObjectBlocks() { return quibtest::LiveAllocations(Allocator::Object); }
std::size_t LiveRuntimeHeapBlocks() { return quibtest::LiveAllocations(Allocator::RuntimeHeap); }
std::size_t LivePrivateHeapBlocks() { return quibtest::LiveAllocations(Allocator::PrivateHeap); }
std::size_t LiveTaskMemoryBlocks() { return quibtest::LiveAllocations(Allocator::TaskMemory); }
const quibtest::LiveCounter kCounters[] = {
    {"object allocator blocks", &LiveObjectBlocks},
    {"run-time heap blocks", &LiveRuntimeHeapBlocks},
    {"private heap blocks", &LivePrivateHeapBlocks},
    {"task memory blocks", &LiveTaskMemoryBlocks},
    {"private heaps", &quibtest::LiveHeaps},
};

// The handle is checked by looking it up in the registry, so an unknown or destroyed handle gives
// null instead of being dereferenced.
PrivateHeap* FindHeap(HANDLE h) {
  std::lock_guard<std::mutex> hold(g_heapLock);
  auto it = g_heaps.find(static_cast<PrivateHeap*>(h));
  return it == g_heaps.end() ? nullptr : *it;
}

}  // namespace

void* ObjectAlloc(std::size_t bytes) { return Allocate(Allocator::Object, bytes); }
void ObjectFree(void* block) { CountedFree(Allocator::Object, block); }

void* RtHeapAlloc(std::size_t bytes) { return Allocate(Allocator::RuntimeHeap, bytes); }
void* RtHeapRealloc(void* block, std::size_t bytes) { return CountedRealloc(Allocator::RuntimeHeap, block, bytes); }
void RtHeapFree(void* block) { CountedFree(Allocator::RuntimeHeap, block); }

void* CoTaskMemAlloc(std::size_t bytes) { return Allocate(Allocator::TaskMemory, bytes); }
void* CoTaskMemRealloc(void* block, std::size_t bytes) { return CountedRealloc(Allocator::TaskMemory, block, bytes); }
void CoTaskMemFree(void* block) { CountedFree(Allocator::TaskMemory, block); }

HANDLE HeapCreate(DWORD, std::size_t, std::size_t) {
  if (Refused(Allocator::PrivateHeap)) return nullptr;
  // Creating a heap goes through the PrivateHeapAlloc fault check like its blocks do, but the heap
  // itself is counted by LiveHeaps, not by g_live.
  auto* heap = new (std::nothrow) PrivateHeap;
  if (!heap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_heapLock);
  g_heaps.insert(heap);
  g_heapEvents.push_back({quibtest::HeapEvent::Created, heap});
  return heap;
}

void* HeapAlloc(HANDLE h, DWORD, std::size_t bytes) {
  PrivateHeap* heap = FindHeap(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The block is allocated and counted before the heap's lock is taken; only its entry in the
  // heap's set needs that lock.
  void* p = Allocate(Allocator::PrivateHeap, bytes);
  if (!p) return nullptr;
  std::lock_guard<std::mutex> hold(heap->lock);
  heap->blocks.insert(p);
  return p;
}

BOOL HeapFree(HANDLE h, DWORD, void* block) {
  PrivateHeap* heap = FindHeap(h);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null block on a valid heap succeeds without doing anything.
  if (!block) return TRUE;
  std::lock_guard<std::mutex> hold(heap->lock);
  // A block that this heap did not hand out is rejected and is neither freed nor counted.
  if (heap->blocks.erase(block) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Release(Allocator::PrivateHeap, block);
  return TRUE;
}

// The heap leaves the registry under g_heapLock first, so later lookups of its handle fail. Then
// every block still in it is freed and counted down.
BOOL HeapDestroy(HANDLE h) {
  PrivateHeap* heap = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_heapLock);
    auto it = g_heaps.find(static_cast<PrivateHeap*>(h));
    if (it == g_heaps.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    heap = *it;
    g_heaps.erase(it);
    g_heapEvents.push_back({quibtest::HeapEvent::Destroyed, heap});
  }
  for (void* p : heap->blocks) Release(Allocator::PrivateHeap, p);
  delete heap;
  return TRUE;
}

namespace quibtest {

void FailAllocation(Allocator allocator, unsigned nth, bool persistent) {
  FailCall(ServiceOf(allocator), nth, persistent);
}

// Only the four allocator services are cleared; faults armed on other services stay.
void ClearAllocationFaults() {
  for (int i = 0; i < kAllocators; ++i) ClearFault(ServiceOf(static_cast<Allocator>(i)));
}

std::size_t AllocationRequests(Allocator allocator) { return Calls(ServiceOf(allocator)); }

std::size_t LiveAllocations(Allocator allocator) {
  return g_live[static_cast<int>(allocator)].load(std::memory_order_relaxed);
}

std::size_t LiveHeaps() {
  std::lock_guard<std::mutex> hold(g_heapLock);
  return g_heaps.size();
}

std::vector<HeapEvent> HeapEvents() {
  std::lock_guard<std::mutex> hold(g_heapLock);
  return g_heapEvents;
}

void ClearHeapEvents() {
  std::lock_guard<std::mutex> hold(g_heapLock);
  g_heapEvents.clear();
}

}  // namespace quibtest
