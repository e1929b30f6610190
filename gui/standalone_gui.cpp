#include "gui/standalone_gui.hpp"

#include "engine/thread_memory.hpp"

#include "engine/paper_mode.hpp"

#include <QCloseEvent>

#include <QApplication>
#include <QScreen>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStandardPaths>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <chrono>
#include <optional>
#include <thread>

#include "gui/exit_codes.hpp"
#include "gui/flow_layout.hpp"
#include "gui/monitor_format.hpp"
#include "gui/palette_colours.hpp"
#include "gui/param_ranges.hpp"
#include "gui/program_icon.hpp"
#include "gui/row_table.hpp"
#include "gui/start_checks.hpp"
#include "gui/stop_report.hpp"
#include "gui/table_look.hpp"
#include "gui/window_style.hpp"

namespace corvantis {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

StandaloneVolumeTradingGUI::StandaloneVolumeTradingGUI(WindowOptions options) : options_(std::move(options)) {
  // 1-2. Window, theme, table look.
  setWindowTitle(q("Corvantis v3.0" + options_.title_suffix));
  // The specified size where it fits; on a smaller screen (1366×768 laptops, scaled screens) the
  // screen's free area (the frame is taken off once the window manager has drawn it), and a
  // small minimum: the tables and the log scroll.
  QSize fit(1400, 900), least(800, 560);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize free = screen->availableGeometry().size();
    fit = fit.boundedTo(free), least = least.boundedTo(free);
  }
  resize(fit);
  setMinimumSize(least);
  QApplication::setStyle(new WindowStyle);
  setWindowIcon(program_icon());
  if (!options_.dialogs) {
    own_dialogs_ = std::make_unique<MessageBoxDialogs>();
    options_.dialogs = own_dialogs_.get();
  }
  // 4. The engine with this window's log sink.
  sink_target_->window = this;
  std::shared_ptr<SinkTarget> target = sink_target_;
  bot = std::make_shared<BotEngine>(
      [target](const std::string& level, const std::string& message) {
        target->status_log.add(level, message, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        std::lock_guard lock(target->mutex);
        if (target->window) target->window->_gui_log_callback(level, message);
      },
      options_.engine_deps);
  // The status page, where asked for: its address (token included) on standard output only.
  status_page_ = start_status_page(*bot, sink_target_->status_log, options_.status_page, [this](const std::string& address) {
    std::cout << "状态页（只读）: " << address << "\n" << std::flush;
    bot->log("INFO", "状态页已开启（只读），地址和令牌见标准输出");
  });
  // 5. Notebook and tabs, menus and the tray.
  _create_main_interface();
  create_menus_and_tray();
  restore_window_state();
  // 6-9.
  _init_data();
}

StandaloneVolumeTradingGUI::~StandaloneVolumeTradingGUI() {
  std::lock_guard lock(sink_target_->mutex);
  sink_target_->window = nullptr;
}

void StandaloneVolumeTradingGUI::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (frame_fitted_) return;
  frame_fitted_ = true;
  if (size() != chosen_size_) return;  // sized on purpose before it was shown
  // The manager adds its frame after the window is mapped, at a moment of its choosing.
  for (int ms : {0, 100, 400, 1000}) QTimer::singleShot(ms, this, [this] { fit_frame_to_screen(); });
}

void StandaloneVolumeTradingGUI::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Side by side the two tables need about 1150 px to show their columns whole; narrower (a
  // laptop at scale factor 2), the accounts go below the ranking, each as wide as the window.
  const Qt::Orientation wanted = width() < kTablesSideBySide ? Qt::Vertical : Qt::Horizontal;
  if (!tables_splitter) return;
  if (tables_splitter->orientation() != wanted) tables_splitter->setOrientation(wanted);
  // Side by side the ranking keeps at least three rows in view (as tall as two accounts and
  // their totals); one above the other, each keeps two.
  const auto least = [](QTreeWidget* tree, int rows) {
    const int height = rows * 25 + tree->header()->sizeHint().height() + 2 * tree->frameWidth();
    if (tree->minimumHeight() != height) tree->setMinimumHeight(height);
  };
  least(markets_tree, wanted == Qt::Vertical ? 2 : 3);
  least(acc_stats_tree, 2);
}

void StandaloneVolumeTradingGUI::fit_frame_to_screen() {
  if (isMaximized() || isFullScreen() || !screen()) return;
  const QRect free = screen()->availableGeometry();
  const QSize frame = frameGeometry().size() - size();  // the decorations
  const QSize room = free.size() - frame;
  // The minimum was bounded by the screen before the frame was known.
  if (minimumWidth() > room.width() || minimumHeight() > room.height()) setMinimumSize(minimumSize().boundedTo(room));
  if (size().width() > room.width() || size().height() > room.height()) resize(size().boundedTo(room));
  QRect placed = frameGeometry();
  if (free.contains(placed)) return;
  placed.moveLeft(std::clamp(placed.left(), free.left(), std::max(free.left(), free.right() + 1 - placed.width())));
  placed.moveTop(std::clamp(placed.top(), free.top(), std::max(free.top(), free.bottom() + 1 - placed.height())));
  move(placed.topLeft());
}

void StandaloneVolumeTradingGUI::_create_main_interface() {
  notebook = new QTabWidget;
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->addWidget(notebook);
  setCentralWidget(central);
  // Where the window is shorter than the monitor needs (a laptop at scale factor 2), the monitor
  // scrolls as a whole rather than pressing its parts over each other.
  auto* monitor_scroll = new QScrollArea;
  monitor_scroll->setWidgetResizable(true);
  monitor_scroll->setFrameShape(QFrame::NoFrame);
  monitor_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  monitor_scroll->setWidget(_create_main_monitor_tab());
  notebook->addTab(monitor_scroll, "🏠 运行监控");
  load_kept_settings();
  AccountTabHooks hooks;
  // The reload runs off the GUI thread and may outlive the window's last moments: it holds the
  // engine itself, not the window.
  hooks.config_path = [engine = bot] { return engine->_get_config_path(); };
  hooks.reload = [engine = bot, target = sink_target_] {
    engine->load_accounts_from_config();
    // The tab wrote the file and reloaded: the watcher need not run the same reload again.
    std::lock_guard lock(target->mutex);
    if (target->window && target->window->config_reloader_) target->window->config_reloader_->mark_current();
  };
  hooks.add_log = [this](const std::string& level, const std::string& message) { _add_log(level, message); };
  hooks.dialogs = options_.dialogs;
  hooks.holdings = [engine = bot] { return *engine->holding_list(); };
  account_tab = new AccountTab(hooks);
  notebook->addTab(account_tab, "👥 账户管理");
  history_tab = new HistoryTab(bot, options_.dialogs, hooks.add_log);
  if (options_.paper) history_tab->mark_exported_rows(kPaperLabel);
  notebook->addTab(history_tab, "📈 历史统计");
}

QWidget* StandaloneVolumeTradingGUI::_create_main_monitor_tab() {
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(5, 5, 5, 5);

  auto* params = new QGroupBox("策略参数 (第一行和卖出保护在点击启动时生效，每日限额修改后立即生效)");
  auto* rows = new QVBoxLayout(params);
  rows->setContentsMargins(5, 5, 5, 5);
  // Each field with its label (and today's figure) is one piece; the pieces wrap into more lines
  // on a narrow window (a laptop at scale factor 2) rather than being pressed over each other.
  auto* row = new FlowLayout;
  auto* limits_row = new FlowLayout;
  rows->addLayout(row);
  rows->addLayout(limits_row);
  auto piece = [](FlowLayout* to) {
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    to->addWidget(widget);
    return line;
  };
  auto add_to = [&](FlowLayout* to, const char* label, ParamSpinBox* box, int left) {
    box->name = QString(label).remove(QRegularExpression("[:：]$"));
    QHBoxLayout* line = piece(to);
    line->addSpacing(left);
    line->addWidget(new QLabel(label));
    line->addWidget(box);
    line->addSpacing(5);
    return line;
  };
  auto add_param = [&](const char* label, ParamSpinBox* box, int left) { add_to(row, label, box, left); };
  auto field = [](const char* key, int width) {
    const ParamRange& r = param_range(key);
    return new ParamSpinBox(r.low, r.high, r.step, r.initial, width);
  };
  spread_threshold_var = field("spread_threshold", 6);
  buy_amount_var = field("buy_amount_usdt", 6);
  sell_interval_var = field("sell_interval", 5);
  monitor_interval_var = field("monitor_interval", 5);
  add_param("价差阈值(绝对值):", spread_threshold_var, 5);
  add_param("单笔金额(U):", buy_amount_var, 15);
  add_param("买卖间隔(s):", sell_interval_var, 15);
  add_param("扫描间隔(s):", monitor_interval_var, 15);
  // Daily limits that stop trading by themselves (0 = off); a change applies at once.
  max_loss_account_var = field("max_loss_account", 8);
  max_loss_total_var = field("max_loss_total", 8);
  volume_target_var = field("volume_target", 10);
  auto add_limit = [&](const char* label, ParamSpinBox* box, int left, QLabel*& today, const char* tip, const char* widest) {
    QHBoxLayout* line = add_to(limits_row, label, box, left);
    today = new QLabel("今日: -");
    // Room for a large figure from the start: the fields after it never move as it grows.
    today->setMinimumWidth(today->fontMetrics().horizontalAdvance(widest) + 4);
    today->setTextFormat(Qt::PlainText);  // notes and outside texts are text, never markup
    today->setToolTip(tip);
    keep_text_colour(today, dim_text_colour);  // dimmer than the text, readable on either palette
    line->addWidget(today);
  };
  add_limit("账户日损耗上限(U):", max_loss_account_var, 5, today_loss_account_label,
            "今日损耗最高的账户的损耗（预计与实测中较大者）", "今日最高: 9999.999");
  add_limit("总日损耗上限(U):", max_loss_total_var, 15, today_loss_total_label, "所有账户今日损耗之和（预计与实测中较大者）",
            "今日: 99999.999");
  add_limit("账户日交易量目标(U):", volume_target_var, 15, today_volume_label, "今日交易量最高的账户的成交额",
            "今日最高: 999999.99");
  piece(limits_row)->addWidget(new QLabel("（0 = 不限）"));
  // A sell waits while the best bid is this far below the buy price (0 = no floor).
  sell_floor_var = field("sell_floor_pct", 5);
  add_to(limits_row, "卖出保护(%):", sell_floor_var, 15);
  for (ParamSpinBox* box : {max_loss_account_var, max_loss_total_var, volume_target_var})
    connect(box, &QAbstractSpinBox::editingFinished, this, [this] { apply_limits(); });
  QHBoxLayout* controls = piece(row);
  controls->addSpacing(15);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  controls->addWidget(separator);
  controls->addSpacing(15);
  start_btn = new QPushButton("🚀 启动刷量交易");
  stop_btn = new QPushButton("⏹️ 停止交易");
  for (QPushButton* b : {start_btn, stop_btn}) b->setMinimumWidth(b->fontMetrics().averageCharWidth() * 15);
  controls->addWidget(start_btn);
  controls->addWidget(stop_btn);
  stop_btn->hide();
  status_label = new QLabel;
  status_label->setTextFormat(Qt::PlainText);  // notes and outside texts are text, never markup
  QFont status_font = heading_font();
  status_label->setFont(status_font);
  keep_text_colour(status_label, [this](const QPalette& palette) { return status_colour(palette, status_state_); });
  QHBoxLayout* status_line = piece(row);
  status_line->addSpacing(15);
  status_line->addWidget(status_label);
  set_status("市场扫描中 (交易暂停)");
  column->addWidget(params);

  auto* markets_box = new QGroupBox("🔍 市场实时价差（价格 ×100，按预计损耗排序）");
  auto* markets_layout = new QVBoxLayout(markets_box);
  markets_layout->setContentsMargins(5, 5, 5, 5);
  markets_tree = make_table({"市场", "方向", "买一", "卖一", "价差", "预计损耗(U)", "状态"},
                            {180, 60, 60, 60, 60, 80, 50}, 3, {0});
  markets_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  markets_tree->setProperty("sorted_column", -1);  // the ranking's own order
  markets_table_ = std::make_unique<RowTable>(markets_tree);
  markets_layout->addWidget(markets_tree);
  auto* stats_box = new QGroupBox("📊 账户运行明细（今日）");
  auto* stats_layout = new QVBoxLayout(stats_box);
  stats_layout->setContentsMargins(5, 5, 5, 5);
  stats_layout->setSpacing(0);
  // The note is shown whole (accounts are told apart by it); the holdings give way first.
  // Headings on two lines: the figures, not their names, take the width.
  acc_stats_tree = make_table({"账户备注", "交易量\n(U)", "成交\n单数", "预计损耗\n(U)", "实测损耗\n(U)", "每万U损耗\n今日/累计", "运行\n时长", "持仓", "余额\n(U)"},
                              {80, 80, 60, 60, 60, 90, 80, 50, 110}, 2, {7});  // and the totals: as tall as the ranking's 3
  // Every account within reach, however many; the totals stay below, in view.
  acc_stats_tree->headerItem()->setToolTip(
      5, "每 10000 U 交易量的实测损耗（U）：今日 / 自订单日志开始以来");
  acc_stats_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  acc_stats_tree->setProperty("sorted_column", -1);  // the accounts' own order
  stats_table_ = std::make_unique<RowTable>(acc_stats_tree);
  acc_totals_tree = new QTreeWidget;
  style_table(acc_totals_tree, QStringList(acc_stats_tree->columnCount(), QString()), {80, 80, 60, 60, 60, 90, 80, 50, 110}, 0, {});
  stats_table_->keep_totals_in(acc_totals_tree);
  stats_layout->addWidget(acc_stats_tree, 1);
  stats_layout->addWidget(acc_totals_tree);
  // The two tables share the width as the trader drags it; the window keeps the choice.
  tables_splitter = new QSplitter(Qt::Horizontal);
  tables_splitter->setChildrenCollapsible(false);
  tables_splitter->addWidget(markets_box);
  tables_splitter->addWidget(stats_box);
  tables_splitter->setStretchFactor(0, 1);
  tables_splitter->setStretchFactor(1, 1);
  tables_splitter->setSizes({900, 1100});  // the ranking's titles give way before the figures
  // The tables and the log share a splitter: the log can be made taller (or shorter), and the
  // window keeps the choice.
  monitor_splitter = new QSplitter(Qt::Vertical);
  monitor_splitter->setChildrenCollapsible(false);
  monitor_splitter->addWidget(tables_splitter);
  column->addWidget(monitor_splitter, 1);

  QGroupBox* log_box = _create_log_pane();
  monitor_splitter->addWidget(log_box);
  monitor_splitter->setStretchFactor(0, 1);
  monitor_splitter->setStretchFactor(1, 0);
  // Eight lines to begin with.
  const int log_chrome = log_box->sizeHint().height() - logs_view->sizeHint().height();
  monitor_splitter->setSizes({10000, log_chrome + log_pane_height(logs_view, 8)});

  connect(start_btn, &QPushButton::clicked, this, [this] { _start_trading(); });
  connect(stop_btn, &QPushButton::clicked, this, [this] { _stop_trading(); });
  return tab;
}

void StandaloneVolumeTradingGUI::set_status(const std::string& text) { status_label->setText(q(text + options_.status_suffix)); }

void StandaloneVolumeTradingGUI::_init_data() {
  const std::filesystem::path config = bot->_get_config_path();
  _add_log("INFO", data_folder_line(options_.demo, config));
  _add_log("INFO", "GUI 初始化完成");
  for (const std::string& note : options_.start_notes) _add_log(note.starts_with("⚠️") ? "WARNING" : "INFO", note);
  if (const std::string ca_problem = ca_bundle_problem(); !ca_problem.empty()) _add_log("WARNING", ca_problem);
  account_tab->_load_accounts_to_ui();
  std::shared_ptr<BotEngine> engine = bot;
  std::shared_ptr<SinkTarget> target = sink_target_;
  std::thread([engine, target] {
    try {
      std::size_t count = engine->load_accounts_from_config();
      std::lock_guard lock(target->mutex);
      if (StandaloneVolumeTradingGUI* window = target->window)
        QMetaObject::invokeMethod(
            window, [window, count] { window->_add_log("INFO", "后台已预加载 " + std::to_string(count) + " 个账户"); },
            Qt::QueuedConnection);
    } catch (const std::exception&) {
      // the load ends without its line
    }
  }).detach();
  // An edit of config.json outside the window (or SIGUSR1) runs the account tab's reload.
  ConfigReloader::Hooks reload_hooks;
  reload_hooks.config_path = [engine] { return engine->_get_config_path(); };
  reload_hooks.reload = [engine] { engine->load_accounts_from_config(); };
  reload_hooks.log = [engine](const std::string& level, const std::string& message) { engine->log(level, message); };
  reload_hooks.after_reload = [target] {
    std::lock_guard lock(target->mutex);
    if (StandaloneVolumeTradingGUI* window = target->window)
      QMetaObject::invokeMethod(window, [window] { window->account_tab->_load_accounts_to_ui(); }, Qt::QueuedConnection);
  };
  config_reloader_ = std::make_shared<ConfigReloader>(std::move(reload_hooks), options_.config_poll_seconds);
  QTimer::singleShot(options_.startup_delay_ms, this, [this] { _start_auto_scanner(); });
  // What the workers and tables freed goes back to the system every few minutes: a day's run
  // keeps no more pages than it holds.
  auto* release = new QTimer(this);
  connect(release, &QTimer::timeout, this, [] { release_free_memory(); });
  release->start(kReleaseEverySeconds * 1000);
}


void StandaloneVolumeTradingGUI::_start_trading() {
  if (!parameters_valid()) return;
  std::optional<double> spread = spread_threshold_var->number(), amount = buy_amount_var->number(),
                        interval = sell_interval_var->number(), monitor = monitor_interval_var->number();
  bot->set_params(*spread, *amount, *interval, *monitor);
  if (std::optional<double> floor = sell_floor_var->number()) bot->set_sell_floor(std::max(0.0, *floor));
  apply_limits();
  keep_settings();
  bot->start_trading();
  if (!bot->trading_running()) return;  // refused; the engine said why in the log
  update_run_state();
  _add_log("SUCCESS", "交易线程已激活！");
}

void StandaloneVolumeTradingGUI::_stop_trading() {
  bot->stop_trading();
  trading_shown_ = false;  // stopped by the user, not by itself
  update_run_state();
  _add_log("WARNING", "交易已暂停 (市场扫描仍在继续)");
}

void StandaloneVolumeTradingGUI::_start_auto_scanner() {
  bot->start_scanner();
  bot->start_reconciler();
  _add_log("INFO", "✅ 市场行情扫描器已启动...");
  _update_ui_loop();
}

}  // namespace corvantis
