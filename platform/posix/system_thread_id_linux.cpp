/*
 * Takes the thread id straight from Linux's gettid().
 */
#include <unistd.h>

#include "platform/posix/system_thread_id.h"

// Keeps no copy, so it stays right after fork().
pid_t platform::systemThreadId() noexcept { return gettid(); }
