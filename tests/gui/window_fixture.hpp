#pragma once
// What the window's tests share: a configuration folder of their own, a fake market and
// trading client, dialogs that answer as told, and helpers to fill and read the window.
#include <QHeaderView>
#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include <QTextBlock>
#include <QScreen>
#include <QtTest>

#include <future>

#include "config/config_loader.hpp"
#include "config/key_sealing.hpp"
#include "exchange/api_key_gen.hpp"
#include "journal/order_journal.hpp"
#include "sim/trusted_sim.hpp"
#include "gui/monitor_format.hpp"
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/headless.hpp"
#include "gui/history_format.hpp"
#include "gui/palette_colours.hpp"
#include "gui/standalone_gui.hpp"
#include "gui/table_look.hpp"
#include "support/engine_fakes.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

// Two keys with their addresses, and a proxy wallet.
inline constexpr const char* kKeyA = "0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5";
inline constexpr const char* kEoaA = "0xC333Db4217330c017599DeDDA448F0252886e719";
inline constexpr const char* kKeyB = "0x32ca09d765b73f4bf56fad45f53b3a83ab4f504c2c5bdd12d1c1d50d0ac3da00";
inline constexpr const char* kEoaB = "0xAdB69853432cAa848Aa20CeeCe2BF2C0941eFc4e";
inline constexpr const char* kWallet = "0xca71aF068eE220F061632f497F6606eb8CC3B743";

// Measures the longest gap between turns of the event loop while it lives, with a 10 ms timer.
// The longest time the GUI thread's event loop went without a turn, not counting the time the
// thread was ready but waited for a core (the kernel's run delay): a test on a loaded machine
// measures what the window does, not what the scheduler does. A blocking wait still counts.
struct EventLoopWatch {
  EventLoopWatch() {
    QObject::connect(&tick, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      const qint64 waited = run_delay_ms();
      longest = std::max(longest, (now - last) - (waited - last_waited));
      last = now, last_waited = waited;
    });
    clock.start();
    last_waited = run_delay_ms();
    tick.start(10);
  }
  // Returns how long this thread has waited on a run queue, in ms (0 where the kernel does not say).
  static qint64 run_delay_ms() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long cpu = 0, delay = 0;
    if (!(in >> cpu >> delay)) return 0;
    return delay / 1000000;
  }
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, last_waited = 0;
  QTimer tick;
};

namespace test {
// Returns the colour most of `image` is painted in (a view's background).
inline QColor dominant_colour(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  QRgb most = 0;
  int best = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > best) best = it.value(), most = it.key();
  return QColor::fromRgb(most);
}
// Returns the highest contrast of any pixel of `image` against `ground` (its darkest text).
inline double widest_contrast(const QImage& image, const QColor& ground) {
  double widest = 1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) widest = std::max(widest, contrast_ratio(QColor::fromRgb(image.pixel(x, y)), ground));
  return widest;
}
}  // namespace test

struct RecordingDialogs : Dialogs {
  void warning(QWidget*, const QString& title, const QString& text) override { shown << "warning|" + title + "|" + text; }
  void error(QWidget*, const QString& title, const QString& text) override { shown << "error|" + title + "|" + text; }
  bool ask(QWidget*, const QString& title, const QString& text, bool yes_by_default = true) override {
    shown << "ask|" + title + "|" + text + (yes_by_default ? "" : "|默认否");
    return answer;
  }
  int choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override {
    shown << "choose|" + title + "|" + buttons.join("/");
    last_text = text;
    return choice;
  }
  QStringList shown;
  QString last_text;  // of the last choice asked
  bool answer = true;
  int choice = 0;
};

class WindowFixture {
 protected:
  std::unique_ptr<test::TempDir> dir_;
  std::filesystem::path config_;
  std::shared_ptr<test::FakeMarket> market_;
  RecordingDialogs dialogs_;
  std::unique_ptr<StandaloneVolumeTradingGUI> window_;
  std::function<std::optional<json>(const std::string&, const std::optional<ProxyMap>&)> credentials_;
  // The check each account passes before it trades (none: no check).
  std::function<std::optional<std::string>(const AccountConfig&, double)> start_check_;

  void make_window(int startup_delay_ms = 60000, std::shared_ptr<EngineClock> clock = nullptr) {
    window_.reset();
    if (!credentials_) credentials_ = [](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
      return json{{"apiKey", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}};
    };
    WindowOptions options;
    options.engine_deps.clock = std::move(clock);
    options.engine_deps.market = market_;
    options.engine_deps.config_path = [this] { return config_; };
    options.engine_deps.make_client = [](std::shared_ptr<AccountConfig>) { return std::make_shared<test::FakeTrading>(); };
    options.engine_deps.create_api_key = credentials_;
    options.engine_deps.start_check = start_check_;
    options.dialogs = &dialogs_;
    options.startup_delay_ms = startup_delay_ms;
    options.settings_file = (*dir_ / "window.ini").string();
    window_ = std::make_unique<StandaloneVolumeTradingGUI>(options);
  }
  QStringList log_lines() {
    QStringList lines = window_->shown_log_text().split('\n', Qt::SkipEmptyParts);
    for (QString& l : lines) l = l.mid(11);  // drop "[HH:MM:SS] "
    return lines;
  }
  void write_config(const std::string& text) { test::write_file(config_, text); }
  void testing_sealed_config() {
    const std::string sealed = seal_private_key("0x7a0bca0377a707e7679d8766baedc7aae4ef725a2f71402604811518ba5569a5");
    write_config(R"({"accounts": [{"note": "封", "eoa_address": "0x1111111111111111111111111111111111111111", "private_key": ")" +
                 sealed + R"("}]})");
  }
  std::string config_text() { return test::read_file(config_); }
  AccountTab& tab() { return *window_->account_tab; }
  void fill_form(const QString& note, const QString& eoa, const QString& key, const QString& wallet = kWallet) {
    tab().account_name_var->setText(note);
    tab().eoa_address_var->setText(eoa);
    tab().private_key_var->setText(key);
    tab().proxy_wallet_var->setText(wallet);
  }
  // Waits for the tab's change to be written and reloaded off the GUI thread.
  void settle() { QTRY_VERIFY_WITH_TIMEOUT(!tab().busy(), 10000); }
  void select_row(int row) { tab().accounts_tree->setCurrentItem(tab().accounts_tree->topLevelItem(row)); }
  int x_in_column(int column) {
    auto* header = tab().accounts_tree->header();
    return header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  }
  QStringList row_texts(QTreeWidget* tree, int row) {
    QStringList cells;
    for (int c = 0; c < tree->columnCount(); ++c) cells << tree->topLevelItem(row)->text(c);
    return cells;
  }

  // A fresh folder, market and dialogs for each test.
  void reset_fixture() {
    dir_ = std::make_unique<test::TempDir>();
    config_ = *dir_ / "config.json";
    market_ = std::make_shared<test::FakeMarket>();
    dialogs_.shown.clear();
    dialogs_.answer = true;
    dialogs_.choice = 0;
    credentials_ = nullptr;
    start_check_ = nullptr;
  }
};

}  // namespace corvantis
