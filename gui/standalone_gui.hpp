#pragma once
// The main window: the run monitor and the account management tab around one BotEngine.
#include <QAction>
#include <QComboBox>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QListView>
#include <QTreeWidget>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <atomic>

#include "engine/bot_engine.hpp"
#include "gui/account_tab.hpp"
#include "gui/background_job.hpp"
#include "gui/config_reload.hpp"
#include "gui/dialogs.hpp"
#include "gui/history_tab.hpp"
#include "gui/notices.hpp"
#include "gui/log_model.hpp"
#include "gui/program_icon.hpp"
#include "gui/param_spin_box.hpp"
#include "gui/row_table.hpp"
#include "status/status_service.hpp"

namespace corvantis {

struct WindowOptions {
  EngineDeps engine_deps;          // the engine's outside world (defaults: the real one)
  Dialogs* dialogs = nullptr;      // default: message boxes
  int startup_delay_ms = 1000;     // until the scanner and the refresh start
  int refresh_ms = 1000;           // refresh period
  std::string title_suffix;        // appended to the title (the demo says so here)
  std::string status_suffix;       // appended to the status text
  // Where the window keeps its geometry, splitter and choices (empty: Qt's settings of
  // "corvantis", in the user's configuration folder).
  std::string settings_file;
  StatusRequestFlags status_page;  // the read-only status page (off unless asked for)
  bool demo = false;               // on the simulated exchange
  bool paper = false;              // paper trading: the history's exports mark every row 模拟盘
  double config_poll_seconds = 3;  // how often config.json is checked for a change
  std::vector<std::string> start_notes;  // said after the first log line (files moved at start)
};

class StandaloneVolumeTradingGUI : public QMainWindow {
  Q_OBJECT
 public:
  explicit StandaloneVolumeTradingGUI(WindowOptions options = {});
  ~StandaloneVolumeTradingGUI() override;

  // Shows the window and runs the event loop until it closes; returns the loop's exit code.
  int run();
  // The engine's log sink: posts the line to the GUI thread and returns at once.
  void _gui_log_callback(const std::string& level, const std::string& message);
  void _add_log(const std::string& level, const std::string& message);
  // Writes every kept log line (UTF-8, one per line) to `file`; returns "" when written, else
  // why not (it cannot be written, or it is a file the program keeps, or a symlink).
  std::string save_log(const QString& file) const;
  void _start_trading();
  void _stop_trading();
  void _update_ui_loop();
  void _start_auto_scanner();
  // Rebuilds the market and statistics tables from the engine once.
  void refresh_tables();
  // Closing while workers run or shares are held asks first, listing the holdings; "停止并卖出后
  // 退出" stops trading and closes once every worker has ended (holdings sold, or the stop grace
  // spent). With nothing held and no worker, it closes without asking. With "关闭时最小化到托盘"
  // chosen and a tray present, it hides the window instead.
  void closeEvent(QCloseEvent* event) override;
  // Shows the run as it is: the status line, the button that stands and whether it may be
  // pressed (not while workers still sell after a stop), and the tray's tooltip.
  void update_run_state();
  // Returns the tray's tooltip: the status and today's volume.
  QString tray_tooltip() const;
  // Shows the About box: version, licence, and where the files are.
  void show_about();
  // Opens the user's guide (Markdown at `file`) in a window of the program, pictures included.
  void show_guide(const QString& file);
  class QDialog* guide_window_ = nullptr;
  class QTextBrowser* guide_view_ = nullptr;
  // Gives the fixed colours (status line, log levels, chart) their light or dark variants for
  // the palette now in use; runs again whenever the palette changes.
  void apply_palette_colours();

  std::shared_ptr<BotEngine> bot;
  const std::string config_file = "config.json";
  ParamSpinBox* spread_threshold_var;
  ParamSpinBox* buy_amount_var;
  ParamSpinBox* sell_interval_var;
  ParamSpinBox* monitor_interval_var;
  ParamSpinBox* max_loss_account_var;  // daily limits, 0 = off
  ParamSpinBox* max_loss_total_var;
  ParamSpinBox* volume_target_var;
  ParamSpinBox* sell_floor_var;  // percent below the buy price a sell may go (0: no floor)
  // Beside each daily limit: today's figure it is measured against, read off the GUI thread.
  QLabel* today_loss_account_label;
  QLabel* today_loss_total_label;
  QLabel* today_volume_label;
  QPushButton* start_btn;
  QPushButton* stop_btn;
  QLabel* status_label = nullptr;
  QTreeWidget* markets_tree;
  QTreeWidget* acc_stats_tree;
  QTreeWidget* acc_totals_tree;  // the totals row below the accounts, always in view
  QListView* logs_view;  // the log: one line per row, coloured by level when drawn
  LogModel* log_model_ = nullptr;
  LogFilter* log_filter_ = nullptr;
  // Returns the lines the log shows (as filtered), one per line.
  QString shown_log_text() const;
  // Forgets every kept log line.
  void clear_log();
  QPushButton* new_lines_below_ = nullptr;  // "有新日志 ↓": lines arrived while the reader was scrolled up
  QComboBox* log_filter_var;  // 全部 / 交易 / 警告和错误
  QLineEdit* log_search_var;
  QPushButton* save_log_btn;
  QLabel* log_saved_label;  // where the log was saved last
  QTabWidget* notebook;
  QSplitter* monitor_splitter;  // the tables above, the log below
  QSplitter* tables_splitter = nullptr;  // the market table left, the accounts right (below when narrow)
  static constexpr int kTablesSideBySide = 1150;  // the narrowest window that shows them side by side
  QSystemTrayIcon* tray = nullptr;        // shown where the desktop has a tray
  QMenu* tray_menu = nullptr;
  QAction* tray_start_action_ = nullptr;  // enabled when a start can be made
  QAction* tray_stop_action_ = nullptr;   // enabled while trading runs
  QAction* notify_action = nullptr;         // 桌面通知 (on by default)
  QAction* close_to_tray_action = nullptr;
  QAction* dark_action = nullptr;  // 深色界面 (off: the desktop's palette)  // 关闭时最小化到托盘 (off by default)
  QString last_notice;            // title and text of the last notification, for the curious
  QAction* unmute_action = nullptr;  // 恢复所有账户的通知
  // Asks whether to stop notifications for `account` (a note) and, if so, keeps the choice.
  void offer_mute(const QString& account);
  AccountTab* account_tab;
  HistoryTab* history_tab;

 protected:
  void changeEvent(QEvent* event) override;
  // Lets the menus' shortcuts through where a text input would take them for itself.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The first show fits the frame (decorations included) to the screen's free area.
  void showEvent(QShowEvent* event) override;
  // A narrow window puts the accounts' table below the ranking.
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Shrinks the window so that its frame fits the free area of its screen, and moves it onto it.
  void fit_frame_to_screen();
  bool frame_fitted_ = false;
  QList<QKeySequence> menu_keys_;  // the menus' shortcuts
  QSize chosen_size_;  // the size the window gave itself (specified, kept, or the screen's)

 public:

 private:
  static constexpr std::size_t kKeptLogLines = 20000;
  // Applies the filter and the search to the log.
  void rebuild_log();
  bool follow_scheduled_ = false;  // the log scrolls to its bottom at the next pass of the event loop
  bool log_following_ = true;      // the reader is at the log's end: new lines scroll into view
  void _init_data();
  void _create_main_interface();
  QWidget* _create_main_monitor_tab();
  QGroupBox* _create_log_pane();  // the log's tools and lines
  void set_status(const std::string& text);
  // Reads today's figures from the journal off the GUI thread (at most every two seconds):
  // each account's for the statistics table, and those of the limits shown beside them.
  void refresh_limit_figures();
  BackgroundJob limit_job_;
  double limit_figures_read_at_ = 0;  // steady seconds
  // Each account's figures today (key: account_key), from the journal; none before the first read.
  std::optional<std::map<std::string, Figures>> today_by_account_;
  std::optional<std::map<std::string, Figures>> all_time_by_account_;  // since the journal began
  // Passes the limits as typed to the engine (they take effect at once) and, when `keep` and
  // they changed, keeps them in config.json; nothing when one is not a number.
  void apply_limits(bool keep = true);
  // Fills the parameter fields with the values kept in config.json.
  void load_kept_settings();
  // Returns each kept setting's name with its field.
  std::vector<std::pair<const char*, ParamSpinBox*>> setting_fields() const;
  // Returns true when every parameter field holds a number in its range; otherwise names each
  // field that does not in one message, puts the focus on the first, and returns false.
  bool parameters_valid();
  // Keeps the parameter fields that hold numbers in config.json; a failure goes to the log.
  void keep_settings();

  // Where engine threads post their lines; cleared when the window goes away.
  struct SinkTarget {
    std::mutex mutex;
    StandaloneVolumeTradingGUI* window = nullptr;
    StatusLog status_log;  // the lines the status page shows
  };
  std::shared_ptr<SinkTarget> sink_target_ = std::make_shared<SinkTarget>();
  // config.json read again when it changes or at SIGUSR1 (started with the first load).
  std::shared_ptr<ConfigReloader> config_reloader_;
  void close_when_workers_end();
  // Asks what to do with a run or holdings left; returns true when the window may close now.
  bool confirm_close(const std::vector<Holding>& held, bool running, bool held_known);
  // Menus, tray and the kept window state.
  void create_menus_and_tray();
  // Returns the window's kept settings; where window.conf is a symbolic link, settings kept for
  // this run only (its target is never read or written), after one ERROR line.
  std::unique_ptr<QSettings> window_settings();
  std::unique_ptr<QTemporaryDir> settings_for_this_run_;
  void restore_window_state();
  void save_window_state();
  // Shows a notification for a log line that needs the trader (once per cause a minute).
  void notify_for(const std::string& level, const std::string& message);
  NoticeGate notice_gate_;
  QSet<QString> muted_accounts_;  // notes whose notifications the trader stopped
  QString last_notice_account_;   // the account the last notification named
  bool trading_shown_ = false;  // the stop button stands
  bool closing_ = false;        // stopping to close
  bool quitting_ = false;       // the tray's 退出: close for real
  std::atomic<double> check_amount_{10};  // the buy amount the account check measures against
  bool told_in_tray_ = false;   // the first close to the tray said so
  bool error_unseen_ = false;   // an ERROR line arrived while the window was not looked at
  TrayState tray_state_shown_ = TrayState::Idle;
  TrayState status_state_ = TrayState::Idle;  // the status line's colour follows it
  double today_volume_ = -1;    // all accounts, from the last read of the limits' figures
  BackgroundJob close_job_;

  WindowOptions options_;
  std::unique_ptr<Dialogs> own_dialogs_;
  bool close_confirmed_ = false;
  std::unique_ptr<RowTable> markets_table_, stats_table_;  // the monitor's tables, updated in place
  std::unique_ptr<StatusService> status_page_;  // last: it goes before the engine it reads
};

}  // namespace corvantis
