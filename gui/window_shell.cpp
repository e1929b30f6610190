// What surrounds the monitor: the menus (settings, help), the tray icon and its menu,
// notifications, the About box, and the window's geometry and splitter kept between runs.
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QStandardPaths>
#include <QUrl>
#include <chrono>

#include "config/config_loader.hpp"
#include "gui/check_command.hpp"
#include "gui/check_dialog.hpp"
#include "gui/guide_view.hpp"
#include "gui/palette_colours.hpp"
#include "gui/program_icon.hpp"
#include "gui/save_paths.hpp"
#include "gui/standalone_gui.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns the user's guide beside the installed program, in the checkout it was built in (a
// build folder inside it or anywhere else), or where the system installs it; "" when there is none.
QString user_guide_file() {
  const QString bin = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {bin + "/../share/doc/corvantis/使用说明.md", bin + "/../docs/使用说明.md",
                                   QString::fromUtf8(CORVANTIS_SOURCE_DOCS "/使用说明.md"),
                                   QString("/usr/share/doc/corvantis/使用说明.md")})
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
  return "";
}

}  // namespace

void StandaloneVolumeTradingGUI::create_menus_and_tray() {
  // 文件: each shortcut listed here is the action's own, so it works from every tab.
  QMenu* file_menu = menuBar()->addMenu("文件(&F)");
  QAction* save = file_menu->addAction("保存日志(&S)…", this, [this] { save_log_btn->click(); });
  save->setShortcut(QKeySequence::Save);
  QAction* exporting = file_menu->addAction("导出历史(&E)…", this, [this] {
    notebook->setCurrentWidget(history_tab);
    history_tab->export_btn->click();
  });
  exporting->setShortcut(QKeySequence("Ctrl+E"));
  QAction* find = file_menu->addAction("搜索日志(&F)", this, [this] {
    notebook->setCurrentIndex(0);
    log_search_var->setFocus();
    log_search_var->selectAll();
  });
  find->setShortcut(QKeySequence::Find);
  file_menu->addAction("检查账户(&C)…", this, [this] {
    // One dialog, kept: a check under way goes on while it is hidden.
    auto* dialog = findChild<AccountCheckDialog*>();
    if (!dialog) {
      dialog = new AccountCheckDialog(this, [this] {
        const std::filesystem::path config = bot->_get_config_path();
        return check_accounts(accounts_to_check(read_config_document(config)), real_check_deps(config, check_amount_.load()));
      });
    }
    check_amount_ = buy_amount_var->number().value_or(10.0);
    dialog->show();
    dialog->raise();
    dialog->start();
  });
  file_menu->addSeparator();
  QAction* quit = file_menu->addAction("退出(&Q)", this, [this] {
    quitting_ = true;  // a real close, even where closing goes to the tray
    close();
  });
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
  QMenu* settings_menu = menuBar()->addMenu("设置(&S)");
  notify_action = settings_menu->addAction("桌面通知");
  notify_action->setCheckable(true);
  notify_action->setToolTip("账户暂停、持仓搁置、请求反复失败、交易自行停止时通知（每个账户每类每分钟最多一次，三次之后每小时最多一次）；"
                            "点击通知可选择不再提醒该账户");
  unmute_action = settings_menu->addAction("恢复所有账户的通知", this, [this] {
    muted_accounts_.clear();
    window_settings()->setValue("muted_notice_accounts", QStringList());
    unmute_action->setEnabled(false);
    _add_log("INFO", "已恢复所有账户的桌面通知");
  });
  unmute_action->setEnabled(false);
  close_to_tray_action = settings_menu->addAction("关闭窗口时最小化到托盘");
  close_to_tray_action->setCheckable(true);
  dark_action = settings_menu->addAction("深色界面");
  dark_action->setCheckable(true);
  dark_action->setToolTip("不选时使用桌面的配色");
  QMenu* help_menu = menuBar()->addMenu("帮助(&H)");
  for (QMenu* menu : {file_menu, settings_menu, help_menu}) menu->setToolTipsVisible(true);
  QAction* guide = help_menu->addAction("使用说明(&G)");
  guide->setShortcut(QKeySequence::HelpContents);
  connect(guide, &QAction::triggered, this, [this] {
    const QString file = user_guide_file();
    if (file.isEmpty()) {
      options_.dialogs->warning(this, "使用说明", "未找到使用说明。它在源代码的 docs/使用说明.md，安装包中在 /usr/share/doc/corvantis/。");
      return;
    }
    show_guide(file);
  });
  help_menu->addAction("关于 Corvantis(&A)", this, [this] { show_about(); });
  help_menu->addAction("关于 Qt", this, [this] { QMessageBox::aboutQt(this, "关于 Qt"); });

  // A text input with the focus would take some of these keys for itself (Ctrl+E moves to the
  // end of the line on X11): the menus' keys go to the menus wherever the focus is.
  for (QMenu* menu : {file_menu, settings_menu, help_menu})
    for (QAction* action : menu->actions())
      if (!action->shortcut().isEmpty()) menu_keys_ << action->shortcut();
  qApp->installEventFilter(this);

  tray = new QSystemTrayIcon(program_icon(), this);
  tray_menu = new QMenu(this);
  tray_menu->addAction("显示窗口", this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  tray_start_action_ = tray_menu->addAction("🚀 启动刷量交易", this, [this] {
    if (!bot->trading_running() && start_btn->isEnabled()) _start_trading();
  });
  tray_stop_action_ = tray_menu->addAction("⏹️ 停止交易", this, [this] {
    if (bot->trading_running()) _stop_trading();
  });
  tray_stop_action_->setEnabled(false);  // only what can be done now
  tray_menu->addSeparator();
  tray_menu->addAction("退出", this, [this] {
    quitting_ = true;
    showNormal();
    close();
  });
  tray->setContextMenu(tray_menu);
  connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) isVisible() ? hide() : (showNormal(), activateWindow());
  });
  // A click on a notification that names an account offers to stop them for that account.
  connect(tray, &QSystemTrayIcon::messageClicked, this, [this] { offer_mute(last_notice_account_); });
  tray->setToolTip(tray_tooltip());
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray->show();
  close_to_tray_action->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
}

bool StandaloneVolumeTradingGUI::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const QKeySequence pressed(key->keyCombination());
  for (const QKeySequence& menu_key : menu_keys_)
    if (menu_key.matches(pressed) == QKeySequence::ExactMatch) {
      event->ignore();  // not the input's: the shortcut goes ahead
      return true;
    }
  return false;
}

void StandaloneVolumeTradingGUI::show_guide(const QString& file) {
  // Shown here, with its pictures: a desktop without a program for Markdown opens it too.
  if (!guide_window_) {
    guide_window_ = new QDialog(this);
    guide_window_->setWindowTitle("Corvantis 使用说明");
    auto* layout = new QVBoxLayout(guide_window_);
    guide_view_ = new GuideView(guide_window_);
    guide_view_->setOpenExternalLinks(true);
    layout->addWidget(guide_view_);
    const QRect free = screen()->availableGeometry();
    guide_window_->resize(std::min(1000, free.width() - 40), std::min(900, free.height() - 60));
  }
  guide_view_->setSource(QUrl::fromLocalFile(file), QTextDocument::MarkdownResource);
  static_cast<GuideView*>(guide_view_)->fit_pictures();
  guide_window_->show();
  guide_window_->raise();
}

void StandaloneVolumeTradingGUI::notify_for(const std::string& level, const std::string& message) {
  if (notify_action == nullptr || !notify_action->isChecked()) return;
  std::optional<Notice> notice = notice_for(level, message);
  if (!notice || muted_accounts_.contains(QString::fromStdString(notice->account))) return;
  if (!notice_gate_.allow(notice->cause, steady_seconds())) return;
  last_notice_account_ = QString::fromStdString(notice->account);
  // The notification server reads markup: an account's note or an exchange's text is shown as
  // text, never as a link or a picture.
  const QString title = QString::fromStdString(visible_text(notice->title)).toHtmlEscaped();
  const QString text = QString::fromStdString(visible_text(notice->text)).toHtmlEscaped();
  last_notice = title + "|" + text;
  if (tray->isVisible() && QSystemTrayIcon::supportsMessages())
    tray->showMessage(title, text,
                      level == "ERROR" ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning, 10000);
  else
    QApplication::alert(this);  // no tray: the task bar entry asks for attention
}

void StandaloneVolumeTradingGUI::offer_mute(const QString& account) {
  if (account.isEmpty() || muted_accounts_.contains(account)) return;
  const int choice = options_.dialogs->choose(
      this, "桌面通知", "账户 " + account + " 的通知。\n\n不再为此账户弹出通知？日志照常记录；可在“设置 → 恢复所有账户的通知”中恢复。",
      {"不再提醒此账户", "继续提醒"});
  if (choice != 0) return;
  muted_accounts_.insert(account);
  window_settings()->setValue("muted_notice_accounts", QStringList(muted_accounts_.begin(), muted_accounts_.end()));
  unmute_action->setEnabled(true);
  _add_log("INFO", "已不再为账户 " + account.toStdString() + " 弹出桌面通知");
}

void StandaloneVolumeTradingGUI::show_about() {
  const std::filesystem::path config = bot->_get_config_path();
  const QString saves = QFileInfo(default_save_path("x", "txt")).absolutePath();
  QMessageBox box(this);
  box.setWindowTitle("关于 Corvantis");
  box.setIconPixmap(program_icon().pixmap(64, 64));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString("Corvantis %1\n预测市场多账户刷量交易").arg(CORVANTIS_VERSION));
  // Each path on a line of its own, never broken inside, and a link that opens its folder.
  auto path_line = [](const QString& label, const QString& file, bool is_folder) {
    const QString folder = is_folder ? file : QFileInfo(file).absolutePath();
    return label + ": <a href=\"" + QUrl::fromLocalFile(folder).toString().toHtmlEscaped() +
           "\"><span style=\"white-space: pre\">" + file.toHtmlEscaped() + "</span></a>";
  };
  QStringList lines;
  lines << "许可: 专有软件，保留所有权利。所用的开源库（Qt 6、libcurl、SQLite、Crypto++、libsecp256k1 等）按各自的许可使用。"
        << "" << path_line("配置文件", QString::fromStdString(config.string()), false)
        << path_line("订单日志", QString::fromStdString(journal_path_for(config).string()), false)
        << path_line("日志与导出默认保存到", saves, true)
        << path_line("窗口设置", window_settings()->fileName(), false) << "" << "点击路径打开它所在的文件夹。";
  box.setInformativeText("<qt>" + lines.join("<br>") + "</qt>");
  box.setTextInteractionFlags(Qt::TextBrowserInteraction);
  if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) label->setOpenExternalLinks(true);
  box.addButton("确定", QMessageBox::AcceptRole);
  box.exec();
}

std::unique_ptr<QSettings> StandaloneVolumeTradingGUI::window_settings() {
  if (settings_for_this_run_)
    return std::make_unique<QSettings>(settings_for_this_run_->filePath("window.conf"), QSettings::IniFormat);
  auto kept = options_.settings_file.empty()
                  ? std::make_unique<QSettings>("corvantis", "window")
                  : std::make_unique<QSettings>(QString::fromStdString(options_.settings_file), QSettings::IniFormat);
  // Written through a symbolic link, the settings would replace whatever file it points at.
  if (!QFileInfo(kept->fileName()).isSymLink()) return kept;
  const std::string file = kept->fileName().toStdString();
  kept.reset();
  settings_for_this_run_ = std::make_unique<QTemporaryDir>();
  _add_log(
      "ERROR", "窗口设置文件 " + file + " 是一个符号链接，不予读写：本次运行的窗口设置不会保存。请删除该链接（程序会新建普通文件）");
  return std::make_unique<QSettings>(settings_for_this_run_->filePath("window.conf"), QSettings::IniFormat);
}

void StandaloneVolumeTradingGUI::restore_window_state() {
  std::unique_ptr<QSettings> kept = window_settings();
  notify_action->setChecked(kept->value("notifications", true).toBool());
  close_to_tray_action->setChecked(kept->value("close_to_tray", false).toBool() && close_to_tray_action->isEnabled());
  connect(notify_action, &QAction::toggled, this, [this](bool on) { window_settings()->setValue("notifications", on); });
  for (const QString& account : kept->value("muted_notice_accounts").toStringList()) muted_accounts_.insert(account);
  unmute_action->setEnabled(!muted_accounts_.isEmpty());
  connect(close_to_tray_action, &QAction::toggled, this,
          [this](bool on) { window_settings()->setValue("close_to_tray", on); });
  dark_action->setChecked(kept->value("dark", false).toBool());
  if (dark_action->isChecked()) use_dark_palette(true);
  connect(dark_action, &QAction::toggled, this, [this](bool on) {
    window_settings()->setValue("dark", on);
    use_dark_palette(on);
  });
  apply_palette_colours();
  if (kept->contains("geometry")) restoreGeometry(kept->value("geometry").toByteArray());
  if (kept->contains("monitor_splitter")) monitor_splitter->restoreState(kept->value("monitor_splitter").toByteArray());
  if (kept->contains("tables_splitter")) tables_splitter->restoreState(kept->value("tables_splitter").toByteArray());
  // A geometry kept on a larger screen (or one since unplugged) is brought back onto this one.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect free = screen->availableGeometry();
    if (!isMaximized()) {
      resize(size().boundedTo(free.size()));
      if (!free.intersects(frameGeometry())) move(free.topLeft());
    }
  }
  chosen_size_ = size();
}

void StandaloneVolumeTradingGUI::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && status_label != nullptr) apply_palette_colours();
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && error_unseen_) {
    error_unseen_ = false;  // the trader is looking at the log
    update_run_state();
  }
}

void StandaloneVolumeTradingGUI::apply_palette_colours() {
  const QPalette now = palette();
  logs_view->viewport()->update();  // each line takes its colour from the palette as it is drawn
  history_tab->apply_palette(now);
}

void StandaloneVolumeTradingGUI::save_window_state() {
  std::unique_ptr<QSettings> kept = window_settings();
  kept->setValue("geometry", saveGeometry());
  kept->setValue("monitor_splitter", monitor_splitter->saveState());
  kept->setValue("tables_splitter", tables_splitter->saveState());
}

}  // namespace corvantis
