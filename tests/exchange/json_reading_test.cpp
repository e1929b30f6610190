#include <gtest/gtest.h>

#include "exchange/json_reading.hpp"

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

}  // namespace
}  // namespace corvantis
