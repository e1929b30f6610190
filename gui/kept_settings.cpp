// The window's parameter fields and the settings kept in config.json: filled from them at
// start-up, kept when applied, and the limits passed to the engine as typed.
#include <algorithm>

#include "config/trading_settings.hpp"
#include "gui/standalone_gui.hpp"

namespace corvantis {

// The one list of key and field pairs that loading, checking and saving all walk, so a field added
// here joins all three. Its order is also the order in which parameters_valid reports problems.
std::vector<std::pair<const char*, ParamSpinBox*>> StandaloneVolumeTradingGUI::setting_fields() const {
  return {{"spread_threshold", spread_threshold_var}, {"buy_amount_usdt", buy_amount_var},
          {"sell_interval", sell_interval_var},       {"monitor_interval", monitor_interval_var},
          {"max_loss_account", max_loss_account_var}, {"max_loss_total", max_loss_total_var},
          {"volume_target", volume_target_var},       {"sell_floor_pct", sell_floor_var}};
}

void StandaloneVolumeTradingGUI::load_kept_settings() {
  const TradingSettingValues kept = read_trading_settings(bot->_get_config_path());
  // A key absent from the file leaves its field at the value it already shows.
  for (const auto& [key, field] : setting_fields())
    if (auto value = kept.find(key); value != kept.end()) field->set_value(value->second);
  // Runs after the loop because it reads the limits back from the fields; false, since values just
  // read need no writing back.
  apply_limits(false);
}

bool StandaloneVolumeTradingGUI::parameters_valid() {
  QStringList problems;
  ParamSpinBox* first = nullptr;
  // Goes on past the first bad field so that one dialog names them all, while the focus goes to
  // the first.
  for (const auto& [key, field] : setting_fields()) {
    if (field->number()) continue;
    problems << field->name + ": 应为 " + field->range_text() + "（现为 \"" + field->text().trimmed() + "\"）";
    if (!first) first = field;
  }
  if (!first) return true;
  first->setFocus();
  first->selectAll();
  options_.dialogs->warning(this, "参数有误", "以下参数无效，交易未启动：\n" + problems.join("\n"));
  return false;
}

void StandaloneVolumeTradingGUI::keep_settings() {
  TradingSettingValues values;
  // A field without a valid number is left out of the map, so no made-up value is passed on for
  // it.
  for (const auto& [key, field] : setting_fields())
    if (std::optional<double> number = field->number()) values[key] = *number;
  try {
    write_trading_settings(bot->_get_config_path(), values);
  } catch (const std::exception& e) {
    _add_log("ERROR", std::string("参数保存失败: ") + e.what());
  }
}

void StandaloneVolumeTradingGUI::apply_limits(bool keep) {
  std::optional<double> account = max_loss_account_var->number(), total = max_loss_total_var->number(),
                        target = volume_target_var->number();
  // All three or none: one unreadable field leaves the engine's current limits in force.
  if (!account || !total || !target) return;
  const TradingLimits next{std::max(0.0, *account), std::max(0.0, *total), std::max(0.0, *target)};
  // Read before set(), or the comparison below would find no change and nothing would be saved.
  const TradingLimits now = bot->daily_limits().get();
  bot->daily_limits().set(next);
  if (keep && (next.max_loss_account != now.max_loss_account || next.max_loss_total != now.max_loss_total ||
      next.volume_target != now.volume_target))
    keep_settings();
}

}  // namespace corvantis
