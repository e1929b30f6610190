/*
 * Checks that the status log drops its oldest lines and is read by sequence number, then the form
 * of a token and how two are compared. `seqs` reduces lines to their numbers, so a whole answer is
 * compared at once, order included.
 */
#include <gtest/gtest.h>

#include "status/status_log.hpp"
#include "status/status_token.hpp"

namespace corvantis {
namespace {

std::vector<std::uint64_t> seqs(const std::vector<StatusLogLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const auto& l : lines) out.push_back(l.seq);
  return out;
}

TEST(StatusLog, KeepsTheNewestAndHandsOutWhatFollows) {
  StatusLog log(5);
  EXPECT_TRUE(log.after(0, 10).empty());
  EXPECT_EQ(log.last_seq(), 0u);
  // Eight lines go into room for five: the numbers start at 1 and keep counting, so 4 to 8 remain.
  for (int i = 1; i <= 8; ++i) log.add("INFO", "line " + std::to_string(i), i);
  EXPECT_EQ(log.last_seq(), 8u);
  EXPECT_EQ(seqs(log.after(0, 10)), (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));  // 1–3 are gone
  EXPECT_EQ(seqs(log.after(6, 10)), (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(seqs(log.after(0, 2)), (std::vector<std::uint64_t>{7, 8}));  // the newest of a limit
  EXPECT_TRUE(log.after(8, 10).empty());
  EXPECT_TRUE(log.after(100, 10).empty());
  EXPECT_EQ(log.after(7, 10).front().message, "line 8");
}

TEST(StatusToken, RandomHexAndComparedWhole) {
  const std::string a = new_status_token(), b = new_status_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_token(a, a));
  EXPECT_FALSE(same_token(a, b));
  // The first 31 of 32 characters agree, which must not be enough.
  EXPECT_FALSE(same_token(a.substr(0, 31), a));
  EXPECT_FALSE(same_token("", ""));  // an empty token never opens anything
}

}  // namespace
}  // namespace corvantis
