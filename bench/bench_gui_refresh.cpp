// One refresh pass of the run monitor with 30 market rows and 200 accounts (target: under 5 ms).
// The "shown" pair draws the window (offscreen) after each pass: the monitor as it updates its
// rows in place, against the same rows cleared and made anew each pass (as it used to).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "gui/monitor_format.hpp"
#include "gui/standalone_gui.hpp"

namespace {

using json = nlohmann::ordered_json;

// The tables' rows made anew, as the monitor did before it updated them in place.
void refill(corvantis::StandaloneVolumeTradingGUI& window) {
  using namespace corvantis;
  std::shared_ptr<const MarketList> cache = window.bot->market_cache();
  window.markets_tree->clear();
  QList<QTreeWidgetItem*> rows;
  for (std::size_t i = 0; i < cache->size() && i < 30; ++i) {
    QStringList cells;
    for (const std::string& cell : market_row((*cache)[i])) cells << QString::fromStdString(cell);
    rows << new QTreeWidgetItem(cells);
  }
  window.markets_tree->addTopLevelItems(rows);
  window.acc_stats_tree->clear();
  rows.clear();
  const double now = 1e9;
  std::shared_ptr<const StatusMap> status = window.bot->account_status_map();
  for (const AccountView& view : window.bot->account_views()) {
    QStringList cells;
    for (const std::string& cell : stats_row(view, account_flag(*status, view.eoa_address), now, LimitState::None, 0))
      cells << QString::fromStdString(cell);
    cells << "-";
    rows << new QTreeWidgetItem(cells);
  }
  window.acc_stats_tree->addTopLevelItems(rows);
}

void BM_refresh_pass(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "corvantis-bench-gui";
  std::filesystem::create_directories(dir);
  json doc = {{"accounts", json::array()}};
  for (int i = 0; i < 200; ++i) {
    char eoa[43];
    std::snprintf(eoa, sizeof eoa, "0x%040x", i + 1);
    doc["accounts"].push_back({{"note", "账户" + std::to_string(i)}, {"eoa_address", eoa}, {"enabled", i % 7 != 0},
                               {"api_key", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}});
  }
  std::ofstream(dir / "config.json") << doc.dump();
  corvantis::WindowOptions options;
  options.engine_deps.config_path = [dir] { return dir / "config.json"; };
  options.startup_delay_ms = 3600 * 1000;
  corvantis::StandaloneVolumeTradingGUI window(options);
  window.bot->load_accounts_from_config();
  corvantis::MarketList entries(45);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].title = "一个相当长的预测市场问题标题 #" + std::to_string(i);
    entries[i].direction = "Yes";
    entries[i].bid_p = 48.0, entries[i].ask_p = 48.1, entries[i].spread = 0.1, entries[i].valid = true;
  }
  window.bot->scanner().publish(entries);
  const bool shown = state.range(0) != 0, old_way = state.range(1) != 0;
  if (shown) {
    window.resize(1366, 740);
    window.show();
    QApplication::processEvents();
  }
  int pass = 0;
  for (auto _ : state) {
    // Figures that change a little at each pass, as they do while trading.
    entries[static_cast<std::size_t>(pass % 30)].bid_p = 47.0 + pass % 3;
    window.bot->scanner().publish(entries);
    ++pass;
    if (old_way) refill(window);
    else window.refresh_tables();
    if (shown) {
      window.markets_tree->viewport()->repaint();
      window.acc_stats_tree->viewport()->repaint();
      QApplication::processEvents();
    }
  }
  state.counters["accounts"] = static_cast<double>(window.acc_stats_tree->topLevelItemCount());
  state.counters["market_rows"] = static_cast<double>(window.markets_tree->topLevelItemCount());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_refresh_pass)->Args({0, 0})->Args({1, 0})->Args({1, 1})->ArgNames({"shown", "old_way"})->Unit(benchmark::kMillisecond);

}  // namespace
