#include <gtest/gtest.h>

#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

// Titles are cut at a character boundary, never inside a bracket.
TEST(ShortenText, CutsAtCharactersAndBeforeOpenBrackets) {
  const std::pair<const char*, const char*> cases[] = {
      {"短标题", "短标题"},
      {"一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十"},  // exactly 20
      {"一二三四五六七八九十一二三四五六七八九十一", "一二三四五六七八九十一二三四五六七八九十…"},
      {"BNB 收于 $800 以上？(第 812 轮，截止 12 月)", "BNB 收于 $800 以上？…"},
      {"某公司发布新手机？（第 8 轮）还有更多文字", "某公司发布新手机？（第 8 轮）还有更多…"},
      {"Will it rain [tomorrow afternoon]?", "Will it rain…"},
  };
  for (const auto& [text, shortened] : cases) EXPECT_EQ(shorten_text(text, 20), shortened) << text;
}

// Text from outside prints as what it is: no control, direction mark or line separator of its own.
TEST(VisibleText, EveryControlThatCouldSpoofALine) {
  const std::string mark = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\x1b[2Jb", "a" + mark + "[2Jb"},
      {"bell\x07", "bell" + mark},
      {"x\xc2\x9b" "y", "x" + mark + "y"},                      // C1 CSI
      {"\xe2\x80\xae" "evil", mark + "evil"},                  // U+202E
      {"line\xe2\x80\xa8" "two\xe2\x80\xa9" "three", "line" + mark + "two" + mark + "three"},  // U+2028, U+2029
      {"a\xd8\x9c" "b", "a" + mark + "b"},                      // U+061C
      {"会下雨吗? (Yes) ✅", "会下雨吗? (Yes) ✅"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(visible_text(in), out) << in;
}

}  // namespace
}  // namespace corvantis
