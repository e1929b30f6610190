#pragma once
// Alerts sent off the machine: a Telegram bot and webhooks (a JSON body of our own, or the body a
// 飞书, 钉钉 or 企业微信 group bot expects). Sent on the machine's own route, never an account's
// proxy; certificates verified as every request is.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange/http_client.hpp"

namespace corvantis {

struct AlertSettings {
  struct Telegram {
    std::string bot_token, chat_id;
    std::string api_base = "https://api.telegram.org";
  };
  struct Webhook {
    std::string url;
    std::string preset = "json";  // "json", "feishu", "dingtalk" or "wecom"
  };
  std::optional<Telegram> telegram;
  std::vector<Webhook> webhooks;
  double quiet_seconds = 300;  // at most one alert per cause and account this often
  bool daily_summary = true;
  bool empty() const { return !telegram && webhooks.empty(); }
};

// One alert: what happened (`cause`), to which account (its note, "" for none), and its text.
struct Alert {
  std::string cause, account, title, text;
};

// Returns the settings of config.json's "alerts" object. Raises std::invalid_argument with a
// Chinese description of the first fault (a missing token or chat id, a URL that is not https,
// an unknown preset, a quiet time below one minute).
AlertSettings parse_alert_settings(const nlohmann::ordered_json& alerts);

// Returns the requests that deliver `alert` to every destination, in the order of the settings
// (Telegram first). Raises nothing.
std::vector<HttpRequest> alert_requests(const AlertSettings& settings, const Alert& alert);

// Returns `text` with the settings' secrets (the bot token, each webhook URL's path and query)
// replaced by "***". Raises nothing.
std::string mask_alert_secrets(const AlertSettings& settings, std::string text);

// Returns a destination's name for the log without its secret ("Telegram", "webhook 主机名").
std::string alert_destination(const HttpRequest& request, const AlertSettings& settings);

// Sends one request; returns "" when it was delivered (a 2xx answer), else why not, its secrets
// masked. Raises nothing but std::bad_alloc.
std::string post_alert(const HttpRequest& request, const AlertSettings& settings);

}  // namespace corvantis
