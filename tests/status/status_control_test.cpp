// The page's control requests: only POST with both tokens in headers, from the page's own origin,
// with a JSON object for a body, reaches the control; every other request is refused before it.
#include <gtest/gtest.h>

#include "status/status_control.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kControl = "fedcba9876543210fedcba9876543210";

class RecordingControl : public StatusControl {
 public:
  std::vector<std::string> acted;
  std::string act(const std::string& action, const json& args, const std::string& source) override {
    if (action == "nope") throw std::invalid_argument("未知操作: nope");
    acted.push_back(action + " " + args.dump() + " " + source);
    return "done";
  }
};

PageRequest good() {
  PageRequest r;
  r.method = "POST";
  r.target = "/api/control/stop";
  static const std::string auth = "Bearer " + kToken;
  r.authorization = auth;
  r.control = kControl;
  r.host = "127.0.0.1:4000";
  r.content_type = "application/json";
  r.body = "{}";
  r.peer = "127.0.0.1";
  return r;
}

TEST(StatusControl, OnlyTheRightRequestActs) {
  struct Case {
    const char* what;
    std::function<void(PageRequest&)> change;
    int status;
  };
  const std::string wrong_auth = "Bearer " + std::string(32, 'x');
  const Case cases[] = {
      {"as it should be", [](PageRequest&) {}, 200},
      {"same origin named", [](PageRequest& r) { r.origin = "http://127.0.0.1:4000"; r.fetch_site = "same-origin"; }, 200},
      {"charset in the type", [](PageRequest& r) { r.content_type = "application/json; charset=utf-8"; }, 200},
      {"no page token", [](PageRequest& r) { r.authorization = ""; }, 401},
      {"wrong page token", [&](PageRequest& r) { r.authorization = wrong_auth; }, 401},
      {"page token in the query", [](PageRequest& r) { r.target = "/api/control/stop?token=0123456789abcdef0123456789abcdef"; }, 400},
      {"control token in the query", [](PageRequest& r) { r.target = "/api/control/stop?control_token=x"; }, 400},
      {"no control token", [](PageRequest& r) { r.control = ""; }, 403},
      {"wrong control token", [](PageRequest& r) { r.control = "fedcba9876543210fedcba987654321X"; }, 403},
      {"the page token as control token", [](PageRequest& r) { r.control = kToken; }, 403},
      {"another origin", [](PageRequest& r) { r.origin = "http://evil.example"; }, 403},
      {"another port", [](PageRequest& r) { r.origin = "http://127.0.0.1:4001"; }, 403},
      {"a cross-site fetch", [](PageRequest& r) { r.fetch_site = "cross-site"; }, 403},
      {"a same-site fetch", [](PageRequest& r) { r.fetch_site = "same-site"; }, 403},
      {"a form", [](PageRequest& r) { r.content_type = "application/x-www-form-urlencoded"; }, 415},
      {"plain text", [](PageRequest& r) { r.content_type = "text/plain"; }, 415},
      {"not JSON", [](PageRequest& r) { r.body = "{"; }, 400},
      {"not an object", [](PageRequest& r) { r.body = "[1]"; }, 400},
      {"too deep", [](PageRequest& r) { r.body = R"({"a":{"b":{"c":{"d":{"e":1}}}}})"; }, 400},
      {"an action refused", [](PageRequest& r) { r.target = "/api/control/nope"; }, 400},
      {"not a control path", [](PageRequest& r) { r.target = "/api/status"; }, 404},
  };
  for (const Case& c : cases) {
    RecordingControl control;
    PageRequest r = good();
    c.change(r);
    const StatusReply reply = answer_control(r, kToken, kControl, &control);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(control.acted.size(), c.status == 200 ? 1u : 0u) << c.what;
  }
  // Without a control token set, nothing acts, whatever the request shows.
  RecordingControl control;
  EXPECT_EQ(answer_control(good(), kToken, "", &control).status, 403);
  EXPECT_EQ(answer_control(good(), kToken, kControl, nullptr).status, 403);
  EXPECT_TRUE(control.acted.empty());
}

TEST(StatusControl, TheActionGetsItsArgumentsAndSource) {
  RecordingControl control;
  PageRequest r = good();
  r.target = "/api/control/pause";
  r.body = R"({"account": "0xabc"})";
  const StatusReply reply = answer_control(r, kToken, kControl, &control);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"ok":true,"message":"done"})");
  ASSERT_EQ(control.acted.size(), 1u);
  EXPECT_EQ(control.acted[0], R"(pause {"account":"0xabc"} 127.0.0.1)");
}

}  // namespace
}  // namespace corvantis
