/*
 * Backs the engine's time and randomness with the system clocks and a seeded generator; sleeps
 * wait on a condition variable so that another thread can end them early.
 */
#include "engine/engine_clock.hpp"

#include <chrono>

namespace corvantis {

double RealClock::wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double RealClock::steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::sleep(double seconds) {
  if (seconds <= 0) return;
  std::unique_lock lock(mutex_);
  // The count at the start is kept, so wake() ends only sleeps already waiting, while interrupted_
  // stays set and ends later ones too.
  const unsigned long long woken = woken_;
  wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return interrupted_ || woken_ != woken; });
}

void RealClock::wake() {
  {
    std::lock_guard lock(mutex_);
    ++woken_;
  }
  wake_.notify_all();
}

void RealClock::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

SystemRandom::SystemRandom() : rng_(std::random_device{}()) {}

double SystemRandom::uniform(double low, double high) {
  // Each draw changes the generator's state, so threads take turns.
  std::lock_guard lock(mutex_);
  return std::uniform_real_distribution<double>(low, high)(rng_);
}

long long SystemRandom::uniform_int(long long low, long long high) {
  std::lock_guard lock(mutex_);
  return std::uniform_int_distribution<long long>(low, high)(rng_);
}

}  // namespace corvantis
