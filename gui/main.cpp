// The program's entry: the window, or headless trading; a demo on a simulated exchange when no
// exchange is configured.
#include <filesystem>
#include <sys/prctl.h>

#include <QApplication>
#include <QMessageBox>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "engine/thread_memory.hpp"
#include "config/config_loader.hpp"
#include "config/data_folder.hpp"
#include "config/instance_lock.hpp"
#include "exchange/exchange_settings.hpp"
#include "exchange/text_util.hpp"
#include "exchange/trace_bodies.hpp"
#include "exchange/trade_client.hpp"
#include "engine/paper_mode.hpp"
#include "gui/check_command.hpp"
#include "gui/demo_mode.hpp"
#include "gui/headless.hpp"
#include "gui/config_reload.hpp"
#include "engine/paper_export.hpp"
#include "gui/dialogs.hpp"
#include "gui/exit_codes.hpp"
#include "gui/start_checks.hpp"
#include "gui/standalone_gui.hpp"

int main(int argc, char** argv) {
  using namespace corvantis;
  restart_without_thread_cache(argv);  // first: no thread may have started
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, never the end of the process
  // Unsealed private keys live in this process's memory: no core file and no tracer may copy
  // them, unless CORVANTIS_CORE_DUMPS=1 asks for core files to debug a crash.
  if (const char* dumps = std::getenv("CORVANTIS_CORE_DUMPS"); dumps == nullptr || std::string(dumps) != "1")
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "corvantis";
  CommandLine cl;
  try {
    cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n(" << program << " --help 查看用法)\n";
    return kExitBadStart;
  }
  if (cl.help) {
    std::cout << help_text(program);
    return kExitOk;
  }
  if (cl.version) {
    std::cout << version_text();
    return kExitOk;
  }
  // Before anything starts (the lock, the demo exchange): Qt would abort later, and the demo
  // would have run for nothing.
  if (!cl.headless && !cl.check && !cl.export_csv && !cl.backup_journal && !display_available()) {
    std::cerr << no_display_line(program) << "\n";
    return kExitNoDisplay;
  }

  install_reload_signal();  // SIGUSR1 reloads config.json; it must never end the process
  // The one data folder: what an older version kept beside the executable moves there once.
  std::vector<std::string> start_notes;
  if (const char* dir = std::getenv("REAL_EXEC_DIR"); dir == nullptr || *dir == '\0' || !std::filesystem::exists(dir))
    start_notes = move_legacy_data(program_dir(), user_config_dir());
  if (cl.export_csv || cl.backup_journal) for (const std::string& note : start_notes) std::cerr << note << "\n";

  if (cl.export_csv || cl.backup_journal) {
    try {
      // The real folder's journal when there is one, even when the exchange was set for the
      // trading run by environment only; the demo's otherwise.
      std::error_code ec;
      const bool real = configured_origins(_get_config_path()).has_value() ||
                        std::filesystem::exists(journal_path_for(_get_config_path()), ec);
      const std::filesystem::path config = real ? _get_config_path() : default_demo_dir() / "config.json";
      if (cl.export_csv && cl.options.paper) return export_paper_journal_csv(_get_config_path(), *cl.export_csv);
      std::cout << (real ? "真实交易的订单日志" : "🧪 演示模式（模拟交易所）的订单日志") << "，数据目录: " << config.parent_path().string()
                << "\n";
      return cl.backup_journal ? backup_journal(config, *cl.backup_journal) : export_journal_csv(config, *cl.export_csv);
    } catch (const std::exception& e) {
      std::cerr << "交易所设置错误: " << e.what() << "\n";
      return kExitBadStart;
    }
  }

  // A start that fails says why on standard error and, in window mode, in a dialog: started from
  // a desktop menu, no one reads standard error.
  auto start_failed = [&](const std::string& cause, const std::string& detail, const std::string& what_to_do = "") {
    const std::string text = visible_text(cause + detail) + (what_to_do.empty() ? "" : "\n" + what_to_do);
    std::cerr << text << "\n";
    if (!cl.headless && !cl.check) {
      QApplication app(argc, argv);
      QMessageBox box(QMessageBox::Critical, "Corvantis 无法启动", QString::fromStdString(text));
      box.setTextFormat(Qt::PlainText);
      box.exec();
    }
    return kExitBadStart;
  };

  // One program per configuration folder: a second one would trade the same accounts twice.
  std::optional<InstanceLock> lock;
  bool configured = false;
  try {
    configured = configured_origins(_get_config_path()).has_value();
  } catch (const std::exception& e) {
    return start_failed("交易所设置错误: ", e.what());
  }
  try {
    const std::filesystem::path folder = configured ? _get_config_path().parent_path() : default_demo_dir();
    long holder = 0;
    lock = InstanceLock::acquire(folder, holder);
    if (!lock) {
      const std::string text = "配置目录 " + folder.string() + " 正在被另一个 Corvantis 进程使用" +
                               (holder > 0 ? " (PID " + std::to_string(holder) + ")" : std::string()) +
                               "，同一配置目录只能运行一个程序。请先关闭那个进程。";
      std::cerr << text << "\n";
      if (!cl.headless && !cl.check) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, "Corvantis", QString::fromStdString(text));
      }
      return kExitOtherInstance;
    }
  } catch (const std::exception& e) {
    return start_failed("无法锁定配置目录: ", e.what());
  }

  std::unique_ptr<DemoExchange> demo;
  std::optional<ExchangeOrigins> origins;
  try {
    origins = configured_origins(_get_config_path());
    if (origins) set_exchange_origins(*origins);
  } catch (const std::exception& e) {
    return start_failed("交易所设置错误: ", e.what());
  }
  if (!origins) {
    try {
      demo = std::make_unique<DemoExchange>(default_demo_dir());
    } catch (const std::exception& e) {
      return start_failed("演示交易所无法启动: ", e.what(),
                          "演示目录 " + default_demo_dir().string() + " 只含模拟数据：删除它后重新启动即可。");
    }
  }

  // The process ends at once when its work is done: background threads (and the demo exchange's
  // kept connections) are neither stopped nor waited for.
  auto finish = [](int code) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(code);
  };
  // Paper trading's settings, checked before anything starts.
  std::optional<EngineDeps> paper_deps;
  if (cl.options.paper && !cl.headless && !cl.check) {
    try {
      paper_deps = paper_engine_deps();
    } catch (const std::exception& e) {
      return start_failed("模拟盘设置错误: ", e.what());
    }
  }
  if (cl.check) finish(run_check(cl.options));
  if (cl.headless) {
    cl.options.demo = demo != nullptr;
    cl.options.start_notes = start_notes;
    finish(run_headless(cl.options));
  }

  QApplication app(argc, argv);
  // The window class and the name the desktop shows, whatever the binary is called.
  QApplication::setApplicationName("corvantis");
  QGuiApplication::setDesktopFileName("corvantis");
  corvantis::install_chinese_translations();
  std::setlocale(LC_NUMERIC, "C");  // Qt took the user's locale; numbers in C code keep their "."
  set_request_trace(cl.options.verbose);  // the window shows the log; the trace only on request
  set_request_trace_bodies(cl.options.verbose);
  WindowOptions options;
  options.status_page = {cl.options.status_port, cl.options.status_listen, false};
  options.demo = demo != nullptr;
  options.start_notes = start_notes;
  if (demo) {
    options.title_suffix = " — 演示模式（模拟交易所，不连接真实交易所）";
    options.status_suffix = "  [演示：模拟交易所]";
  }
  if (cl.options.paper) {
    options.engine_deps = std::move(*paper_deps);
    options.title_suffix += std::string(" — ") + kPaperLabel + "（真实行情，模拟成交，不下单）";
    options.status_suffix += std::string("  [") + kPaperLabel + "]";
    options.status_page.paper = true;
    options.paper = true;
  }
  StandaloneVolumeTradingGUI window(std::move(options));
  finish(window.run());
}
