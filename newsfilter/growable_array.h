#pragma once
// A growable array of plain values whose growth never throws: when memory is short it says so
// and keeps what it holds.
//
// The calendar is refreshed on the host's own threads. Where the C++ runtime sets up a thread's
// exception storage only on the first throw, and that needs memory too, an exception thrown for
// want of memory aborts the whole host process; so nothing on the refresh's path may throw for
// it. The library's growing storage there (the text, the records, the scan's backlog, the index)
// is arrays like this one; its few single objects are made with a non-throwing new whose null
// is checked.
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quillon {

template <class T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "values are moved as bytes");

 public:
  GrowableArray() = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    if (this != &other) {
      ::operator delete(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~GrowableArray() { ::operator delete(items_); }

  // Room for at least `capacity` values in all; false, holding what it held, when memory is short.
  bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    if (capacity > maxCount) return false;
    void* grown = ::operator new(capacity * sizeof(T), std::nothrow);
    if (grown == nullptr) return false;
    if (size_ > 0) std::memcpy(grown, items_, size_ * sizeof(T));
    ::operator delete(items_);
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Appends `count` values, growing by doubling; false, unchanged, when memory is short.
  bool append(const T* values, std::size_t count) noexcept {
    if (!roomFor(count)) return false;
    if (count > 0) std::memcpy(items_ + size_, values, count * sizeof(T));
    size_ += count;
    return true;
  }
  bool push(const T& value) noexcept {
    if (size_ == capacity_) return append(&value, 1);
    new (items_ + size_++) T(value);  // one value: a plain copy, not a call
    return true;
  }

  // One more value at the end, left for the caller to set; null when memory is short.
  T* extend() noexcept {
    if (!roomFor(1)) return nullptr;
    return items_ + size_++;
  }

  // Keeps the first `size` values (no more than it holds) and the storage.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

  // Drops the first `count` values (no more than it holds), moving the others to the front.
  void eraseFirst(std::size_t count) noexcept {
    if (count >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(items_, items_ + count, (size_ - count) * sizeof(T));
    size_ -= count;
  }

  // Forgets the values and frees the storage.
  void clear() noexcept {
    ::operator delete(std::exchange(items_, nullptr));
    size_ = capacity_ = 0;
  }

  const T* data() const noexcept { return items_; }
  T* data() noexcept { return items_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* begin() const noexcept { return items_; }
  const T* end() const noexcept { return items_ + size_; }
  const T& operator[](std::size_t index) const noexcept { return items_[index]; }

 private:
  static constexpr std::size_t maxCount = static_cast<std::size_t>(-1) / sizeof(T);
  static constexpr std::size_t minimumGrowth = 4096 / sizeof(T) > 0 ? 4096 / sizeof(T) : 1;

  // Room for `count` more values, growing by doubling from at least minimumGrowth.
  bool roomFor(std::size_t count) noexcept {
    if (count > maxCount - size_) return false;
    if (size_ + count <= capacity_) return true;
    std::size_t wanted = capacity_ < minimumGrowth ? minimumGrowth : capacity_;
    while (wanted < size_ + count) wanted = wanted > maxCount / 2 ? maxCount : wanted * 2;
    return reserve(wanted);
  }

  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quillon
