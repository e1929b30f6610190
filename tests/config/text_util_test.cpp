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

}  // namespace
}  // namespace corvantis
