#include "gui/notices.hpp"

namespace corvantis {
namespace {

// "[甲] ..." → "甲"; "" when the line names no account.
std::string account_of(const std::string& message) {
  if (message.empty() || message.front() != '[') return "";
  const std::size_t end = message.find(']');
  return end == std::string::npos ? "" : message.substr(1, end - 1);
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::optional<Notice> notice_for(const std::string& level, const std::string& message) {
  if (level != "WARNING" && level != "ERROR") return std::nullopt;
  const std::string account = account_of(message);
  const std::string who = account.empty() ? "" : "账户 " + account + ": ";
  std::string body = account.empty() ? message : message.substr(account.size() + 2);
  while (!body.empty() && body.front() == ' ') body.erase(0, 1);
  if (has(message, "已达上限:") || has(message, "已达目标:"))
    return Notice{"limit|" + account, account, "账户已暂停", who + body};
  if (has(message, "暂停卖出:")) return Notice{"set-aside|" + account, account, "持仓已搁置", who + body};
  // A failure told with how often it came again in the quiet time before it.
  if (has(message, "请求失败") && has(message, "此前 30 秒内另有"))
    return Notice{"failing|" + account, account, "请求反复失败", who + body};
  if (has(message, "链上核对不符:")) return Notice{"chain-mismatch|" + account, account, "链上持仓不符", who + body};
  if (has(message, "交易已自行停止")) return Notice{"stopped", "", "交易已停止", body};
  return std::nullopt;
}

bool NoticeGate::allow(const std::string& cause, double now) {
  auto [it, first] = told_.try_emplace(cause, Told{now, 1});
  if (first) return true;
  Told& told = it->second;
  if (now - told.at < (told.times >= calm_after_ ? calm_ : quiet_)) return false;
  told.at = now;
  ++told.times;
  return true;
}

}  // namespace corvantis
