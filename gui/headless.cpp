#include "gui/headless.hpp"

#include "engine/loss_rate.hpp"
#include "engine/paper_mode.hpp"
#include "engine/thread_memory.hpp"
#include "gui/param_ranges.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "exchange/text_util.hpp"
#include "exchange/trace_bodies.hpp"
#include "config/kept_files.hpp"
#include "config/status_settings.hpp"
#include "config/trading_settings.hpp"
#include "engine/bot_engine.hpp"
#include "journal/journal_export.hpp"
#include "gui/config_reload.hpp"
#include "gui/exit_codes.hpp"
#include "gui/log_file.hpp"
#include "gui/monitor_format.hpp"
#include "gui/start_checks.hpp"
#include "gui/stop_report.hpp"
#include "status/status_service.hpp"

namespace corvantis {
namespace {

volatile std::sig_atomic_t g_signals = 0;
volatile std::sig_atomic_t g_first_signal = 0;
volatile std::sig_atomic_t g_last_signal = 0;

// The second stop signal is the signal watcher's to handle (it lists what is held first); a
// third one, should the watcher itself be stuck, ends the process here.
void on_signal(int number) {
  if (g_signals == 0) g_first_signal = number;
  g_last_signal = number;
  g_signals = g_signals + 1;
  if (g_signals >= 3) ::_exit(kExitInterruptedBase + number);
}

// Returns the terminal's colour for a log level, or null for the terminal's own.
const char* colour_of(const std::string& level) {
  if (level == "SUCCESS") return "\033[32m";
  if (level == "ERROR") return "\033[31m";
  if (level == "TRADE") return "\033[34m";
  return nullptr;
}

}  // namespace

namespace {

// Opens the order journal beside `config_path` and runs `work` on it; returns the exit code: 0
// after `done` on standard output, or 1 after a line on standard error.
int with_journal(const std::filesystem::path& config_path, const std::function<void(OrderJournal&)>& work,
                 const std::string& failed, const std::string& done) {
  const std::filesystem::path journal_path = journal_path_for(config_path);
  // Tested before OrderJournal is constructed, so a missing journal is reported as such and not as
  // a failed export or backup.
  if (!std::filesystem::exists(journal_path)) {
    std::cerr << "没有订单日志: " << journal_path.string() << "\n";
    return 1;
  }
  try {
    // Lives only inside the try block: the journal is destroyed before the success line is
    // printed, and an exception from opening it is reported like one from `work`.
    OrderJournal journal(journal_path);
    work(journal);
  } catch (const std::exception& e) {
    std::cerr << failed << e.what() << "\n";
    return 1;
  }
  std::cout << done << "\n";
  return 0;
}

}  // namespace

int export_journal_csv(const std::filesystem::path& config_path, const std::string& file) {
  return with_journal(config_path, [&](OrderJournal& journal) {
        write_csv_file(journal, file, 0, 1e18, kept_files(config_path), {},
                       [&](std::ostream& out) {
                         const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                         write_loss_rate_csv(out, loss_rates(journal, now), {});
                       });
      }, "导出失败: ",
                      "已导出订单日志到 " + file);
}

int backup_journal(const std::filesystem::path& config_path, const std::string& file) {
  return with_journal(config_path, [&](OrderJournal& journal) { journal.backup_to(file, kept_files(config_path)); }, "备份失败: ",
                      "已备份订单日志到 " + file);
}

namespace {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns the registered accounts that may trade: enabled in the file, with a key that signs.
std::size_t tradable_accounts(BotEngine& engine) {
  auto flags = engine.account_status_map();
  std::size_t count = 0;
  for (const auto& account : engine.registered_accounts()) {
    auto config = account->config.load();
    if (config && config->private_key && !config->private_key->empty() && config->eoa_address &&
        account_flag(*flags, *config->eoa_address) == AccountFlag::Enabled)
      ++count;
  }
  return count;
}

}  // namespace

int run_headless(const HeadlessOptions& given_options) {
  const HeadlessOptions options = with_kept_settings(given_options, read_trading_settings(_get_config_path()));
  const bool colour = ::isatty(STDOUT_FILENO);
  std::mutex out_mutex;
  auto write_line = [&](const std::string& given, const char* code) {
    // Each line of the text as visible characters only: a title or note cannot move the cursor,
    // clear the screen or forge a line.
    std::string text;
    for (std::size_t start = 0; start <= given.size();) {
      const std::size_t end = std::min(given.find('\n', start), given.size());
      if (start > 0) text += '\n';
      text += visible_text(std::string_view(given).substr(start, end - start));
      start = end + 1;
    }
    std::lock_guard lock(out_mutex);
    if (colour && code) std::cout << code << text << "\033[0m\n" << std::flush;
    else std::cout << text << "\n" << std::flush;
  };
  std::unique_ptr<DailyLogFile> log_file;
  if (options.log_file) {
    try {
      log_file = std::make_unique<DailyLogFile>(*options.log_file, options.log_keep_days);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return kExitBadStart;
    }
  }
  EngineDeps deps;
  if (options.paper) {
    try {
      deps = paper_engine_deps();
    } catch (const std::exception& e) {
      std::cerr << "模拟盘设置错误: " << e.what() << "\n";
      return kExitBadStart;
    }
  }
  StatusLog status_log;
  // Paper trading: every line of the log says so.
  const std::string label = options.paper ? std::string("[") + kPaperLabel + "] " : "";
  // The ERROR lines of the first account load: why accounts were refused.
  std::mutex refusals_mutex;
  std::vector<std::string> refusals;
  std::atomic<bool> collecting{false};
  BotEngine engine([&](const std::string& level, const std::string& message) {
    status_log.add(level, label + message, wall_seconds());
    const std::string line = log_line(level, label + message, std::time(nullptr), true);
    write_line(line, colour_of(level));
    if (log_file) log_file->write(visible_text(line));
    if (collecting && level == "ERROR") {
      std::lock_guard lock(refusals_mutex);
      refusals.push_back(message);
    }
  }, deps);
  // The terminal shows the log; the HTTP trace (and the raw failure lines) only on request.
  set_request_trace(options.verbose);
  set_request_trace_bodies(options.verbose);
  set_failure_line_context(true);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);  // a dropped terminal stops gracefully, like SIGTERM
  std::signal(SIGPIPE, SIG_IGN);   // a reader that quits must not kill a process that holds shares

  const std::filesystem::path config_path = engine._get_config_path();
  engine.log("INFO", data_folder_line(options.demo, config_path));
  if (options.paper) engine.log("INFO", std::string(kPaperLabel) + "订单日志: " + (paper_dir_for(config_path) / "journal.sqlite").string());
  for (const std::string& note : options.start_notes) engine.log(note.starts_with("⚠️") ? "WARNING" : "INFO", note);
  const std::string ca_problem = ca_bundle_problem();
  if (!ca_problem.empty()) engine.log("WARNING", ca_problem);

  // A second stop signal lists what is still held and ends the program at once, wherever the
  // main thread is (loading accounts, waiting for the workers).
  std::atomic<bool> finished{false};
  std::thread signal_watch([&] {
    while (!finished) {
      if (g_signals >= 2) {
        const Leftovers left = read_leftovers(engine, true);
        const auto accounts = engine.account_views();
        for (const std::string& line : leftover_lines(left, accounts)) engine.log("WARNING", line);
        const bool held = !left.held.empty();
        engine.log("WARNING", held ? "再次收到停止信号，立即退出：仍有持仓 " + std::to_string(left.held.size()) +
                                         " 项，保留在订单日志中，下次开始交易时先卖出"
                                   : "再次收到停止信号：立即退出");
        engine.alerts().close();  // the alert of what is left goes out first (at most about 10 s)
        std::cout.flush();
        std::_Exit(held ? kExitLeftHeld : kExitInterruptedBase + g_last_signal);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  struct JoinAtEnd {
    std::atomic<bool>& finished;
    std::thread& thread;
    ~JoinAtEnd() {
      finished = true;
      thread.join();
    }
  } join_watch{finished, signal_watch};

  // A file that cannot be loaded is said once, and nothing else is tried.
  const ConfigDocument read = read_config_document(config_path);
  if (std::string problem = config_file_problem(config_path, read); !problem.empty()) {
    LoadOutcome outcome{config_path, read, 0, 0, {}, ca_problem};
    engine.log("ERROR", nothing_to_trade_cause(outcome));
    return kExitNothingToTrade;
  }

  // Declared after the engine: the page stops before the engine it reads.
  std::unique_ptr<StatusService> status_page =
      start_status_page(engine, status_log, {options.status_port, options.status_listen, true, options.status_control, options.paper},
                        [&](const std::string& address) {
                          write_line(address.starts_with("http") ? "状态页: " + address : address, nullptr);
                        });
  {
    // A stop signal while the accounts load (credentials may take a while) ends the load at
    // its next account, and the program then exits without trading.
    std::atomic<bool> loaded{false};
    std::thread watch([&] {
      while (!loaded && g_signals == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (g_signals > 0) engine.stop_trading();
    });
    collecting = true;
    try {
      std::size_t count = engine.load_accounts_from_config();
      engine.log("INFO", "已加载 " + std::to_string(count) + " 个账户");
    } catch (const std::exception& e) {
      engine.log("ERROR", std::string("加载账户失败: ") + e.what());
    }
    collecting = false;
    loaded = true;
    watch.join();
  }
  if (g_signals > 0) {
    engine.log("WARNING", "收到停止信号：启动已中止，未开始交易");
    return kExitOk;
  }
  {
    LoadOutcome outcome{config_path, read, engine.account_count(), tradable_accounts(engine), {}, ca_problem};
    {
      std::lock_guard lock(refusals_mutex);
      outcome.refusals = refusals;
    }
    if (std::string cause = nothing_to_trade_cause(outcome); !cause.empty()) {
      engine.log("ERROR", cause);
      return kExitNothingToTrade;
    }
  }
  engine.set_params(options.spread, options.amount, options.interval, options.scan);
  engine.set_sell_floor(options.sell_floor);
  engine.daily_limits().set({options.max_loss_account, options.max_loss_total, options.volume_target});
  engine.start_reconciler();
  engine.start_trading();
  if (!engine.trading_running()) return kExitFailure;
  engine.log("SUCCESS", "交易线程已激活！");
  // An edit of config.json (or SIGUSR1) runs the account tab's reload; declared after the
  // engine, so it stops first.
  ConfigReloader reloader({[&] { return engine._get_config_path(); }, [&] { engine.load_accounts_from_config(); },
                           [&](const std::string& level, const std::string& message) { engine.log(level, message); }, {}},
                          options.config_poll_seconds);

  auto status = [&] {
    std::string text = options.paper ? "======== 状态（模拟盘） ========\n" : "======== 状态 ========\n";
    auto cache = engine.market_cache();
    for (std::size_t i = 0; i < cache->size() && i < 5; ++i) {
      auto cells = market_row((*cache)[i]);
      text += "  " + shorten_text(cells[0], 20) + " [" + cells[1] + "] 买一 " + cells[2] + " 卖一 " + cells[3] + " 价差 " + cells[4] + " 预计损耗 " + cells[5] + "U " + cells[6] + "\n";
    }
    auto flags = engine.account_status_map();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Today's loss as the journal measured it (the chain's figure where there is one), and the
    // balance on the chain.
    std::map<std::string, Figures> today;
    try {
      if (auto journal = engine.journal()) today = journal->figures_by_account(local_midnight(now), 1e18);
    } catch (const std::exception&) {
      // the journal's failure is in the log already
    }
    const auto balances = engine.chain().views();
    for (const AccountView& v : engine.account_views()) {
      auto cells = stats_row(v, account_flag(*flags, v.eoa_address), now);
      const std::string key = account_key(v.eoa_address);
      auto balance = balances.find(key);
      auto realized = today.find(key);
      text += "  " + cells[0] + " 交易量 " + cells[1] + "U 成交 " + cells[2] + " 损耗 " + cells[3] + "U 运行 " + cells[4] +
              " 余额 " + balance_cell(balance == balances.end() ? std::nullopt : std::optional<ChainView>(balance->second)) +
              "U 今日实际损耗 " + fixed(realized == today.end() ? 0.0 : realized->second.measured_loss, 4) + "U\n";
    }
    try {
      std::map<std::string, std::string> notes;
      for (const AccountView& v : engine.account_views()) notes[account_key(v.eoa_address)] = v.note;
      if (auto journal = engine.journal())
        text += loss_rate_text(loss_rates(*journal, now), [&](const std::string& key) {
          auto it = notes.find(key);
          return it == notes.end() ? key : it->second;
        });
    } catch (const std::exception&) {
      // the journal's failure is in the log already
    }
    text += "======================";
    write_line(text, nullptr);
  };

  auto last_status = std::chrono::steady_clock::now();
  auto last_release = std::chrono::steady_clock::now();
  bool stopping = false;
  bool stopped_by_itself = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_signals > 0 && !stopping) {
      stopping = true;
      engine.log("WARNING", g_first_signal == SIGINT
                                ? "收到停止信号：停止交易，等待持仓卖出后退出（再按一次 Ctrl-C 列出持仓并立即退出）"
                                : "收到停止信号：停止交易，等待持仓卖出后退出（再收到一次停止信号列出持仓并立即退出）");
      engine.stop_trading();
    }
    if (!stopping && !engine.trading_running() && !(status_page && status_page->stopped_from_page())) {
      // The engine stopped trading on an error (the journal failed, say): the workers sell what
      // they can and the program ends with the failure's code.
      stopping = stopped_by_itself = true;
      engine.log("ERROR", "交易已自行停止 (详见上方日志)，等待持仓卖出后退出");
    }
    if (stopping && engine.live_workers() == 0) break;
    // The status block: every 10 s where the trace is asked for, else every 10 minutes (the
    // terminal is for the log lines; the status page shows the figures as they move).
    if (std::chrono::steady_clock::now() - last_status >= std::chrono::seconds(options.verbose ? 10 : 600)) {
      status();
      last_status = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() - last_release >= std::chrono::seconds(kReleaseEverySeconds)) {
      release_free_memory();  // a server run of days keeps no more pages than it holds
      last_release = std::chrono::steady_clock::now();
    }
  }
  status();
  const Leftovers left = read_leftovers(engine);
  log_awaiting_settlement(engine, left);
  const int code = exit_code_after_stop(left);
  if (code == kExitLeftHeld)
    engine.log("WARNING", "所有交易线程已结束，退出：仍有持仓 " + std::to_string(left.held.size()) + " 项、未确认的订单 " +
                              std::to_string(left.unsettled.size()) + " 笔（见上方日志，下次开始交易时先处理），退出码 " +
                              std::to_string(kExitLeftHeld));
  else
    engine.log("INFO", "所有交易线程已结束，退出");
  if (code == kExitOk && stopped_by_itself) return kExitFailure;
  return code;
}

}  // namespace corvantis
