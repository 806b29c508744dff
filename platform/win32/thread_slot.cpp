// Per-thread values as fiber-local storage, whose callback runs when a thread ends, in a DLL as
// in a program. FlsFree runs the callback for every value still set, so once a key is destroyed
// (the library's own teardown does it at unload) no callback can reach code that is gone.
//
// The callback gets only the value, so each key has a trampoline of its own that knows which
// function to call: a few keys at once is all the library needs.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/thread_slot.h"

namespace {

using Ended = void (*)(void*);

constexpr std::size_t keyCount = 8;

struct KeyEntry {
  std::atomic<Ended> threadEnded{nullptr};
  std::atomic<bool> taken{false};
  DWORD index = FLS_OUT_OF_INDEXES;
};

KeyEntry entries[keyCount];

template <std::size_t N>
void WINAPI endedThrough(void* value) {
  if (const Ended ended = entries[N].threadEnded.load(std::memory_order_acquire)) ended(value);
}

template <std::size_t... N>
constexpr PFLS_CALLBACK_FUNCTION trampolineFor(std::size_t at, std::index_sequence<N...>) {
  constexpr PFLS_CALLBACK_FUNCTION all[] = {&endedThrough<N>...};
  return all[at];
}

KeyEntry& entryOf(platform::ThreadSlotKey key) {
  return entries[reinterpret_cast<std::uintptr_t>(key) - 1];
}

platform::ThreadSlotKey create(void (*threadEnded)(void*)) noexcept {
  for (std::size_t at = 0; at < keyCount; ++at) {
    bool free = false;
    if (!entries[at].taken.compare_exchange_strong(free, true)) continue;
    entries[at].threadEnded.store(threadEnded, std::memory_order_release);
    entries[at].index = FlsAlloc(trampolineFor(at, std::make_index_sequence<keyCount>{}));
    if (entries[at].index == FLS_OUT_OF_INDEXES) {
      entries[at].threadEnded.store(nullptr);
      entries[at].taken.store(false);
      return nullptr;
    }
    return reinterpret_cast<platform::ThreadSlotKey>(at + 1);
  }
  return nullptr;
}

void* get(platform::ThreadSlotKey key) noexcept { return FlsGetValue(entryOf(key).index); }

bool set(platform::ThreadSlotKey key, void* value) noexcept {
  return FlsSetValue(entryOf(key).index, value) != FALSE;
}

void destroy(platform::ThreadSlotKey key) noexcept {
  KeyEntry& entry = entryOf(key);
  FlsFree(entry.index);  // gives every value still set to the callback
  entry.threadEnded.store(nullptr, std::memory_order_release);
  entry.index = FLS_OUT_OF_INDEXES;
  entry.taken.store(false, std::memory_order_release);
}

constexpr platform::ThreadSlotMethods methods = {
    .create = create,
    .get = get,
    .set = set,
    .destroy = destroy,
};

}  // namespace

const platform::ThreadSlotMethods* platform::defaultThreadSlots() { return &methods; }
