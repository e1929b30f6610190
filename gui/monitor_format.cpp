#include "gui/monitor_format.hpp"

#include "engine/loss_rate.hpp"

#include "exchange/text_util.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvantis {
std::string duration_text(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so a negative time is moved to the day before: -1 gives days
  // -1 and rest 86399, shown as "-1 day, 23:59:59".
  if (rest < 0) rest += 86400, days -= 1;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", rest / 3600, rest % 3600 / 60, rest % 60);
  if (days == 0) return clock;
  return std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ") + clock;
}

std::vector<std::string> market_row(const MarketEntry& e) {
  return {e.title.value_or(""), e.direction, fixed(e.bid_p, 1), fixed(e.ask_p, 1), fixed(e.spread, 1), fixed(e.loss_usdt, 4),
          e.valid ? "✅" : "❌"};
}

bool is_enabled(const StatusMap& status, const std::string& eoa_address) {
  return account_flag(status, eoa_address) == AccountFlag::Enabled;
}

std::vector<std::string> stats_row(const AccountView& view, AccountFlag flag, double now_seconds) {
  // A removed account returns here with its own row, as neither a running time nor a pause applies
  // to it; its totals stay visible.
  if (flag != AccountFlag::Removed) return stats_row(view, flag == AccountFlag::Enabled, now_seconds);
  return {view.note + " (已删除)", fixed(view.stats.volume, 2), std::to_string(view.stats.trades),
          fixed(view.stats.total_loss, 3), "已删除"};
}

std::vector<std::string> stats_row(const AccountView& view, AccountFlag flag, double now_seconds, LimitState limit,
                                   const BigInt& held) {
  std::vector<std::string> cells = stats_row(view, flag, now_seconds);
  // Cell 4 is the last of the five that the inner overload returns in every case. Only an enabled
  // account is overwritten, so a paused or removed one keeps its own word.
  if (flag == AccountFlag::Enabled && limit == LimitState::LossCapReached) cells[4] = "已达上限";
  if (flag == AccountFlag::Enabled && limit == LimitState::TargetReached) cells[4] = "已达目标";
  cells.push_back(held > 0 ? fixed(base_units_to_double(held), 4) : "");
  return cells;
}

std::vector<std::string> stats_row(const AccountView& view, bool enabled, double now_seconds) {
  std::string duration;
  // Paused is tested first, so it hides the running time even when a start is known. An end time,
  // once set, freezes the duration; until then it grows with now_seconds.
  if (!enabled) duration = "暂停中";
  else if (!view.stats.start_time) duration = "00:00:00";
  else duration = duration_text(static_cast<long long>(std::floor(view.stats.end_time.value_or(now_seconds) - *view.stats.start_time)));
  return {view.note + " " + (enabled ? "" : "(停)"), fixed(view.stats.volume, 2), std::to_string(view.stats.trades),
          fixed(view.stats.total_loss, 3), duration};
}

std::string log_line(const std::string& level, const std::string& message, std::time_t now, bool dated) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, dated ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
  // Every log line on the screen and in the window passes here: no control, direction mark or
  // line separator of an outside text reaches a terminal or the log view.
  return "[" + std::string(stamp) + "] [" + visible_text(level) + "] " + visible_text(message);
}

std::string balance_cell(const std::optional<ChainView>& view) {
  if (!view || !view->usdt) return "-";
  std::string text = fixed(*view->usdt, 2);
  // Below 0.005 the value would round to "(+0.00)", so the brackets are left out.
  if (view->share_value && *view->share_value >= 0.005) text += " (+" + fixed(*view->share_value, 2) + ")";
  return text;
}

std::string loss_per_10k_cell(const std::optional<Figures>& figures) {
  if (!figures) return "-";
  const std::optional<double> rate = LossRate{figures->volume, figures->measured_loss}.per_10k();
  return rate ? fixed(*rate, 1) : std::string("-");
}

std::string loss_per_10k_cells(const std::optional<Figures>& today, const std::optional<Figures>& all_time) {
  const std::string a = loss_per_10k_cell(today), b = loss_per_10k_cell(all_time);
  return a == "-" && b == "-" ? a : a + "/" + b;
}

}  // namespace corvantis
