#include "status/status_control.hpp"

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/config_writer.hpp"
#include "engine/bot_engine.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"
#include "status/status_request.hpp"
#include "status/status_token.hpp"

namespace corvantis {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

StatusReply refused(int status, const std::string& why) { return {status, kText, why}; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns an action's account (its EOA address) and token; raises std::invalid_argument naming
// what is missing (`what`: what the token is of).
std::pair<std::string, std::string> account_and_token(const nlohmann::ordered_json& args, const std::string& what) {
  auto account = args.find("account");
  auto token = args.find("token");
  if (account == args.end() || !account->is_string()) throw std::invalid_argument("需要 account（账户的 EOA 地址）");
  if (token == args.end() || !token->is_string() || token->get<std::string>().empty() || token->get<std::string>().size() > 100)
    throw std::invalid_argument("需要 token（" + what + "的 token ID）");
  return {account->get<std::string>(), token->get<std::string>()};
}

}  // namespace

StatusReply answer_control(const PageRequest& request, const std::string& token, const std::string& control_token,
                           StatusControl* control) {
  StatusTarget target;
  try {
    target = parse_status_target(request.target);
  } catch (const std::invalid_argument&) {
    return refused(400, "");
  }
  // A token in the address ends up in logs and history: for actions, it is never taken there.
  if (target.query.count("token") || target.query.count("control_token")) return refused(400, "令牌只能放在请求头中");
  const std::optional<std::string> given = bearer_token(request.authorization);
  if (!given || !same_token(*given, token)) return refused(401, "");
  const std::string prefix = "/api/control/";
  if (!target.path.starts_with(prefix)) return refused(404, "");
  if (control_token.empty() || control == nullptr) return refused(403, "未开启状态页控制（config.json 中没有 control_token）");
  if (!same_token(request.control, control_token)) return refused(403, "控制令牌不正确");
  // The page's own origin only: a browser names the site a request comes from.
  if (!request.origin.empty() && request.origin != "http://" + std::string(request.host)) return refused(403, "跨站请求被拒绝");
  if (!request.fetch_site.empty() && request.fetch_site != "same-origin" && request.fetch_site != "none")
    return refused(403, "跨站请求被拒绝");
  const std::string type = lowered(request.content_type.substr(0, request.content_type.find(';')));
  if (type != "application/json") return refused(415, "请求正文应为 application/json");
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  if (!request.body.empty()) {
    try {
      args = parse_json_bounded(request.body, 4);
    } catch (const std::exception&) {
      return refused(400, "请求正文不是 JSON");
    }
    if (!args.is_object()) return refused(400, "请求正文应为 JSON 对象");
  }
  try {
    const std::string message = control->act(target.path.substr(prefix.size()), args, request.peer);
    return {200, "application/json; charset=utf-8", escaped_json({{"ok", true}, {"message", message}})};
  } catch (const std::invalid_argument& e) {
    return refused(400, e.what());
  } catch (const std::exception& e) {
    return refused(500, e.what());
  }
}

std::string EngineControl::act(const std::string& action, const nlohmann::ordered_json& args, const std::string& source) {
  const std::string from = "🌐 状态页操作（来自 " + visible_text(source) + "）: ";
  if (action == "stop") {
    engine_.log("WARNING", from + "停止交易");
    stopped_ = true;
    engine_.stop_trading();
    return "已停止交易（持仓继续卖出）";
  }
  if (action == "start") {
    if (engine_.trading_running()) return "交易已在运行";
    if (engine_.live_workers() > 0) throw std::invalid_argument("上次停止仍在卖出持仓，结束后才能再次开始");
    engine_.log("WARNING", from + "开始交易");
    engine_.start_trading();
    if (!engine_.trading_running()) throw std::runtime_error("交易未能开始（详见日志）");
    stopped_ = false;
    return "已开始交易";
  }
  if (action == "pause" || action == "resume") {
    auto account = args.find("account");
    if (account == args.end() || !account->is_string()) throw std::invalid_argument("需要 account（账户的 EOA 地址）");
    const std::string key = account_key(account->get<std::string>());
    const bool enable = action == "resume";
    const std::filesystem::path path = engine_._get_config_path();
    nlohmann::ordered_json doc = read_document_for_save(path);
    std::string note;
    bool found = false;
    for (auto& entry : doc["accounts"]) {
      if (!entry.is_object() || !entry.contains("eoa_address") || !entry["eoa_address"].is_string()) continue;
      if (account_key(entry["eoa_address"].get<std::string>()) != key) continue;
      entry["enabled"] = enable;
      note = entry.value("note", "Unknown");
      found = true;
      break;
    }
    if (!found) throw std::invalid_argument("配置文件中没有这个账户");
    engine_.log("WARNING", from + (enable ? "恢复账户 [" : "暂停账户 [") + note_as_kept(note) + "]");
    write_config_file(path, doc);
    engine_.load_accounts_from_config();  // the account tab's reload after a toggle
    return std::string(enable ? "已恢复账户 [" : "已暂停账户 [") + note_as_kept(note) + "]";
  }
  if (action == "sell") {
    const auto [eoa, token_id] = account_and_token(args, "持仓");
    const std::string done = engine_.sell_holding_now(eoa, token_id);
    engine_.log("WARNING", from + "卖出持仓 " + visible_text(done));
    return "已开始卖出: " + visible_text(done);
  }
  if (action == "adopt") {
    const auto [eoa, token_id] = account_and_token(args, "非本程序成交");
    engine_.log("WARNING", from + "接管非本程序的成交 token " + visible_text(token_id));
    const std::string done = engine_.adopt_holding(eoa, token_id);
    return "已接管并开始卖出: " + visible_text(done);
  }
  throw std::invalid_argument("未知操作: " + visible_text(action));
}

}  // namespace corvantis
