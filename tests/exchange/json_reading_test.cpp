/*
 * Checks that JSON is read with a limit on nesting and that the quick way of reading gives the
 * same results as nlohmann. expect_same_reading parses one text with parse_json_bounded and
 * parse_json_plain and compares the values or the errors. Two fixed lists and 3000 generated
 * documents pass through it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "exchange/json_reading.hpp"
#include "exchange/quick_json.hpp"
#include "support/json_same.hpp"

namespace corvantis {
namespace {

TEST(JsonReading, DepthIsBoundedAndErrorsNameOnlyThePlace) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parse_json_bounded(nested(kMaxJsonDepth)));
  EXPECT_THROW(parse_json_bounded(nested(kMaxJsonDepth + 1)), JsonReadError);
  EXPECT_THROW(parse_json_bounded(nested(100000)), JsonReadError);
  EXPECT_THROW(parse_json_bounded("{\"a\": " + std::string(70, '{') + "}"), JsonReadError);
  // Brackets inside strings, escaped quotes included, do not nest.
  const std::string in_text = "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]";
  // 100 square brackets, one quote and 100 braces make 201 characters; the backslash before the
  // quote is gone after decoding.
  EXPECT_EQ(parse_json_bounded(in_text)[0].get<std::string>().size(), 201u);
  try {
    parse_json_bounded("{\n  \"key\": \"0xsecretsecret\n}");
    FAIL();
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("第 3 行，第 1 列"), std::string::npos) << e.what();  // where the string broke
  }
  EXPECT_EQ(parse_json_bounded(R"({"a": [1, {"b": "中文"}]})")["a"][1]["b"], "中文");
  // Found by fuzzing: a number beyond a double's range escaped as another exception type.
  EXPECT_THROW(parse_json_bounded("51e1192"), JsonReadError);
  EXPECT_THROW(parse_json_bounded(R"({"executedQty": 1e400})"), JsonReadError);
}

void expect_same_reading(std::string_view text) {
  // Read the quick way and by nlohmann alone: the same value, or the same error.
  const test::JsonReading quick = test::read_json_with(text, parse_json_bounded);
  const test::JsonReading plain = test::read_json_with(text, parse_json_plain);
  // A fatal failure here returns from this helper only, so the caller's loop goes on. It also
  // guards the comparison below, which would otherwise dereference an empty plain value.
  ASSERT_EQ(quick.value.has_value(), plain.value.has_value()) << text;
  if (quick.value) {
    EXPECT_TRUE(test::same_json(*quick.value, *plain.value)) << text << " read as " << quick.value->dump();
  }
  EXPECT_EQ(quick.error, plain.error) << text;
}

TEST(JsonReading, QuickReadingMatchesNlohmann) {
  using namespace std::string_literals;
  const std::string taken[] = {
      R"({"a": 1, "b": -1, "c": 1.5, "d": -0, "e": -0.0, "f": 1E+2, "g": 0e0, "h": true, "i": null})",
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1e-300])",
      R"({"k": "x", "k": [1], "z": 2, "k": "last"})",  // a repeated key keeps its first place, the last value
      R"(["\u00e9\ud83d\ude00\n\"\\\/", "中文", "\u0000"])",
      " \t\r\n{ } \n",
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
  };
  for (const std::string& text : taken) {
    // These texts must get a value from quick_parse itself. Those in the second list are checked
    // only for equal results.
    EXPECT_TRUE(quick_parse(text, kMaxJsonDepth).has_value()) << text;  // the common shapes stay quick
    expect_same_reading(text);
  }
  // The s suffix keeps the zero bytes: as a plain literal, "{}\0 x" would end at the first one and
  // test "{}" instead.
  const std::string left[] = {
      "", "  ", "{} x", "{}\0 x"s, "[1,\0 2]"s, "\xEF\xBB\xBF{}",  // nlohmann skips a byte order mark
      "[1,]", "{\"a\"}", "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[NaN]", "[1e400]", "[-1e400]", "[1e-400]",
      "[4.9e-324]", R"(["\ud800"])", R"(["\udc00"])", R"(["\udc00\udc00"])", R"(["\ud800\u0041"])",
      "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xFF\"]", "[\"a\x01\"]", R"(["\x"])",
      "// c\n{}", "[1] [2]", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      std::string(100000, '['),
  };
  for (const std::string& text : left) expect_same_reading(text);
}

// Random documents, some with a changed byte, read the same both ways.
TEST(JsonReading, RandomDocumentsReadTheSameBothWays) {
  // The fixed seed makes each run produce the same documents, so a failure can be repeated.
  std::mt19937 random(11);
  const char* pieces[] = {"0", "-7", "3.25", "1e5", "-0", "18446744073709551616", "true", "null", R"("s")",
                          R"("\u4e2d")", "[]", "{}", R"("\ud83d\ude00")", "2.5E-3", "\"\xE4\xB8\xAD\""};
  // The lambda calls itself through this std::function, which it captures by reference.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const unsigned pick = random() % 6;
    // Picks 0 to 2 give a leaf, 3 an array, 4 and 5 an object. From depth 4 on only leaves are
    // returned, which ends the recursion.
    if (depth > 3 || pick < 3) return pieces[random() % std::size(pieces)];
    std::string out = pick == 3 ? "[" : "{";
    const int n = static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      // Up to three members share the names k0 to k2, so repeated keys turn up as well.
      if (pick != 3) out += "\"k" + std::to_string(random() % 3) + "\":";
      out += value(depth + 1);
    }
    return out + (pick == 3 ? "]" : "}");
  };
  const std::string damage = std::string("{}[],:\"0-.eE\\u \x80\xED", 17);
  for (int i = 0; i < 3000; ++i) {
    std::string text = value(0);
    // About one text in three gets a byte replaced. A generated text has at least one byte, so the
    // modulo by its size never divides by zero.
    if (random() % 3 == 0) text[random() % text.size()] = damage[random() % damage.size()];
    expect_same_reading(text);
  }
}

}  // namespace
}  // namespace corvantis
