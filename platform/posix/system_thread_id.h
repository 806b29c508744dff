#pragma once
// The kernel's id of the calling thread: no other thread of any process has it while this one
// runs, so it can record a mutex's owner in memory shared between processes. Linux has it
// (system_thread_id_linux.cpp); another POSIX system needs a file of its own.
#include <sys/types.h>

namespace platform {

pid_t systemThreadId() noexcept;

}  // namespace platform
