// Per-thread values as POSIX thread-specific data: the key's destructor is the call at thread
// end. A key is handed out as its number plus one, so that no key is null.
#include <pthread.h>

#include <cstdint>

#include "platform/thread_slot.h"

namespace {

pthread_key_t keyOf(platform::ThreadSlotKey key) {
  return static_cast<pthread_key_t>(reinterpret_cast<std::uintptr_t>(key) - 1);
}

platform::ThreadSlotKey create(void (*threadEnded)(void*)) noexcept {
  pthread_key_t key{};
  if (pthread_key_create(&key, threadEnded) != 0) return nullptr;
  return reinterpret_cast<platform::ThreadSlotKey>(static_cast<std::uintptr_t>(key) + 1);
}

void* get(platform::ThreadSlotKey key) noexcept { return pthread_getspecific(keyOf(key)); }

bool set(platform::ThreadSlotKey key, void* value) noexcept {
  return pthread_setspecific(keyOf(key), value) == 0;
}

// Destructors stop with the key; a value still set is simply forgotten.
void destroy(platform::ThreadSlotKey key) noexcept { pthread_key_delete(keyOf(key)); }

constexpr platform::ThreadSlotMethods methods = {
    .create = create,
    .get = get,
    .set = set,
    .destroy = destroy,
};

}  // namespace

const platform::ThreadSlotMethods* platform::defaultThreadSlots() { return &methods; }
