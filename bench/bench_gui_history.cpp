// The history tab against a journal of 200 accounts over 7 days (about one million orders).
//   BM_history_read: what one refresh reads from the journal off the GUI thread (figures per
//     account today and all time, holdings, the newest 200 rounds, the 7-day chart series).
//   BM_history_show: filling both tables and drawing the 7-day chart from that snapshot.
// Target: each under 100 ms.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <filesystem>
#include <fstream>
#include <random>

#include "gui/history_tab.hpp"

namespace {

using json = nlohmann::ordered_json;
constexpr int kAccounts = 200, kDays = 7, kRoundsPerAccountPerDay = 360;  // 2 orders a round

struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<corvantis::BotEngine> engine;
  double week_start = 0;
  long long orders = 0;

  Fixture() {
    std::string made = (std::filesystem::temp_directory_path() / "corvantis-bench-history-XXXXXX").string();
    dir = ::mkdtemp(made.data());
    json doc = {{"accounts", json::array()}};
    for (int i = 0; i < kAccounts; ++i) {
      char eoa[43];
      std::snprintf(eoa, sizeof eoa, "0x%040x", i + 1);
      doc["accounts"].push_back({{"note", "账户" + std::to_string(i)}, {"eoa_address", eoa}, {"api_key", "k"},
                                 {"secret", "c2VjcmV0"}, {"passphrase", "p"}});
    }
    std::ofstream(dir / "config.json") << doc.dump();
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    week_start = QDate::currentDate().addDays(-(kDays - 1)).startOfDay().toMSecsSinceEpoch() / 1000.0;
    { corvantis::OrderJournal create(dir / "journal.sqlite"); }
    // Written in one transaction through SQL (a million synchronous writes would take hours);
    // the span table is then rebuilt from the rounds as for a journal of an older version.
    SQLite::Database db((dir / "journal.sqlite").string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction t(db);
    SQLite::Statement round(db, "INSERT INTO rounds(id, account, token_id, title, direction, buy_amount_usdt, predicted_loss, "
                                "started_at, buy_filled_at, closed_at, state) VALUES(?, ?, ?, ?, 'Yes', 10, 0.01, ?, ?, ?, 'closed')");
    SQLite::Statement order(db, "INSERT INTO orders(round_id, account, side, token_id, title, direction, maker_amount, price, "
                                "salt, created_at, state, order_id, executed, final) VALUES(?, ?, ?, ?, ?, 'Yes', "
                                "'10000000000000000000', 0.5, '1', ?, 'placed', '0xid', '20000000000000000000', 1)");
    std::mt19937 random(7);
    std::int64_t id = 0;
    const long long span = static_cast<long long>(now - week_start);
    for (int a = 0; a < kAccounts; ++a) {
      char account[43];
      std::snprintf(account, sizeof account, "0x%040x", a + 1);
      for (int r = 0; r < kDays * kRoundsPerAccountPerDay; ++r) {
        const double at = week_start + static_cast<double>(random() % span);
        const std::string token = std::to_string(random() % 400);
        const std::string title = "预测市场问题 #" + token;
        round.bind(1, ++id), round.bind(2, account), round.bind(3, token), round.bind(4, title);
        round.bind(5, at), round.bind(6, at + 1), round.bind(7, at + 3);
        round.exec(), round.reset();
        for (const char* side : {"BUY", "SELL"}) {
          order.bind(1, id), order.bind(2, account), order.bind(3, side), order.bind(4, token), order.bind(5, title);
          order.bind(6, at);
          order.exec(), order.reset();
          ++orders;
        }
      }
    }
    db.exec("DROP TABLE figure_spans; DROP INDEX orders_by_round; PRAGMA user_version=1");
    t.commit();
    corvantis::EngineDeps deps;
    deps.config_path = [d = dir] { return d / "config.json"; };
    engine = std::make_shared<corvantis::BotEngine>([](const std::string&, const std::string&) {}, deps);
    engine->load_accounts_from_config();
    engine->journal();  // opened (and migrated) outside the timed part
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_history_read(benchmark::State& state) {
  Fixture& f = fixture();
  corvantis::HistorySnapshot snapshot;
  for (auto _ : state) snapshot = f.engine->reports().history("", f.week_start);
  state.counters["orders"] = static_cast<double>(f.orders);
  state.counters["accounts"] = static_cast<double>(snapshot.accounts.size());
  state.counters["chart_spans"] = static_cast<double>(snapshot.series.size());
}
BENCHMARK(BM_history_read)->Unit(benchmark::kMillisecond);

void BM_history_show(benchmark::State& state) {
  Fixture& f = fixture();
  corvantis::HistorySnapshot snapshot = f.engine->reports().history("", f.week_start);
  corvantis::MessageBoxDialogs dialogs;
  corvantis::HistoryTab tab(f.engine, &dialogs, [](const std::string&, const std::string&) {});
  tab.resize(1400, 800);
  for (auto _ : state) {
    tab.show_snapshot(snapshot, f.week_start);
    QPixmap drawn = tab.grab();  // tables and chart painted
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["chart_points"] = static_cast<double>(tab.volume_series->count());
}
BENCHMARK(BM_history_show)->Unit(benchmark::kMillisecond);

// The tab shown for the first time with its rows already filled (the switch to the tab while
// trading runs): polish, layout and the first paint of tables and chart.
void BM_history_first_show(benchmark::State& state) {
  Fixture& f = fixture();
  corvantis::HistorySnapshot snapshot = f.engine->reports().history("", f.week_start);
  corvantis::MessageBoxDialogs dialogs;
  for (auto _ : state) {
    state.PauseTiming();
    auto tab = std::make_unique<corvantis::HistoryTab>(f.engine, &dialogs, [](const std::string&, const std::string&) {});
    tab->resize(1400, 800);
    tab->show_snapshot(snapshot, f.week_start);
    state.ResumeTiming();
    QPixmap drawn = tab->grab();
    benchmark::DoNotOptimize(drawn);
    state.PauseTiming();
    tab.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_history_first_show)->Unit(benchmark::kMillisecond);

}  // namespace
