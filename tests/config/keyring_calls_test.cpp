/*
 * Checks that keyring calls run one at a time under a time limit given in seconds. A call returns
 * its answer or passes on its exception; one that outlasts the limit raises an error, and while it
 * is still running further calls are refused without being started.
 */
#include "config/keyring_calls.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace corvantis {
namespace {

// A call that has returned its answer is over: the next call, made at once, must run.
TEST(KeyringCalls, BackToBackCallsNeverFindTheLastOneBusy) {
  KeyringCalls calls(5.0);
  // Many rounds are needed to catch a race in which the answer arrives before the call is marked
  // as over.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(calls.run<int>([i] { return i; }), i) << "call " << i;
  EXPECT_THROW(calls.run<int>([]() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
  EXPECT_EQ(calls.run<int>([] { return 7; }), 7) << "a call that raised is over too";
}

TEST(KeyringCalls, AHungCallFailsAndHoldsOffLaterCallsUntilItEnds) {
  KeyringCalls calls(0.05);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  EXPECT_THROW(calls.run<int>([&] {
                 std::unique_lock lock(mutex);
                 // Blocks far beyond the 0.05 s limit, until the test sets release; the call keeps
                 // running after run has already thrown.
                 cv.wait(lock, [&] { return release; });
                 return 1;
               }),
               std::runtime_error);
  bool ran = false;
  EXPECT_THROW(calls.run<int>([&] { return ran = true, 2; }), std::runtime_error);
  EXPECT_FALSE(ran) << "no second call piles up behind the hung one";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  int answer = 0;
  // The hung call ends some time after the notification, so refusals are retried for a while. An
  // answer of 3 also means that the hung call no longer uses the locals it captured by reference.
  for (int i = 0; i < 200 && answer == 0; ++i) {
    try {
      answer = calls.run<int>([] { return 3; });
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(answer, 3);
}

}  // namespace
}  // namespace corvantis
