/*
 * Checks how the status page's port, listen address and token are read from the configuration
 * file. A value is either accepted or refused with an invalid_argument whose text names the
 * setting at fault. A separate test covers which addresses count as loopback.
 */
#include <gtest/gtest.h>

#include "config/status_settings.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {
namespace {

TEST(StatusSettings, ReadFromTheFileOrRefusedByName) {
  test::TempDir dir;
  const auto config = dir.path() / "config.json";
  EXPECT_FALSE(read_status_settings(config).port);  // no file: the defaults
  struct Case {
    std::string json;
    // The name is searched for in the error text, so a refusal for the wrong reason fails as well.
    const char* refused;  // the setting named, or nullptr when accepted
  };
  // Ports run from 0 to 65535 and must be whole numbers, so -1, 65536, 80.5 and the text "8080"
  // are refused. The listen address must be a bare IP address, without a host name or port. The
  // accepted token has 16 characters; "short" has 5, the next has 18 but contains blanks, and the
  // last is a number instead of text.
  const std::vector<Case> cases = {
      {R"({"accounts": []})", nullptr},
      {R"({"status_port": 8080, "status_listen": "0.0.0.0", "status_token": "abcdefghijklmnop"})", nullptr},
      {R"({"status_port": 0, "status_listen": "::1"})", nullptr},
      {R"({"status_port": -1})", "status_port"},
      {R"({"status_port": 65536})", "status_port"},
      {R"({"status_port": "8080"})", "status_port"},
      {R"({"status_port": 80.5})", "status_port"},
      {R"({"status_listen": "localhost"})", "status_listen"},
      {R"({"status_listen": "127.0.0.1:80"})", "status_listen"},
      {R"({"status_token": "short"})", "status_token"},
      {R"({"status_token": "has a blank in it!"})", "status_token"},
      {R"({"status_token": 1234567890123456789})", "status_token"},
  };
  for (const Case& c : cases) {
    test::write_file(config, c.json);
    if (!c.refused) {
      EXPECT_NO_THROW(read_status_settings(config)) << c.json;
      continue;
    }
    try {
      read_status_settings(config);
      // Reached only if the read did not throw.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
    }
  }
  test::write_file(config, R"({"status_port": 8080, "status_listen": "0.0.0.0", "status_token": "abcdefghijklmnop"})");
  const StatusSettings s = read_status_settings(config);
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.listen, "0.0.0.0");
  EXPECT_EQ(s.token, "abcdefghijklmnop");
}

TEST(StatusSettings, LoopbackAddresses) {
  for (const char* yes : {"127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(is_loopback_address(yes)) << yes;
  for (const char* no : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "localhost", ""}) EXPECT_FALSE(is_loopback_address(no)) << no;
}

}  // namespace
}  // namespace corvantis
