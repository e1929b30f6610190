#pragma once
// Time and chance as the engine sees them, so that timing rules can run in virtual time.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

namespace corvantis {

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Seconds since the Unix epoch, with fraction.
  virtual double wall_seconds() = 0;
  // Seconds of a monotonic clock.
  virtual double steady_seconds() = 0;
  // Sleeps `seconds` (returns early once interrupted).
  virtual void sleep(double seconds) = 0;
  // Makes every present and future sleep return at once (the engine is closing).
  virtual void interrupt() = 0;
  // Makes the sleeps in progress return now (trading stopped); later sleeps are not affected.
  virtual void wake() {}
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Returns a uniform real number in [low, high].
  virtual double uniform(double low, double high) = 0;
  // Returns a uniform integer in [low, high].
  virtual long long uniform_int(long long low, long long high) = 0;
};

class RealClock : public EngineClock {
 public:
  double wall_seconds() override;
  double steady_seconds() override;
  void sleep(double seconds) override;
  void interrupt() override;
  void wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
  unsigned long long woken_ = 0;  // moved on by wake()
};

class SystemRandom : public RandomSource {
 public:
  SystemRandom();
  double uniform(double low, double high) override;
  long long uniform_int(long long low, long long high) override;

 private:
  std::mutex mutex_;
  std::mt19937_64 rng_;
};

}  // namespace corvantis
