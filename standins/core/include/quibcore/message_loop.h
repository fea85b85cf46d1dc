// For other stand-ins: descriptors that a thread's message wait also watches
// (a display connection, a sound device), so that one loop per thread serves
// every source and nothing polls.
#pragma once

#include "platform/types.h"

namespace quibcore {

using MessageSourceReady = void (*)(void* context);

// From now on, while the calling thread waits for messages it also waits for
// `events` (poll's POLLIN, ...) on fd, and calls ready(context) on that thread
// when they occur; ready typically turns what it reads into posted or sent
// messages. A second call with the same fd replaces the first. FALSE when fd
// is negative or ready is null.
QUIB_PLATFORM_API BOOL AddMessageSource(int fd, short events, MessageSourceReady ready, void* context);
QUIB_PLATFORM_API void RemoveMessageSource(int fd);

}  // namespace quibcore
