#include <gtest/gtest.h>

#include "engine/failure_reports.hpp"

namespace corvantis {
namespace {

// One line per account and cause every 30 s (virtual time), with the count left out since.
TEST(FailureReports, OneLinePerAccountAndCauseEveryThirtySeconds) {
  FailureReports reports;
  struct Step {
    const char* note;
    const char* cause;
    double at;
    const char* line;
  };
  const Step steps[] = {
      {"甲", "HTTP 503", 0, "[甲] ⚠️ 请求失败 (HTTP 503): busy"},
      {"甲", "HTTP 503", 10, ""},
      {"甲", "网络错误", 11, "[甲] ⚠️ 请求失败 (网络错误): busy"},
      {"乙", "HTTP 503", 12, "[乙] ⚠️ 请求失败 (HTTP 503): busy"},
      {"甲", "HTTP 503", 29.9, ""},
      {"甲", "HTTP 503", 30, "[甲] ⚠️ 请求失败 (HTTP 503): busy（此前 30 秒内另有 2 次）"},
      {"甲", "HTTP 503", 90, "[甲] ⚠️ 请求失败 (HTTP 503): busy"},
  };
  for (const Step& s : steps) EXPECT_EQ(reports.report(s.note, s.cause, "busy", s.at), s.line) << s.at;
}

}  // namespace
}  // namespace corvantis
