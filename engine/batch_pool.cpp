/*
 * Hands out task numbers from one shared counter under mutex_, so whichever worker is free takes
 * the next, while run() blocks until finished_ reaches count_.
 */
#include "engine/batch_pool.hpp"

namespace corvantis {

BatchPool::BatchPool(std::size_t threads) : size_(threads == 0 ? 1 : threads) {}

BatchPool::~BatchPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BatchPool::run(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  std::lock_guard turn(run_mutex_);
  std::unique_lock lock(mutex_);
  while (threads_.size() < std::min(size_, n)) threads_.emplace_back([this] { work(); });
  task_ = &task;
  next_ = 0, count_ = n, finished_ = 0;
  ++generation_;
  wake_.notify_all();
  // task_ points at the caller's function, so returning before every task has finished would leave
  // workers calling a dead object.
  done_.wait(lock, [&] { return finished_ == count_; });
  task_ = nullptr;
}

void BatchPool::work() {
  std::size_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && task_ != nullptr && next_ < count_); });
    if (stopping_) return;
    while (task_ != nullptr && next_ < count_) {
      const std::size_t i = next_++;
      const auto* task = task_;
      // Unlocked so tasks run side by side; i and task were copied under the lock.
      lock.unlock();
      (*task)(i);
      lock.lock();
      if (++finished_ == count_) done_.notify_all();
    }
    seen = generation_;
  }
}

}  // namespace corvantis
