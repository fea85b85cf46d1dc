// An array from the object allocator, freed when dropped: the scoped holder
// of every buffer the registration code borrows (wide text by default).
#pragma once

#include <cstddef>

#include "platform/heaps.h"
#include "platform/types.h"

template <class T = WCHAR>
class ObjectBuffer {
 public:
  explicit ObjectBuffer(std::size_t count) : data_(static_cast<T*>(ObjectAlloc(count * sizeof(T)))) {}
  ~ObjectBuffer() { ObjectFree(data_); }
  ObjectBuffer(const ObjectBuffer&) = delete;
  ObjectBuffer& operator=(const ObjectBuffer&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  T* Get() const { return data_; }

 private:
  T* data_;
};
