#pragma once
// A first-in first-out queue of at most `capacity` items between producers on any thread and
// one consumer. Producers that may wait do so for room; a producer that must never wait (the
// consumer's own thread, which alone makes room) drops the oldest item instead.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vantrel {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full. False (the item is discarded) once the queue is closed.
  bool pushWaiting(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    highWater_ = std::max(highWater_, items_.size());
    return true;
  }

  // Never waits: when full, the oldest item makes room and is handed back.
  std::optional<T> pushDroppingOldest(T item) {
    std::lock_guard lock(mutex_);
    std::optional<T> dropped;
    if (items_.size() >= capacity_ && !items_.empty()) {
      dropped = std::move(items_.front());
      items_.pop_front();
      ++droppedCount_;
    }
    items_.push_back(std::move(item));
    highWater_ = std::max(highWater_, items_.size());
    return dropped;
  }

  std::optional<T> tryPop() {
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return item;
      item = std::move(items_.front());
      items_.pop_front();
    }
    room_.notify_one();
    return item;
  }

  // Empties the queue and wakes every waiting producer.
  void clear() {
    {
      std::lock_guard lock(mutex_);
      items_.clear();
    }
    room_.notify_all();
  }
  // Releases waiting producers for good: later pushes are discarded.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items_.clear();
    }
    room_.notify_all();
  }
  void reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool full() const {
    std::lock_guard lock(mutex_);
    return items_.size() >= capacity_;
  }
  size_t capacity() const { return capacity_; }
  // The most items ever held at once, and how many were dropped for room.
  size_t highWater() const {
    std::lock_guard lock(mutex_);
    return highWater_;
  }
  size_t droppedCount() const {
    std::lock_guard lock(mutex_);
    return droppedCount_;
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool closed_ = false;
  size_t highWater_ = 0;
  size_t droppedCount_ = 0;
};

}  // namespace vantrel
