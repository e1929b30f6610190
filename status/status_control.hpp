#pragma once
// Control from the status page: stop and start trading, pause and resume an account, sell one
// holding now, adopt shares traded elsewhere and sell them. Only with a second token
// (control_token), sent in a header, by POST, from the page's own origin; every action is
// logged with where it came from.
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "status/status_routes.hpp"

namespace corvantis {

class BotEngine;

// The header that carries the control token.
inline constexpr const char* kControlHeader = "X-Corvantis-Control";

// One request as the server read it, with what the control checks need.
struct PageRequest {
  std::string_view method, target, authorization;
  std::string_view control;       // the X-Corvantis-Control header
  std::string_view origin;        // Origin ("" when absent)
  std::string_view fetch_site;    // Sec-Fetch-Site ("" when absent)
  std::string_view host;          // Host
  std::string_view content_type;  // Content-Type
  std::string_view body;
  std::string peer;               // the client's address
};

// What the page may do. Called from the status server's thread.
class StatusControl {
 public:
  virtual ~StatusControl() = default;
  // Runs `action` ("stop", "start", "pause", "resume", "sell", "adopt"; the last four with
  // `args`["account"], an EOA address, and "sell" and "adopt" with `args`["token"], a token ID)
  // for `source`; returns the line that says what was done. Raises std::invalid_argument for an
  // unknown action or account, or one the engine refuses.
  virtual std::string act(const std::string& action, const nlohmann::ordered_json& args, const std::string& source) = 0;
};

// Returns the answer to POST /api/control/<action>: 401 without the page's token in the
// Authorization header; 400 when a token is in the target's query; 403 when no control token is
// set, the X-Corvantis-Control header does not show it, or Origin or Sec-Fetch-Site name another
// site; 415 for a body that is not application/json; 400 for a body that is not a JSON object or an
// action the control refuses; 404 for another path; else 200 with {"ok": true, "message": …}.
// Raises nothing but std::bad_alloc.
StatusReply answer_control(const PageRequest& request, const std::string& token, const std::string& control_token,
                           StatusControl* control);

// The engine's control: trading through the engine, an account's flag through config.json and the
// account tab's reload.
class EngineControl : public StatusControl {
 public:
  explicit EngineControl(BotEngine& engine) : engine_(engine) {}
  std::string act(const std::string& action, const nlohmann::ordered_json& args, const std::string& source) override;
  // Returns true while trading is off because the page stopped it. Raises nothing.
  bool stopped_from_page() const { return stopped_; }

 private:
  BotEngine& engine_;
  std::atomic<bool> stopped_{false};
};

}  // namespace corvantis
