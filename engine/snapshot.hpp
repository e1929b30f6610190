#pragma once
// A value published as a whole, immutable snapshot: writers replace it in one step, readers
// take the current one and keep it for as long as they use it.
#include <memory>
#include <mutex>

namespace corvantis {

template <typename T>
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const T> initial) : current_(std::move(initial)) {}
  std::shared_ptr<const T> load() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void store(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    current_.swap(next);
  }  // the old snapshot is released outside the lock, by `next`

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> current_;
};

}  // namespace corvantis
