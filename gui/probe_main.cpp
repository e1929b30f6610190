// window-probe: opens the window on the configuration the environment points at, starts
// trading, shows the history tab for the second half of the run, and measures how long the GUI
// thread's event loop ever went without a turn (a 10 ms timer). Prints the longest gap and how
// many gaps were over 100 ms (on standard error, with when the longest ones ended), and the
// log's lines kept every minute, then ends at once. Used by scripts/gui-probe.sh under Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/config_loader.hpp"
#include "engine/thread_memory.hpp"
#include "exchange/exchange_settings.hpp"
#include "gui/dialogs.hpp"
#include "gui/standalone_gui.hpp"

int main(int argc, char** argv) {
  corvantis::restart_without_thread_cache(argv);  // as the program itself runs
  const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
  QApplication app(argc, argv);
  corvantis::install_chinese_translations();
  const auto origins = corvantis::configured_origins(corvantis::_get_config_path());
  if (!origins) {
    std::fprintf(stderr, "window-probe: set TRADING_API_ORIGIN and MARKET_API_ORIGIN\n");
    return 2;
  }
  corvantis::set_exchange_origins(*origins);
  corvantis::StandaloneVolumeTradingGUI window;
  window.show();
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  // Gaps counted by their length in ms (the last slot: 10 s and longer) and the eight longest:
  // the probe's own memory stays the same however long it runs.
  std::vector<long long> by_ms(10001, 0);
  long long turns = 0;
  std::vector<std::pair<qint64, qint64>> worst;  // gap, when (ms since start), longest first
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now > 3000) {  // start-up (the first account load) left out
      const qint64 gap = now - last;
      ++by_ms[static_cast<std::size_t>(std::min<qint64>(gap, 10000))];
      ++turns;
      if (gap > 50 && (worst.size() < 8 || gap > worst.back().first)) {
        worst.emplace_back(gap, now);
        std::sort(worst.rbegin(), worst.rend());
        if (worst.size() > 8) worst.pop_back();
      }
    }
    last = now;
  });
  tick.start(10);
  // The log's lines kept, every minute: the log holds a bounded number of them.
  QTimer lines;
  QObject::connect(&lines, &QTimer::timeout, [&] {
    std::fprintf(stderr, "log-lines %lld %d\n", static_cast<long long>(clock.elapsed() / 1000), window.log_model_->rowCount());
  });
  lines.start(60000);
  QTimer::singleShot(2000, &window, [&] { window._start_trading(); });
  QTimer::singleShot(seconds * 500, &window, [&] { window.notebook->setCurrentWidget(window.history_tab); });
  QTimer::singleShot(seconds * 1000, &window, [&] {
    long long longest = 0, p99 = 0, over = 0, seen = 0;
    for (std::size_t ms = 0; ms < by_ms.size(); ++ms) {
      if (by_ms[ms] == 0) continue;
      longest = static_cast<long long>(ms);
      if (seen <= turns * 99 / 100) p99 = static_cast<long long>(ms);
      seen += by_ms[ms];
      if (ms > 100) over += by_ms[ms];
    }
    if (!worst.empty()) longest = std::max<long long>(longest, worst.front().first);
    std::fprintf(stderr, "event-loop turns: %lld; longest gap: %lld ms; 99th percentile: %lld ms; gaps over 100 ms: %lld\n",
                 turns, longest, p99, over);
    for (const auto& [gap, at] : worst)
      std::fprintf(stderr, "  gap of %lld ms ending %.1f s after start\n", static_cast<long long>(gap), at / 1000.0);
    std::_Exit(0);
  });
  return app.exec();
}
