#pragma once
// The named kernel mutex that the single-instance lock relies on, as a table of
// operations so that tests can script every result and record every call.

namespace platform {

using MutexHandle = void*;  // opaque; null means "no handle"

enum class WaitResult { acquired, timedOut, abandoned, failed };

// A null handle, which a failed createOrOpen answers, may be passed to every other operation
// and touches nothing: tryTake answers failed, release false and close 0. So a caller may hand
// on whatever createOrOpen gave without checking it first (the lock does). A scripted table in
// tests answers as its script says instead.
struct NamedMutexMethods {
  // Creates the mutex or opens the existing one of that name. Null on failure,
  // for example when an object of another kind holds the name. When the mutex
  // is created and initial ownership is requested, the calling thread owns it.
  MutexHandle (*createOrOpen)(const char16_t* name, bool requestInitialOwnership);
  // Never blocks. acquired: the calling thread now owns one more level.
  // abandoned: the previous owner ended without releasing; the caller now owns it.
  WaitResult (*tryTake)(MutexHandle handle);
  // Gives back one level of the calling thread's ownership; false if it owns none.
  bool (*release)(MutexHandle handle);
  // Closes the handle without giving up ownership: nonzero on success, 0 on failure.
  int (*close)(MutexHandle handle);
};

const NamedMutexMethods* defaultNamedMutex();

}  // namespace platform
