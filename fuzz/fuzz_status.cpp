// Status page requests as a browser, a scraper or anyone on the machine may send them: the
// target and the Authorization header. Only the right token opens anything.
#include "status/status_request.hpp"
#include "status/status_routes.hpp"

namespace {

using json = nlohmann::ordered_json;
const std::string kToken = "0123456789abcdef0123456789abcdef";

class EmptySource : public corvantis::StatusSource {
 public:
  json status() override { return json::object(); }
  json accounts() override { return json::object(); }
  json holdings() override { return json::object(); }
  json markets() override { return json::object(); }
  json chart() override { return json::object(); }
  json log(std::uint64_t after) override { return {{"next", after}}; }
  std::string metrics() override { return ""; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  // "METHOD\nTARGET\nAUTHORIZATION"
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  const std::size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
  const std::string method = input.substr(0, first);
  const std::string target = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
  const std::string authorization = second == std::string::npos ? "" : input.substr(second + 1);
  static EmptySource source;
  static const StatusRoutes routes(kToken, source, "chart");
  const StatusReply reply = routes.answer(method, target, authorization);
  // The token counts as given in the Authorization header or, percent-decoded, in the query.
  bool token_given = bearer_token(authorization) == kToken;
  try {
    const StatusTarget parsed = parse_status_target(target);
    (void)whole_number(parsed, "after");
    const auto query = parsed.query.find("token");
    token_given = token_given || (query != parsed.query.end() && query->second == kToken);
  } catch (const std::invalid_argument&) {
  }
  if (reply.status == 200 && !token_given) __builtin_trap();  // opened without the token
  return 0;
}
