#pragma once
// One pointer per thread under a key, and a call when a thread that set one ends. The queries
// keep their per-thread reading slot here: taken on a thread's first query, given back when the
// thread ends.
namespace platform {

using ThreadSlotKey = void*;

struct ThreadSlotMethods {
  // A new key, whose value is null on every thread until set there. `threadEnded`, unless
  // null, is called on a thread that ends with a value set, with that value. Null when no key
  // can be had.
  ThreadSlotKey (*create)(void (*threadEnded)(void* value));
  // The calling thread's value; null until it sets one.
  void* (*get)(ThreadSlotKey key);
  // False when the value could not be kept.
  bool (*set)(ThreadSlotKey key, void* value);
  // Forgets the key. `threadEnded` may run for values still set before this returns (the
  // Windows backend gives each one back), and never after.
  void (*destroy)(ThreadSlotKey key);
};

const ThreadSlotMethods* defaultThreadSlots();

}  // namespace platform
