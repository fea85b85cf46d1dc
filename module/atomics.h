// The system's shared words, touched in one way only: counts change by the
// platform's atomic increment and decrement; words that other threads read
// (counts, published pointers) are read and written through std::atomic_ref.
#pragma once

#include <atomic>

#include "platform/sync.h"

inline LONG AtomicIncrement(LONG& count) { return InterlockedIncrement(&count); }
inline LONG AtomicDecrement(LONG& count) { return InterlockedDecrement(&count); }

template <class T>
T AtomicLoad(const T& word, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}

template <class T>
void AtomicStore(T& word, T value, std::memory_order order = std::memory_order_release) {
  std::atomic_ref<T>(word).store(value, order);
}
