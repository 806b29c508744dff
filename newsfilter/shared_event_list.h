#pragma once
// An EventList shared by the store and the queries that read it, counted like a shared_ptr
// but made without ever throwing: the list that a refresh publishes is allocated on the host's
// thread, where a throw for want of memory could abort the host (see growable_array.h).
#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "newsfilter/event_list.h"

namespace quillon {

class PublishedEvents;

class SharedEventList {
 public:
  SharedEventList() noexcept = default;
  SharedEventList(std::nullptr_t) noexcept {}  // NOLINT: compares and assigns like a pointer

  // The list moved into shared storage; empty when memory is short (`list` is then untouched).
  static SharedEventList adopt(EventList& list) noexcept {
    SharedEventList shared;
    shared.node_ = new (std::nothrow) Node{{1}, {}, nullptr};
    if (shared.node_ != nullptr) shared.node_->list = std::move(list);
    return shared;
  }

  SharedEventList(const SharedEventList& other) noexcept : node_(other.node_) { retain(); }
  SharedEventList(SharedEventList&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedEventList& operator=(SharedEventList other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedEventList() { release(); }

  const EventList& operator*() const noexcept { return node_->list; }
  const EventList* operator->() const noexcept { return &node_->list; }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  friend bool operator==(const SharedEventList& left, const SharedEventList& right) noexcept {
    return left.node_ == right.node_;
  }

 private:
  // PublishedEvents keeps its current and replaced lists as nodes with a reference each.
  friend class PublishedEvents;

  struct Node {
    std::atomic<std::size_t> owners;
    EventList list;
    Node* retiredNext = nullptr;  // PublishedEvents' chain of replaced lists
  };

  // A reference of its own to `node`.
  static SharedEventList retained(Node* node) noexcept {
    SharedEventList shared;
    shared.node_ = node;
    shared.retain();
    return shared;
  }
  // The reference given up to the caller, who must drop it with dropReference.
  Node* releaseReference() noexcept { return std::exchange(node_, nullptr); }
  static void dropReference(Node* node) noexcept {
    SharedEventList owner;
    owner.node_ = node;
  }

  void retain() noexcept {
    if (node_ != nullptr) node_->owners.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (node_ != nullptr && node_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete node_;
    }
    node_ = nullptr;
  }

  Node* node_ = nullptr;
};

}  // namespace quillon
