/* Duktape's packaged configuration, plus an execution check: the engine asks
   quib_script_should_stop every so many instructions and, while it answers
   true, unwinds the script with an error that no catch can hold. */
#ifndef QUIB_DUK_CONFIG_H
#define QUIB_DUK_CONFIG_H
#include "duk_config_packaged.h"
#if !defined(DUK_USE_INTERRUPT_COUNTER)
#define DUK_USE_INTERRUPT_COUNTER
#endif
/* Built as C++: errors unwind the host's C++ frames instead of jumping over them. */
#if defined(__cplusplus) && !defined(DUK_USE_CPP_EXCEPTIONS)
#define DUK_USE_CPP_EXCEPTIONS
#endif
#if defined(__cplusplus)
#include <stdexcept>
#endif
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) quib_script_should_stop(udata)
#if defined(__cplusplus)
extern "C"
#endif
int quib_script_should_stop(void* udata);
#endif
