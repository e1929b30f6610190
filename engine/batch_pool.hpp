#pragma once
// A fixed pool of worker threads, made once and kept, that runs batches of numbered tasks.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantis {

class BatchPool {
 public:
  // Starts nothing yet: threads are made at the first batch, at most `threads`.
  explicit BatchPool(std::size_t threads);
  // Waits for the batch under way and ends the threads.
  ~BatchPool();
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Runs task(i) for every i in [0, n), at most `threads` at a time, and returns when all are
  // done. Tasks must not raise. One batch runs at a time; a second caller waits its turn.
  void run(std::size_t n, const std::function<void(std::size_t)>& task);

 private:
  void work();

  const std::size_t size_;
  std::mutex run_mutex_;  // one batch at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t next_ = 0, count_ = 0, finished_ = 0;
  std::size_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace corvantis
