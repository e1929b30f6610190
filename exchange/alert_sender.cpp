#include "exchange/alert_sender.hpp"

#include <stdexcept>

namespace corvantis {
namespace {

using Json = nlohmann::ordered_json;

std::string text_field(const Json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) return "";
  const Json& v = object[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  throw std::invalid_argument(where + " 的 " + key + " 应为文字");
}

bool is_https(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

// "https://host:port/path?q" → "https://host:port".
std::string origin_of(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  const std::size_t end = url.find_first_of("/?#", start + 3);
  return end == std::string::npos ? url : url.substr(0, end);
}

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

AlertSettings parse_alert_settings(const Json& alerts) {
  if (!alerts.is_object()) throw std::invalid_argument("alerts 应为一个对象");
  AlertSettings out;
  if (alerts.contains("telegram") && !alerts["telegram"].is_null()) {
    const Json& t = alerts["telegram"];
    if (!t.is_object()) throw std::invalid_argument("alerts.telegram 应为一个对象（bot_token 和 chat_id）");
    AlertSettings::Telegram tg;
    tg.bot_token = text_field(t, "bot_token", "alerts.telegram");
    tg.chat_id = text_field(t, "chat_id", "alerts.telegram");
    if (tg.bot_token.empty()) throw std::invalid_argument("alerts.telegram 缺少 bot_token（机器人的令牌）");
    if (tg.bot_token.find_first_of("/?#% \t\r\n") != std::string::npos)
      throw std::invalid_argument("alerts.telegram 的 bot_token 含有不允许的字符");
    if (tg.chat_id.empty()) throw std::invalid_argument("alerts.telegram 缺少 chat_id（接收告警的聊天）");
    if (const std::string base = text_field(t, "api_base", "alerts.telegram"); !base.empty()) {
      if (!is_https(base)) throw std::invalid_argument("alerts.telegram 的 api_base 必须以 https:// 开头");
      tg.api_base = strip_slashes(base);
    }
    out.telegram = tg;
  }
  if (alerts.contains("webhooks") && !alerts["webhooks"].is_null()) {
    const Json& list = alerts["webhooks"];
    if (!list.is_array()) throw std::invalid_argument("alerts.webhooks 应为一个列表");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = "alerts.webhooks 第 " + std::to_string(i + 1) + " 项";
      AlertSettings::Webhook hook;
      if (list[i].is_string()) {
        hook.url = list[i].get<std::string>();
      } else if (list[i].is_object()) {
        hook.url = text_field(list[i], "url", where);
        if (const std::string p = text_field(list[i], "preset", where); !p.empty()) hook.preset = p;
      } else {
        throw std::invalid_argument(where + " 应为网址或对象（url、preset）");
      }
      if (!is_https(hook.url)) throw std::invalid_argument(where + " 的网址必须以 https:// 开头");
      if (hook.url.find_first_of(" \t\r\n") != std::string::npos) throw std::invalid_argument(where + " 的网址含有空白");
      if (hook.preset != "json" && hook.preset != "feishu" && hook.preset != "dingtalk" && hook.preset != "wecom")
        throw std::invalid_argument(where + " 的 preset 应为 json、feishu（飞书）、dingtalk（钉钉）或 wecom（企业微信）之一");
      out.webhooks.push_back(hook);
    }
  }
  if (alerts.contains("quiet_minutes")) {
    const Json& q = alerts["quiet_minutes"];
    if (!q.is_number() || q.get<double>() < 1 || q.get<double>() > 1440)
      throw std::invalid_argument("alerts.quiet_minutes 应为 1 到 1440 之间的分钟数");
    out.quiet_seconds = q.get<double>() * 60;
  }
  if (alerts.contains("daily_summary")) {
    if (!alerts["daily_summary"].is_boolean()) throw std::invalid_argument("alerts.daily_summary 应为 true 或 false");
    out.daily_summary = alerts["daily_summary"].get<bool>();
  }
  return out;
}

std::vector<HttpRequest> alert_requests(const AlertSettings& settings, const Alert& alert) {
  const std::string message = alert.title + "\n" + alert.text;
  std::vector<HttpRequest> out;
  auto request = [&](std::string url, const Json& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    // A log line may carry bytes that are not UTF-8 (an error page of a proxy): replaced, never a throw.
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.connect_timeout_s = 10;
    r.read_timeout_s = 10;
    r.total_timeout_s = 20;
    r.max_body_bytes = 64 << 10;
    r.proxy = {};  // the machine's own route: never an account's proxy
    out.push_back(std::move(r));
  };
  if (settings.telegram)
    request(settings.telegram->api_base + "/bot" + settings.telegram->bot_token + "/sendMessage",
            Json{{"chat_id", settings.telegram->chat_id}, {"text", message}, {"disable_web_page_preview", true}});
  for (const auto& hook : settings.webhooks) {
    if (hook.preset == "feishu")
      request(hook.url, Json{{"msg_type", "text"}, {"content", {{"text", message}}}});
    else if (hook.preset == "dingtalk" || hook.preset == "wecom")
      request(hook.url, Json{{"msgtype", "text"}, {"text", {{"content", message}}}});
    else
      request(hook.url, Json{{"source", "corvantis"},
                             {"cause", alert.cause},
                             {"account", alert.account},
                             {"title", alert.title},
                             {"text", alert.text}});
  }
  return out;
}

std::string mask_alert_secrets(const AlertSettings& settings, std::string text) {
  auto mask = [&text](const std::string& secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  };
  if (settings.telegram) mask(settings.telegram->bot_token);
  for (const auto& hook : settings.webhooks) {
    const std::string origin = origin_of(hook.url);
    if (hook.url.size() > origin.size()) mask(hook.url.substr(origin.size()));
  }
  return mask_url_credentials(text);
}

std::string alert_destination(const HttpRequest& request, const AlertSettings& settings) {
  if (settings.telegram && request.url.rfind(settings.telegram->api_base + "/bot", 0) == 0) return "Telegram";
  return "webhook " + mask_url_credentials(origin_of(request.url));
}

std::string post_alert(const HttpRequest& request, const AlertSettings& settings) {
  try {
    const HttpResponse answer = send_once(request);
    if (answer.status >= 200 && answer.status < 300) return "";
    return "HTTP " + std::to_string(answer.status);
  } catch (const std::exception& e) {
    return mask_alert_secrets(settings, e.what());
  }
}

}  // namespace corvantis
