// The last step of a counted object from the object allocator.
#pragma once

#include <utility>

#include "platform/heaps.h"

// Destroys object: its count is held at 1 while teardown runs, so that
// references taken and dropped by what the teardown calls cannot bring it to
// 0 and destroy it again; then its memory goes back to the object allocator.
template <class Object, class Count, class Teardown>
void DestroyCountedObject(Object* object, Count& count, Teardown&& teardown) {
  count = 1;
  std::forward<Teardown>(teardown)();
  ObjectFree(object);
}
