// The real clock's sleeps: a stop wakes the ones in progress and no later one; closing ends all.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/engine_clock.hpp"

namespace corvantis {
namespace {

TEST(RealClockTest, AStopWakesTheSleepsInProgressAndClosingEndsEveryOne) {
  RealClock clock;
  auto sleeping = std::async(std::launch::async, [&] { clock.sleep(600); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clock.wake();
  ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a rest held the stop";

  const double before = clock.steady_seconds();
  clock.sleep(0.2);
  EXPECT_GE(clock.steady_seconds() - before, 0.19) << "a sleep after the stop is a sleep";

  clock.interrupt();
  auto after_close = std::async(std::launch::async, [&] { clock.sleep(600); });
  ASSERT_EQ(after_close.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace corvantis
