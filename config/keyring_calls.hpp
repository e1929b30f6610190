#pragma once
// Bounded calls into a desktop keyring whose daemon may hang.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace corvantis {

// Runs a keyring call on a thread of its own and gives up after `seconds`: a keyring whose
// daemon hangs would otherwise block the program. A call that times out is left to finish on
// its own; until it has, later calls fail at once instead of piling up behind it.
class KeyringCalls {
 public:
  explicit KeyringCalls(double seconds) : seconds_(seconds) {}

  // Returns what `call` returns. Raises what it raises, or std::runtime_error when it has not
  // finished within the time given or an earlier call that timed out is still running.
  template <typename T>
  T run(std::function<T()> call) {
    if (busy_->load()) throw std::runtime_error("系统钥匙串没有响应");
    busy_->store(true);
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    // The call is marked finished before its result is handed over: the caller's next call
    // may follow at once and must not find this one still busy.
    std::thread([promise, busy = busy_, call = std::move(call)] {
      std::optional<T> value;
      std::exception_ptr failure;
      try {
        value.emplace(call());
      } catch (...) {
        failure = std::current_exception();
      }
      busy->store(false);
      if (failure)
        promise->set_exception(failure);
      else
        promise->set_value(std::move(*value));
    }).detach();
    if (result.wait_for(std::chrono::duration<double>(seconds_)) != std::future_status::ready)
      throw std::runtime_error("系统钥匙串没有响应");
    return result.get();
  }

 private:
  double seconds_;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvantis
