// The status page's routes alone, over a source of fixed figures: the token, what each answer
// carries, escaping and bounds.
#include <gtest/gtest.h>

#include "status/status_page.hpp"
#include "status/status_request.hpp"
#include "status/status_routes.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;
// The cases below depend on its form: they cut it to 31 characters, lengthen it to 33 and write
// its digit 3 as `%33`.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The routes answer from this object, so a field that a test changes shows in the next request.
class FixedSource : public StatusSource {
 public:
  json status() override { return {{"state", "🔥 正在全力刷量中..."}}; }
  // `json::array` states that this is a list of one object; with bare braces the library itself
  // chooses between object and array.
  json accounts() override { return {{"accounts", json::array({{{"note", note}}})}}; }
  json holdings() override {
    if (fail) throw std::runtime_error("journal gone");
    return {{"held", json::array()}};
  }
  json markets() override { return {{"markets", json::array({{{"title", title}}})}}; }
  json chart() override { return {{"points", json::array()}, {"padding", std::string(padding, 'x')}}; }
  json log(std::uint64_t after) override { return {{"next", after}}; }
  std::string metrics() override { return "corvantis_trading 1\n"; }

  std::string note = "一号";
  std::string title = "<script>alert(1)</script> & <b>";
  std::size_t padding = 0;
  bool fail = false;
};

class StatusRoutesTest : public testing::Test {
 protected:
  StatusReply get(const std::string& target, const std::string& authorization = "") {
    return routes_.answer("GET", target, authorization);
  }
  FixedSource source_;
  // Declared after `source_`, which it is given: members are built in this order and destroyed in
  // the reverse one.
  StatusRoutes routes_{kToken, source_, "/* chart */"};
};

TEST_F(StatusRoutesTest, EveryRequestNeedsTheToken) {
  struct Case {
    std::string target, authorization;
    int status;
  };
  // Each case pairs a target and a header with the status they must give. The token is judged
  // before the path, so `/no/such/path` gives 401 without it and 404 with it.
  const std::vector<Case> cases = {
      {"/api/status", "", 401},
      {"/api/status?token=", "", 401},
      {"/api/status?token=" + kToken.substr(0, 31), "", 401},
      {"/api/status?token=" + kToken + "0", "", 401},
      {"/api/status?token=" + kToken, "", 200},
      // The query is percent-decoded before the token is compared: a link copied through a
      // program that escapes more than it must still opens.
      {"/api/status?token=012%33456789abcdef0123456789abcdef", "", 200},
      {"/api/status", "Bearer " + kToken, 200},
      {"/api/status", "bearer  " + kToken + " ", 200},
      {"/api/status", "Basic " + kToken, 401},
      {"/api/status", "Bearer wrong", 401},
      // The header, when given, is what counts.
      {"/api/status?token=" + kToken, "Bearer wrong", 401},
      // Without the token, an unknown path says no more than a known one.
      {"/no/such/path", "", 401},
      {"/no/such/path?token=" + kToken, "", 404},
      {"/metrics", "Bearer " + kToken, 200},
      {"/?token=" + kToken, "", 200},
      {"/chart.js?token=" + kToken, "", 200},
      {"/%zz?token=" + kToken, "", 400},
  };
  for (const Case& c : cases) {
    const StatusReply reply = get(c.target, c.authorization);
    EXPECT_EQ(reply.status, c.status) << c.target << " | " << c.authorization;
    // An empty body keeps a refusal from telling a known path from an unknown one.
    if (reply.status == 401) {
      EXPECT_EQ(reply.body, "") << c.target;
    }
  }
}

// The token is judged before the method as well: POST gives 405 with the token and 401 without it.
// HEAD counts as reading.
TEST_F(StatusRoutesTest, NothingButReading) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    EXPECT_EQ(routes_.answer(method, "/api/status?token=" + kToken, "").status, 405) << method;
    EXPECT_EQ(routes_.answer(method, "/api/status", "").status, 401) << method;
  }
  EXPECT_EQ(routes_.answer("HEAD", "/api/status?token=" + kToken, "").status, 200);
}

TEST_F(StatusRoutesTest, TextFromOutsideCannotBecomeMarkup) {
  // The note is set here, while the title already holds markup by default, so both paths carry
  // text that a browser could take for tags.
  source_.note = "</script><img src=x onerror=alert(1)>";
  for (const char* path : {"/api/markets", "/api/accounts"}) {
    const StatusReply reply = get(std::string(path) + "?token=" + kToken);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(reply.body.find_first_of("<>&"), std::string::npos) << reply.body;
  }
  // The same text, once parsed.
  EXPECT_EQ(json::parse(get("/api/markets?token=" + kToken).body)["markets"][0]["title"], source_.title);
  EXPECT_EQ(json::parse(get("/api/accounts?token=" + kToken).body)["accounts"][0]["note"], source_.note);
  // Bytes that are not UTF-8 are replaced, not an error.
  source_.title = std::string("bad \xff\xfe title");
  // The bytes ff and fe occur in no UTF-8 text, and nlohmann's `dump` throws on them by default,
  // so a 200 shows that the serializer was told to do otherwise.
  EXPECT_EQ(get("/api/markets?token=" + kToken).status, 200);
}

TEST_F(StatusRoutesTest, FailuresAndOversizedAnswersSayNothingInside) {
  // Makes `holdings` throw "journal gone"; the exception must end as a 500 whose body holds none
  // of that text.
  source_.fail = true;
  const StatusReply failed = get("/api/holdings?token=" + kToken);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("journal"), std::string::npos);
  // The padding alone is as long as the bound, so the JSON around it takes the answer past it.
  source_.padding = kMaxStatusAnswerBytes;
  EXPECT_EQ(get("/api/chart?token=" + kToken).status, 500);
}

TEST_F(StatusRoutesTest, HeadersAllowOnlyThePageItself) {
  // Copied into a map for lookup by name, where a missing header reads as an empty string and
  // fails its check. The two iterators come from two calls, so `headers()` has to return a
  // reference to one container, not a fresh copy.
  std::map<std::string, std::string> headers(routes_.headers().begin(), routes_.headers().end());
  const std::string csp = headers["Content-Security-Policy"];
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  // Searching for "http" finds "https" too.
  EXPECT_EQ(csp.find("http"), std::string::npos) << "an outside origin: " << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(headers["Cache-Control"], "no-store");
  // The hashes allow exactly the page's own script and style.
  const std::string& html = status_page().html;
  // The policy syntax puts a hash between single quotes, so they are part of what is searched for.
  EXPECT_NE(csp.find("'" + status_page().script_hash + "'"), std::string::npos);
  EXPECT_NE(csp.find("'" + status_page().style_hash + "'"), std::string::npos);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_EQ(html.find("innerHTML"), std::string::npos) << "the page writes text only as text";
}

TEST(StatusRoutesChart, NotServedWhenNotInstalled) {
  FixedSource source;
  // An empty script stands for a chart that is not installed: the token is right, yet the path
  // gives 404.
  StatusRoutes routes(kToken, source, "");
  EXPECT_EQ(routes.answer("GET", "/chart.js?token=" + kToken, "").status, 404);
}

TEST(StatusRequest, TargetsAreReadStrictly) {
  // One target covers several rules: `%2B` decodes to a plus while a bare `+` becomes a space, a
  // name without `=` gets an empty value, and what follows `#` is dropped.
  const StatusTarget t = parse_status_target("/api/log?after=12&token=a%2Bb+c&after=99&flag#frag");
  EXPECT_EQ(t.path, "/api/log");
  EXPECT_EQ(t.query.at("after"), "12");  // the first of a repeated name
  EXPECT_EQ(t.query.at("token"), "a+b c");
  EXPECT_EQ(t.query.at("flag"), "");
  EXPECT_EQ(whole_number(t, "after"), 12);
  EXPECT_EQ(whole_number(t, "token"), std::nullopt);
  // These nineteen digits would fit a signed 64-bit integer, which reaches about 9.2e18, yet they
  // are refused: the limit is tighter than that type's.
  EXPECT_EQ(whole_number(parse_status_target("/?after=1234567890123456789"), "after"), std::nullopt);
  EXPECT_EQ(parse_status_target("/a%20b").path, "/a b");
  // Covers targets without a leading slash, escapes cut short or not hexadecimal, and a raw space
  // or control character. The last one is a single byte over the bound, as the slash comes on top
  // of the letters.
  for (const std::string& bad : std::vector<std::string>{"", "api", "http://host/", "/%", "/%4", "/%g0", "/a b", std::string("/a\x01"),
                                "/" + std::string(kMaxStatusTargetBytes, 'a')})
    EXPECT_THROW(parse_status_target(bad), std::invalid_argument) << bad;
}

// The scheme matches in either case and spaces around the token are dropped. A scheme with nothing
// after it gives no token, not an empty one.
TEST(StatusRequest, BearerTokens) {
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  EXPECT_EQ(bearer_token("BEARER   abc  "), "abc");
  EXPECT_EQ(bearer_token("Bearer "), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer    "), std::nullopt);
  EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
  EXPECT_EQ(bearer_token(""), std::nullopt);
}

}  // namespace
}  // namespace corvantis
