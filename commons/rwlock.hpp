#pragma once
// A value behind a reader/writer lock. Readers and writers hold a guard for as long as they use
// the value; take copies of what you need and let the guard go. `writes()` counts the write
// guards taken so far: what a reader made from the value stays current while the count is the
// one it read under its guard.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace commons {

template <class T>
class RwLock {
 public:
  template <class... A>
  explicit RwLock(A&&... a) : value_(std::forward<A>(a)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    ReadGuard(std::shared_mutex& m, const T& v) : lock_(m), value_(&v) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  WriteGuard write() {
    WriteGuard guard(mutex_, value_);
    writes_.fetch_add(1, std::memory_order_release);
    return guard;
  }
  std::uint64_t writes() const noexcept { return writes_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<std::uint64_t> writes_{0};
  T value_;
};

}  // namespace commons
