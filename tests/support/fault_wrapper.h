#pragma once
// Makes one step of an internet table fail, in the manner of SQLite's
// test_vfs: the wrapper copies the table, and its entry for the chosen step
// fails the nth call (1 is the first), and with FaultMode::persistent every
// later call too. A failing call does not reach the wrapped table, so it
// opens nothing that would need closing. Every other call passes through.
//
// How a step fails is its row's in PLATFORM_INTERNET_STEPS: a step that
// returns a handle returns the fault's handle (null or platform::allOnesHandle());
// one whose nonzero result fails returns cannotConnect; one whose false result
// fails returns false; one whose answer the caller judges (the status, the
// announced length) answers the fault's answer instead (an error page, a
// redirect, 0 for no status line; a length longer than what arrives, a cut
// body). A step that cannot fail never fires.
//
// The table's entries are plain function pointers, so they find the wrapper
// through one static pointer: one wrapper is active at a time.
#include <atomic>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "platform/internet_client.h"

namespace fakes {

using platform::InternetStep;
enum class FaultMode { once, persistent };

struct Fault {
  InternetStep step = InternetStep::open;
  FaultMode mode = FaultMode::once;
  int nth = 1;
  platform::InternetHandle failedHandle = nullptr;
  std::int64_t answer = 0;  // what a step whose answer is judged answers instead
};

class InternetFault {
 public:
  InternetFault(const platform::InternetMethods* wrapped, const Fault& fault)
      : wrapped_(*wrapped), fault_(fault) {
    active_.store(this);
  }
  InternetFault(const InternetFault&) = delete;
  InternetFault& operator=(const InternetFault&) = delete;
  ~InternetFault() { active_.store(nullptr); }

  const platform::InternetMethods* methods() const { return &table_; }
  // Whether the fault fired at least once, and how often.
  bool fired() const { return failures_.load() > 0; }
  int failures() const { return failures_.load(); }
  // Calls of the chosen step so far, failed ones included.
  int calls() const { return calls_.load(); }

  static constexpr std::uint32_t cannotConnect = 12029;  // WinINet's ERROR_INTERNET_CANNOT_CONNECT

 private:
  // The wrapper's entry for one step: fails it, or passes the call to the wrapped table.
  template <InternetStep step, auto member, class Function>
  struct Entry;
  template <InternetStep step, auto member, class Result, class... Args>
  struct Entry<step, member, Result (*)(Args...)> {
    static Result call(Args... args) {
      InternetFault& f = *active_.load();
      constexpr platform::StepFailure failure = platform::factsOf(step).failure;
      if constexpr (failure != platform::StepFailure::none) {
        if (f.failsNow(step)) return f.failedResult<Result>(failure);
      } else {
        f.failsNow(step);  // counted, never failed
      }
      return (f.wrapped_.*member)(args...);
    }
  };

  // Counts a call of `step` and tells whether it fails.
  bool failsNow(InternetStep step) {
    if (step != fault_.step) return false;
    const int call = ++calls_;
    const bool fails = platform::factsOf(step).failure != platform::StepFailure::none &&
                       (fault_.mode == FaultMode::once ? call == fault_.nth : call >= fault_.nth);
    if (fails) ++failures_;
    return fails;
  }

  template <class Result>
  Result failedResult(platform::StepFailure failure) const {
    using platform::StepFailure;
    if constexpr (std::is_same_v<Result, platform::InternetHandle>) {
      return fault_.failedHandle;
    } else if constexpr (std::is_same_v<Result, bool>) {
      return false;
    } else {
      return static_cast<Result>(failure == StepFailure::nonzero ? cannotConnect : fault_.answer);
    }
  }

  inline static std::atomic<InternetFault*> active_{nullptr};

  platform::InternetMethods wrapped_;
  const platform::InternetMethods table_ = {
#define FAKES_FAULT_ENTRY(name, result, parameters, failure)          \
  .name = Entry<InternetStep::name, &platform::InternetMethods::name, \
                decltype(platform::InternetMethods::name)>::call,
      PLATFORM_INTERNET_STEPS(FAKES_FAULT_ENTRY)
#undef FAKES_FAULT_ENTRY
  };
  Fault fault_;
  std::atomic<int> calls_{0};
  std::atomic<int> failures_{0};
};

}  // namespace fakes

namespace platform {

inline std::ostream& operator<<(std::ostream& out, InternetStep step) {
  return out << factsOf(step).name;
}

}  // namespace platform
