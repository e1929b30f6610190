// The run as the window shows it (status line, buttons, tray tooltip) and closing the window:
// what is asked, waiting for the workers to sell before it goes, and the exit code it ends with.
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include "gui/monitor_format.hpp"
#include "gui/program_icon.hpp"
#include "gui/run_status.hpp"
#include "gui/exit_codes.hpp"
#include "gui/standalone_gui.hpp"
#include "gui/stop_report.hpp"

namespace corvantis {

void StandaloneVolumeTradingGUI::update_run_state() {
  const RunPicture run = run_picture(*bot);
  if (trading_shown_ && !run.trading && !closing_)
    _add_log("WARNING", "交易已自行停止 (详见上方日志)");  // the engine stopped it (the journal failed, say)
  trading_shown_ = run.trading;
  stop_btn->setVisible(run.trading);
  start_btn->setVisible(!run.trading);
  // A start while the last stop's workers still sell would find them still running.
  const bool may_start = run.trading || run.live_workers == 0;
  start_btn->setEnabled(may_start);
  start_btn->setToolTip(may_start ? "" : "正在卖出持仓，所有账户结束后才能再次启动");
  if (!closing_) set_status(status_text(run) + clock_note(bot->chain().clock_ahead_s()));
  const TrayState running = tray_state(run.trading, run.live_workers, run.enabled, run.paused, false);
  const TrayState state = closing_ ? TrayState::Stopping : running;
  if (state != status_state_) {
    status_state_ = state;
    QPalette palette = status_label->palette();
    palette.setColor(QPalette::WindowText, status_colour(palette, state));
    status_label->setPalette(palette);
  }
  if (tray_start_action_) tray_start_action_->setEnabled(!run.trading && may_start && !closing_);
  if (tray_stop_action_) tray_stop_action_->setEnabled(run.trading && !closing_);
  if (tray) {
    tray->setToolTip(tray_tooltip());
    const TrayState shown = error_unseen_ ? TrayState::Error : running;
    if (shown != tray_state_shown_) tray->setIcon(tray_icon(shown)), tray_state_shown_ = shown;
  }
}

QString StandaloneVolumeTradingGUI::tray_tooltip() const {
  QString tip = "Corvantis — " + status_label->text();
  if (today_volume_ >= 0) tip += QString::fromStdString("\n今日交易量: " + fixed(today_volume_, 2) + " U");
  return tip;
}

void StandaloneVolumeTradingGUI::closeEvent(QCloseEvent* event) {
  if (close_confirmed_) {
    save_window_state();
    event->accept();
    return;
  }
  if (!quitting_ && close_to_tray_action->isChecked() && tray->isVisible()) {
    event->ignore();
    hide();
    if (!told_in_tray_) {  // once, so that a hidden window is never a surprise
      told_in_tray_ = true;
      tray->showMessage("Corvantis 仍在运行", "窗口已最小化到托盘；从托盘菜单选择“退出”可退出程序。",
                        QSystemTrayIcon::Information, 8000);
    }
    return;
  }
  quitting_ = false;
  event->ignore();
  if (closing_) {
    // Already stopping to close: a second close may go at once.
    const int choice = options_.dialogs->choose(
        this, "确认退出", "正在卖出持仓，卖完后自动退出。\n\n现在立即退出？未卖出的持仓留在订单日志中，下次启动时先卖出。",
        {"立即退出", "继续等待"});
    if (choice == 0) {
      close_confirmed_ = true;
      save_window_state();
      event->accept();
    }
    return;
  }
  if (bot->live_workers() > 0 || bot->trading_running()) {
    const auto held = bot->holding_list();
    if (confirm_close(*held, true, true)) {
      save_window_state();
      event->accept();
    }
    return;
  }
  // Nothing runs: what is held is read from the journal itself (the snapshot may be a second
  // behind the last sell), off the GUI thread.
  auto held = std::make_shared<std::optional<std::vector<Holding>>>();
  close_job_.start(
      this,
      [engine = bot, held] {
        if (std::shared_ptr<OrderJournal> journal = engine->journal()) *held = journal->holdings({}, 1000);
      },
      [this, held](const std::string& error) {
        const bool known = error.empty() && held->has_value();
        const std::vector<Holding> list = known ? **held : *bot->holding_list();
        if ((known && list.empty()) || confirm_close(list, false, known)) {
          close_confirmed_ = true;
          close();
        }
      });
}

bool StandaloneVolumeTradingGUI::confirm_close(const std::vector<Holding>& held, bool running, bool held_known) {
  // With nothing trading there is nothing to stop: only the holdings to sell.
  // While workers sell, the list follows what they still hold.
  auto question = [this, running, held, held_known] {
    const bool selling = bot->live_workers() > 0;
    return close_question(running, selling ? *bot->holding_list() : held, bot->account_views(), held_known);
  };
  const int choice = options_.dialogs->choose_live(this, "确认退出", question,
                                                   {running ? "停止并卖出后退出" : "卖出持仓后退出", "立即退出", "取消"});
  if (choice == 1) {
    // What is held stays in the order journal and is sold first at the next start.
    close_confirmed_ = true;
    return true;
  }
  if (choice != 0) return false;
  closing_ = true;
  if (bot->trading_running()) _stop_trading();
  set_status("⏳ 正在停止：卖出持仓后自动退出...");
  if (!held.empty() && bot->live_workers() == 0) bot->sell_holdings();
  // Checked once this close event has returned: a close() made inside it would be ignored, and
  // the workers may all have ended already.
  QTimer::singleShot(0, this, [this] { close_when_workers_end(); });
  return false;
}

void StandaloneVolumeTradingGUI::close_when_workers_end() {
  if (bot->live_workers() == 0) {
    close_confirmed_ = true;
    close();
    return;
  }
  QTimer::singleShot(200, this, [this] { close_when_workers_end(); });
}

int StandaloneVolumeTradingGUI::run() {
  show();
  int code = QApplication::exec();
  // The process ends at once after this, without closing the engine: the journal's main file
  // takes what its write-ahead log holds first.
  bot->checkpoint_journal();
  // A close that left shares held or orders unsettled ("立即退出") says so in its exit code, and
  // to the user's phone where alerts are set (sent before the process ends, at most about 10 s).
  if (code == kExitOk) {
    const Leftovers left = read_leftovers(*bot);
    log_awaiting_settlement(*bot, left);
    code = exit_code_after_stop(left);
    if (code == kExitLeftHeld)
      bot->log("WARNING", "窗口已关闭，退出：仍有持仓 " + std::to_string(left.held.size()) + " 项、未确认的订单 " +
                              std::to_string(left.unsettled.size()) + " 笔（保留在订单日志中，下次开始交易时先处理）");
  }
  bot->alerts().close();
  return code;
}

}  // namespace corvantis
