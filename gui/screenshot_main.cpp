// window-screenshot: opens the window in demo mode, starts trading, and saves a picture of the
// window after a while: of the history tab with "history" among the arguments after SECONDS,
// on the dark palette with "dark", with N demo accounts with "accounts=N" (3 otherwise). Used by
// scripts/screenshot.sh under Xvfb.
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <string>
#include <algorithm>

#include "gui/demo_mode.hpp"
#include "gui/dialogs.hpp"
#include "gui/standalone_gui.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: window-screenshot OUTPUT.png [SECONDS] [history] [dark] [accounts=N]\n";
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 25;
  bool history = false, dark = false;
  int accounts = 3;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    history |= arg == "history", dark |= arg == "dark";
    if (arg.starts_with("accounts=")) accounts = std::max(1, std::atoi(arg.c_str() + 9));
  }
  corvantis::DemoExchange demo(corvantis::default_demo_dir(), accounts);
  QApplication app(argc, argv);
  corvantis::install_chinese_translations();
  // Dark as a user gets it: 深色界面 kept in the window's settings, read as the window opens.
  QTemporaryDir settings_dir;
  corvantis::WindowOptions options;
  options.settings_file = settings_dir.filePath("window.conf").toStdString();
  QSettings(QString::fromStdString(options.settings_file), QSettings::IniFormat).setValue("dark", dark);
  options.title_suffix = " — 演示模式（模拟交易所，不连接真实交易所）";
  options.status_suffix = "  [演示：模拟交易所]";
  corvantis::StandaloneVolumeTradingGUI window(std::move(options));
  window.show();
  QTimer::singleShot(1500, &window, [&] { window._start_trading(); });
  if (history)
    QTimer::singleShot(std::max(0, seconds - 3) * 1000, &window, [&] { window.notebook->setCurrentWidget(window.history_tab); });
  QTimer::singleShot(seconds * 1000, &window, [&] {
    QPixmap shot = window.grab();
    bool ok = shot.save(QString::fromLocal8Bit(argv[1]));
    std::cout.flush();
    std::_Exit(ok ? 0 : 1);
  });
  return app.exec();
}
