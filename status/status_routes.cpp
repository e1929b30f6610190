#include "status/status_routes.hpp"

#include "status/status_control.hpp"
#include "status/status_page.hpp"
#include "status/status_request.hpp"
#include "status/status_token.hpp"

namespace corvantis {

std::string escaped_json(const nlohmann::ordered_json& document) {
  // Writes compact text and leaves non-ASCII characters as they are; the replace handler matters
  // because the default one raises on invalid UTF-8.
  const std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  // One byte grows to six when escaped, so the spare sixteenth spares most documents a
  // reallocation.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // These bytes occur in JSON text only inside strings, where an escape means the same.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

StatusRoutes::StatusRoutes(std::string token, StatusSource& source, std::string chart_js)
    : token_(std::move(token)), source_(source), chart_js_(std::move(chart_js)) {
  // The policy names the page's script and style by hash, so it has to be built from the same page
  // that route() serves.
  const StatusPage& page = status_page();
  headers_ = {
      {"Content-Security-Policy", "default-src 'none'; script-src 'self' '" + page.script_hash + "'; style-src '" +
                                      page.style_hash + "'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                                      "form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
}

StatusReply StatusRoutes::answer(std::string_view method, std::string_view target, std::string_view authorization) const {
  StatusTarget parsed;
  try {
    parsed = parse_status_target(target);
  } catch (const std::invalid_argument&) {
    return {400, "text/plain; charset=utf-8", ""};
  }
  // The token first: without it, nothing about the server is told (not even which paths exist).
  std::optional<std::string> given = bearer_token(authorization);
  // The header wins: a wrong bearer token is not rescued by a right one in the query.
  if (!given) {
    auto query = parsed.query.find("token");
    if (query != parsed.query.end()) given = query->second;
  }
  // An empty token_ matches nothing, so every request then gets 401.
  if (!given || !same_token(*given, token_)) return {401, "text/plain; charset=utf-8", ""};
  if (method != "GET" && method != "HEAD") return {405, "text/plain; charset=utf-8", ""};
  StatusReply reply;
  try {
    // A missing or unreadable "after" counts as 0, which asks for the log from its start.
    reply = route(parsed.path, static_cast<std::uint64_t>(whole_number(parsed, "after").value_or(0)));
  } catch (const std::exception&) {
    return {500, "text/plain; charset=utf-8", "内部错误"};
  }
  // Exactly 4194304 bytes still pass; one more is refused.
  if (reply.body.size() > kMaxStatusAnswerBytes) return {500, "text/plain; charset=utf-8", "回答过大"};
  return reply;
}

StatusReply StatusRoutes::answer(const PageRequest& request) const {
  if (request.method == "POST" && control_ != nullptr) return answer_control(request, token_, control_token_, control_);
  return answer(request.method, request.target, request.authorization);
}

StatusReply StatusRoutes::route(const std::string& path, std::uint64_t after) const {
  constexpr const char* kJson = "application/json; charset=utf-8";
  if (path == "/" || path == "/index.html") return {200, "text/html; charset=utf-8", status_page().html};
  if (path == "/chart.js" && !chart_js_.empty()) return {200, "text/javascript; charset=utf-8", chart_js_};
  if (path == "/api/status") return {200, kJson, escaped_json(source_.status())};
  if (path == "/api/accounts") return {200, kJson, escaped_json(source_.accounts())};
  if (path == "/api/holdings") return {200, kJson, escaped_json(source_.holdings())};
  if (path == "/api/markets") return {200, kJson, escaped_json(source_.markets())};
  if (path == "/api/chart") return {200, kJson, escaped_json(source_.chart())};
  if (path == "/api/log") return {200, kJson, escaped_json(source_.log(after))};
  if (path == "/metrics") return {200, "text/plain; version=0.0.4; charset=utf-8", source_.metrics()};
  if (path.starts_with("/api/control/")) return {405, "text/plain; charset=utf-8", "只接受 POST"};  // a link never acts
  return {404, "text/plain; charset=utf-8", ""};
}

}  // namespace corvantis
