#pragma once
// The shared-memory object name behind a POSIX named mutex, so that tests can
// remove the object between scenarios.
#include <string>

namespace platform {

// "/<name in UTF-8>.<user id>": the user id keeps other logons' mutexes apart.
// Throws std::bad_alloc when memory runs out.
std::string posixMutexObjectName(const char16_t* name);

}  // namespace platform
