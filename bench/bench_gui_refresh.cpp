// One refresh pass of the run monitor with 30 market rows and 200 accounts (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "gui/standalone_gui.hpp"

namespace {

using json = nlohmann::ordered_json;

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
  for (auto _ : state) window.refresh_tables();
  state.counters["accounts"] = static_cast<double>(window.acc_stats_tree->topLevelItemCount());
  state.counters["market_rows"] = static_cast<double>(window.markets_tree->topLevelItemCount());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_refresh_pass)->Unit(benchmark::kMillisecond);

}  // namespace
