#pragma once
// The status page's routes: every request needs the token; nothing changes anything.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantis {

// The largest answer sent; a larger one is refused with 500.
inline constexpr std::size_t kMaxStatusAnswerBytes = 4u << 20;

struct StatusReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

struct PageRequest;
class StatusControl;

// What the page shows, as JSON documents (see the README for their fields). Called from the
// status server's thread, never from a trading thread.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual nlohmann::ordered_json status() = 0;
  virtual nlohmann::ordered_json accounts() = 0;
  virtual nlohmann::ordered_json holdings() = 0;
  virtual nlohmann::ordered_json markets() = 0;
  virtual nlohmann::ordered_json chart() = 0;
  // The log lines numbered above `after` (at most the newest 200).
  virtual nlohmann::ordered_json log(std::uint64_t after) = 0;
  // The Prometheus text exposition.
  virtual std::string metrics() = 0;
};

// Returns `document` as JSON text with '<', '>' and '&' escaped (\u003c …), so that no text from
// outside can close a script or start markup wherever the answer lands; invalid UTF-8 is replaced.
std::string escaped_json(const nlohmann::ordered_json& document);

class StatusRoutes {
 public:
  // `token`: what every request must show (query "token" or "Authorization: Bearer");
  // `chart_js`: the text served as /chart.js ("": not served).
  StatusRoutes(std::string token, StatusSource& source, std::string chart_js);

  // Returns the answer to one request (for HEAD too: the server sends only its headers): 401 with an empty body without the right token; 405 for a
  // method other than GET or HEAD; 400 for a target that cannot be read; 404 for an unknown path;
  // 500 when the source raises or the answer would be larger than kMaxStatusAnswerBytes.
  // Raises nothing but std::bad_alloc.
  StatusReply answer(std::string_view method, std::string_view target, std::string_view authorization) const;
  // As above, and POST to /api/control/… for the control (answer_control): 405 for a POST while
  // no control is set.
  StatusReply answer(const PageRequest& request) const;
  // Lets requests that show `control_token` act through `control` (which must outlive the
  // routes); call before serving.
  void set_control(std::string control_token, StatusControl* control) {
    control_token_ = std::move(control_token);
    control_ = control;
  }

  // Returns the headers every answer carries: a Content-Security-Policy that allows only this
  // origin and the page's own style and script, nosniff, no-store, no referrer, no framing.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  StatusReply route(const std::string& path, std::uint64_t after) const;

  std::string token_;
  std::string control_token_;
  StatusControl* control_ = nullptr;
  StatusSource& source_;
  std::string chart_js_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace corvantis
