// The main window on the offscreen platform: the monitor, the log, the layout and the history tab.
#include <fstream>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTextBrowser>
#include <QDialog>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextImageFormat>
#include <QFileInfo>
#include <QMenuBar>

#include "gui/save_paths.hpp"
#include "gui/headless.hpp"
#include "gui/window_fixture.hpp"

namespace corvantis {

class WindowTest : public QObject, protected WindowFixture {
  Q_OBJECT

 private slots:
  void init() { reset_fixture(); }
  void cleanup() { window_.reset(); }

  void startupOrder() {
    make_window(30);
    // The first line says the mode and the one folder of the run's files.
    QVERIFY2(log_lines().value(0).startsWith("[INFO] 真实交易，数据目录: "), qPrintable(log_lines().value(0)));
    QCOMPARE(log_lines().value(1), QString("[INFO] GUI 初始化完成"));
    QTRY_VERIFY(log_lines().contains("[INFO] ✅ 市场行情扫描器已启动..."));
    QTRY_VERIFY(log_lines().contains("[INFO] 后台已预加载 0 个账户"));
    QCOMPARE(window_->windowTitle(), QString("Corvantis v3.0"));
    QCOMPARE(window_->notebook->tabText(0), QString("🏠 运行监控"));
    QCOMPARE(window_->notebook->tabText(1), QString("👥 账户管理"));
    QVERIFY(window_->bot->scanner_running());
  }

  void startAndStop() {
    make_window();
    QVERIFY(!window_->start_btn->isHidden());
    QVERIFY(window_->stop_btn->isHidden());
    QCOMPARE(window_->status_label->text(), QString("市场扫描中 (交易暂停)"));
    window_->spread_threshold_var->setText("0.2");
    window_->buy_amount_var->setText("25");
    window_->sell_interval_var->setText("0.5");
    window_->monitor_interval_var->setText("99");  // beyond the range: refused and named
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(!window_->bot->trading_running());
    QVERIFY(dialogs_.shown.last().startsWith("warning|参数有误|以下参数无效，交易未启动：\n扫描间隔(s): 应为 0.5 到 10 之间的数字"));
    window_->monitor_interval_var->setText("9.5");
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(window_->start_btn->isHidden());
    QVERIFY(!window_->stop_btn->isHidden());
    QCOMPARE(window_->status_label->text(), QString("🔥 正在全力刷量中..."));
    StrategyParams p = window_->bot->params();
    QCOMPARE(p.spread_threshold, 0.2);
    QCOMPARE(p.buy_amount_usdt, 25.0);
    QCOMPARE(p.sell_interval, 0.5);
    QCOMPARE(p.monitor_interval, 9.5);
    QVERIFY(window_->bot->trading_running());
    QTest::mouseClick(window_->stop_btn, Qt::LeftButton);
    QVERIFY(!window_->start_btn->isHidden());
    QCOMPARE(window_->status_label->text(), QString("市场扫描中 (交易暂停)"));
    QTRY_VERIFY(log_lines().contains("[WARNING] >>> 停止指令已发出 (若有持仓将继续执行直到卖出) <<<"));
    QStringList lines = log_lines();
    QVERIFY(lines.indexOf("[SUCCESS] 交易线程已激活！") >= 0);
    QVERIFY(lines.indexOf("[WARNING] 交易已暂停 (市场扫描仍在继续)") <
            lines.indexOf("[WARNING] >>> 停止指令已发出 (若有持仓将继续执行直到卖出) <<<"));
  }

  // Closing while a worker runs asks first; "no" keeps trading, "yes" stops and closes once the
  // workers have ended.
  void closeAsksThenWaitsForTheWorkers() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0x55b023afbd378a433336a18c5a53231a2d433d6a",
      "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
      "proxy_wallet_address": "0xca71af068ee220f061632f497f6606eb8cc3b743"}]})");
    make_window(60000, std::make_shared<test::ScaledClock>(0.001));
    window_->show();
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{1});
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QTRY_COMPARE(window_->bot->live_workers(), 1);
    dialogs_.choice = 2;  // 取消
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QVERIFY(window_->bot->trading_running());
    QCOMPARE(dialogs_.shown.last(), QString("choose|确认退出|停止并卖出后退出/立即退出/取消"));
    QVERIFY(window_->tray_stop_action_->isEnabled());  // the tray offers only what can be done
    QVERIFY(!window_->tray_start_action_->isEnabled());
    dialogs_.choice = 0;
    window_->close();
    QCOMPARE(window_->status_label->text(), QString("⏳ 正在停止：卖出持仓后自动退出..."));
    QVERIFY(!window_->bot->trading_running());
    // A second close while it sells offers to go at once.
    dialogs_.choice = 1;  // 继续等待
    window_->close();
    QCOMPARE(dialogs_.shown.last(), QString("choose|确认退出|立即退出/继续等待"));
    QTRY_VERIFY2(!window_->isVisible(), qPrintable(window_->shown_log_text()));
    QCOMPARE(window_->bot->live_workers(), 0);

    // "立即退出" closes at once, workers or not; with trading off and nothing held no one is asked.
    make_window(60000, std::make_shared<test::ScaledClock>(0.001));
    window_->show();
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{1});
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    dialogs_.choice = 1;
    QVERIFY(window_->close());
    make_window();
    window_->show();
    const qsizetype asked = dialogs_.shown.size();
    window_->close();  // the journal is read off the GUI thread first
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(dialogs_.shown.size(), asked);

    // "停止并卖出后退出" when no worker is left to wait for (here: trading with no account) still
    // closes the window.
    write_config(R"({"accounts": []})");
    make_window();
    window_->show();
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(window_->bot->trading_running());
    dialogs_.choice = 0;
    window_->close();
    QTRY_VERIFY(!window_->isVisible());
  }

  // Save dialogs open in Documents, else the home folder, on a name with the date.
  void savePathsCarryTheDate() {
    const QDate day(2026, 12, 18);
    const QString home = QString::fromStdString(dir_->path().string());
    QCOMPARE(default_save_path("corvantis-log", "txt", day, home, "/home/x"), home + "/corvantis-log-2026-12-18.txt");
    QCOMPARE(default_save_path("corvantis-orders", "csv", day, home + "/没有这个文件夹", home),
             home + "/corvantis-orders-2026-12-18.csv");
    QCOMPARE(default_save_path("a", "txt", day, "", home), home + "/a-2026-12-18.txt");
  }

  void messageBoxesSpeakChinese() {
    QVERIFY(install_chinese_translations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
    auto question = MessageBoxDialogs::make_box(nullptr, QMessageBox::Question, "确认", "?", true);
    QStringList labels;
    for (QAbstractButton* b : question->buttons()) labels << b->text();
    QCOMPARE(labels, (QStringList{"是", "否"}));
    QCOMPARE(question->defaultButton()->text(), QString("是"));
    auto careful = MessageBoxDialogs::make_box(nullptr, QMessageBox::Question, "确认", "?", true, false);
    QCOMPARE(careful->defaultButton()->text(), QString("否"));
    QCOMPARE(careful->escapeButton()->text(), QString("否"));
    auto notice = MessageBoxDialogs::make_box(nullptr, QMessageBox::Warning, "错误", "!", false);
    QCOMPARE(notice->buttons().size(), 1);
    QCOMPARE(notice->buttons().first()->text(), QString("确定"));
  }

  void lettersChangeNothing() {
    make_window();
    QCoreApplication::processEvents();
    int lines = log_lines().size();
    window_->buy_amount_var->setText("abc");
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(!window_->start_btn->isHidden());
    QCOMPARE(window_->status_label->text(), QString("市场扫描中 (交易暂停)"));
    QCOMPARE(window_->bot->params().buy_amount_usdt, 10.0);
    QVERIFY(!window_->bot->trading_running());
    QCOMPARE(log_lines().size(), lines);
  }

  void spinArrowsStayInRange() {
    make_window();
    window_->spread_threshold_var->stepBy(1);
    QCOMPARE(window_->spread_threshold_var->text(), QString("0.11"));
    window_->monitor_interval_var->stepBy(100);
    QCOMPARE(window_->monitor_interval_var->text(), QString("10.0"));
    QCOMPARE(window_->buy_amount_var->text(), QString("10.0"));
  }

  void marketTable() {
    make_window();
    QCOMPARE(window_->markets_tree->topLevelItemCount(), 0);
    auto entry = [](double bid, double ask, double spread, bool valid, std::string title) {
      MarketEntry e;
      e.title = title, e.direction = "Yes", e.bid_p = bid, e.ask_p = ask, e.spread = spread, e.valid = valid;
      return e;
    };
    MarketList many;
    for (int i = 0; i < 45; ++i) many.push_back(entry(48, 48.1, 0.1, i % 2 == 0, "M" + std::to_string(i)));
    window_->bot->scanner().publish(many);
    window_->_update_ui_loop();
    QCOMPARE(window_->markets_tree->topLevelItemCount(), 30);
    QCOMPARE(row_texts(window_->markets_tree, 0), (QStringList{"M0", "Yes", "48.0", "48.1", "0.1", "0.0000", "✅"}));
    QCOMPARE(row_texts(window_->markets_tree, 29).last(), QString("❌"));
    window_->bot->scanner().publish({entry(1, 2, 1, true, "a"), entry(1, 2, 1, true, "b"), entry(1, 2, 1, true, "c")});
    window_->_update_ui_loop();
    QCOMPARE(window_->markets_tree->topLevelItemCount(), 3);
    window_->bot->scanner().publish({});
    window_->_update_ui_loop();
    QCOMPARE(window_->markets_tree->topLevelItemCount(), 3);  // the last rows stay
  }

  // A market picked in the ranking stays picked as the ranking moves it (by its token), and
  // nothing is picked in its place once it has left the ranking.
  void selectionFollowsTheMarket() {
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTreeWidget* tree = window_->markets_tree;
    auto rank = [&](const std::vector<int>& tokens) {
      MarketList list;
      for (int t : tokens) {
        MarketEntry e;
        e.title = "市场 " + std::to_string(t), e.token_id = std::to_string(1000 + t), e.direction = "Yes";
        e.bid_p = 40, e.ask_p = 40.1, e.spread = 0.1, e.valid = true;
        list.push_back(e);
      }
      window_->bot->scanner().publish(list);
      window_->refresh_tables();
    };
    auto picked = [&] {
      QStringList titles;
      for (QTreeWidgetItem* item : tree->selectedItems()) titles << item->text(0);
      return titles;
    };
    rank({1, 2, 3, 4, 5});
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
    QCOMPARE(picked(), QStringList{"市场 2"});
    rank({3, 4, 5, 2, 1});
    QCOMPARE(picked(), QStringList{"市场 2"});
    QCOMPARE(tree->currentItem()->text(0), QString("市场 2"));
    QVERIFY(tree->topLevelItem(3)->isSelected());
    rank({3, 4, 5, 1, 6});
    QCOMPARE(picked(), QStringList());
    rank({2, 3});
    QCOMPARE(picked(), QStringList{"市场 2"});  // back in the ranking: picked again
  }

  // Every shortcut the menus list works from every tab, with the focus in a text input too.
  void menuShortcutsWorkFromEveryTab() {
    make_window();
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QList<QAction*> listed;
    for (QAction* menu : window_->menuBar()->actions())
      for (QAction* action : menu->menu()->actions())
        if (!action->shortcut().isEmpty() && action->shortcut() != QKeySequence(QKeySequence::Quit)) listed << action;
    QCOMPARE(listed.size(), 4);  // 保存日志, 导出历史, 搜索日志, 使用说明
    // What a shortcut opens (a file dialog, the export's dates, the guide) is closed again.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      if (window_->guide_window_) window_->guide_window_->hide();
    });
    closer.start(30);
    for (int tab = 0; tab < window_->notebook->count(); ++tab)
      for (bool in_input : {false, true})
        for (QAction* action : listed) {
          window_->notebook->setCurrentIndex(tab);
          QWidget* page = window_->notebook->currentWidget();
          QWidget* focus = page;
          if (in_input)
            for (QLineEdit* edit : page->findChildren<QLineEdit*>())
              if (edit->isVisible()) {
                focus = edit;
                break;
              }
          if (in_input && focus == page) continue;  // a tab without text inputs
          window_->activateWindow();
          QTRY_VERIFY(QApplication::activeWindow() == window_.get());
          focus->setFocus();
          if (in_input)
            QTRY_VERIFY2(QApplication::focusWidget() == (focus->focusProxy() ? focus->focusProxy() : focus),
                         qPrintable(QString("%1 %2 on tab %3: %4").arg(focus->metaObject()->className(), focus->objectName()).arg(tab)
                                        .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")));
          QSignalSpy spy(action, &QAction::triggered);
          QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(), action->shortcut());
          QTRY_VERIFY2(spy.count() == 1, qPrintable(QString("%1 on tab %2%3").arg(action->text()).arg(tab).arg(in_input ? " in an input" : "")));
          QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        }
  }

  // The monitor's tables are updated in place: a selected row, the scroll position and a width
  // the user dragged stay; a column widens only when its text no longer fits.
  void monitorTablesHoldStill() {
    make_window();
    auto ranking = [](const std::string& direction, double bid) {
      MarketList list;
      for (int i = 0; i < 30; ++i) {
        MarketEntry e;
        e.title = "市场 " + std::to_string(i), e.direction = direction, e.bid_p = bid, e.ask_p = bid + 0.1, e.spread = 0.1;
        list.push_back(e);
      }
      return list;
    };
    QTreeWidget* tree = window_->markets_tree;
    window_->bot->scanner().publish(ranking("Yes", 40));
    window_->_update_ui_loop();
    QTreeWidgetItem* chosen = tree->topLevelItem(7);
    tree->setCurrentItem(chosen);
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
    const int scrolled = tree->verticalScrollBar()->value();
    const int direction_width = tree->columnWidth(1);
    window_->bot->scanner().publish(ranking("No", 41));
    window_->_update_ui_loop();
    QCOMPARE(tree->topLevelItem(7), chosen);
    QVERIFY(chosen->isSelected());
    QCOMPARE(tree->verticalScrollBar()->value(), scrolled);
    QCOMPARE(chosen->text(2), QString("41.0"));
    QCOMPARE(tree->columnWidth(1), direction_width);  // "No" fits where "Yes" did
    window_->bot->scanner().publish(ranking("一个很长很长的方向名称", 41));
    window_->_update_ui_loop();
    QVERIFY(tree->columnWidth(1) > direction_width);
    tree->header()->resizeSection(1, 40);  // the user's choice
    window_->bot->scanner().publish(ranking("另一个更长更长更长的方向名称", 42));
    window_->_update_ui_loop();
    QCOMPARE(tree->columnWidth(1), 40);
  }

  void statisticsRows() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0xAA00000000000000000000000000000000000001", "private_key": "0x01"},
                                  {"note": "乙", "eoa_address": "0xaa00000000000000000000000000000000000002", "enabled": false}]})");
    make_window();
    QTRY_VERIFY(log_lines().contains("[INFO] 后台已预加载 2 个账户"));
    window_->_update_ui_loop();
    QCOMPARE(window_->acc_stats_tree->topLevelItemCount(), 2);
    // Today's figures from the journal (volume, rounds, predicted and measured loss).
    QTRY_COMPARE(row_texts(window_->acc_stats_tree, 0), (QStringList{"甲 ", "0.00", "0", "0.000", "0.000", "-", "00:00:00", "", "-"}));
    QCOMPARE(row_texts(window_->acc_stats_tree, 1), (QStringList{"乙 (停)", "0.00", "0", "0.000", "0.000", "-", "暂停中", "", "-"}));
    // The totals below, in a row of their own that never scrolls away.
    QCOMPARE(row_texts(window_->acc_totals_tree, 0), (QStringList{"合计", "0.00", "0", "0.000", "0.000", "-", "", "", ""}));
    QVERIFY(window_->acc_totals_tree->topLevelItem(0)->font(0).bold());
    // The balance on the chain, with the shares at the best bids; "-" while the chain is not read.
    QCOMPARE(balance_cell(ChainView{1234.567, 12.3, 1}), std::string("1234.57 (+12.30)"));
    QCOMPARE(balance_cell(ChainView{5, 0, 1}), std::string("5.00"));
    QCOMPARE(balance_cell(ChainView{std::nullopt, std::nullopt, 0}), std::string("-"));
    AccountView running{"丙", "0xaa", {123.456, 7, 0.0125, 1000.0}};
    QCOMPARE(stats_row(running, true, 1000.0 + 3725.9), (std::vector<std::string>{"丙 ", "123.46", "7", "0.013", "1:02:05"}));
    QCOMPARE(stats_row(running, false, 1000.0 + 5), (std::vector<std::string>{"丙 (停)", "123.46", "7", "0.013", "暂停中"}));
    // After a stop the running time no longer counts.
    AccountView stopped = running;
    stopped.stats.end_time = 1000.0 + 60;
    QCOMPARE(stats_row(stopped, true, 1000.0 + 3725.9)[4], std::string("0:01:00"));
    // Limits and holdings.
    const BigInt held("26881720430107526881");
    QCOMPARE(stats_row(running, AccountFlag::Enabled, 1005.0, LimitState::LossCapReached, held),
             (std::vector<std::string>{"丙 ", "123.46", "7", "0.013", "已达上限", "26.8817"}));
    QCOMPARE(stats_row(running, AccountFlag::Enabled, 1005.0, LimitState::TargetReached, 0),
             (std::vector<std::string>{"丙 ", "123.46", "7", "0.013", "已达目标", ""}));
    QCOMPARE(stats_row(running, AccountFlag::Removed, 1005.0, LimitState::None, 0),
             (std::vector<std::string>{"丙 (已删除)", "123.46", "7", "0.013", "已删除", ""}));
    // The limits typed reach the engine.
    window_->max_loss_account_var->setText("3");
    window_->volume_target_var->setText("5000");
    emit window_->volume_target_var->editingFinished();
    QCOMPARE(window_->bot->daily_limits().get().max_loss_account, 3.0);
    QCOMPARE(window_->bot->daily_limits().get().volume_target, 5000.0);
    QCOMPARE(window_->bot->daily_limits().get().max_loss_total, 0.0);
    // They are kept: a restart on the same folder finds them, with the accounts left as they were.
    window_.reset();
    make_window();
    QCOMPARE(window_->max_loss_account_var->text(), QString("3.0"));  // as the field writes numbers
    QCOMPARE(window_->bot->daily_limits().get().volume_target, 5000.0);
    QCOMPARE(read_json_file(config_).at("accounts").size(), 2u);
  }

  void headlessFlagsOverrideKeptSettings() {
    CommandLine cl = parse_command_line({"--headless", "--max-loss-total", "7"});
    HeadlessOptions o = with_kept_settings(cl.options, {{"max_loss_total", 5}, {"max_loss_account", 2}, {"buy_amount_usdt", 0}});
    QCOMPARE(o.max_loss_total, 7.0);    // the flag, for this run
    QCOMPARE(o.max_loss_account, 2.0);  // kept
    QCOMPARE(o.amount, 10.0);           // a kept value outside the flag's range is not taken
    // The flags take what the window's fields take, and refuse what they refuse.
    make_window();
    const std::pair<const char*, ParamSpinBox*> fields[] = {{"--spread", window_->spread_threshold_var},
                                                            {"--interval", window_->sell_interval_var},
                                                            {"--scan", window_->monitor_interval_var}};
    for (const auto& [flag, field] : fields)
      for (const char* value : {"0.05", "0.2", "10", "12", "70"}) {
        field->setText(value);
        bool taken = true;
        try {
          parse_command_line({"--headless", flag, value});
        } catch (const std::invalid_argument&) {
          taken = false;
        }
        QVERIFY2(taken == field->number().has_value(), qPrintable(QString(flag) + " " + value));
      }
  }

  void tooltipsShowTextFromOutsideAsText() {
    QCOMPARE(plain_tooltip("<img src=\"file:///etc/passwd\">"), QString("<qt>&lt;img src=&quot;file:///etc/passwd&quot;&gt;</qt>"));
    QCOMPARE(plain_tooltip("Will it rain? 会下雨吗"), QString("Will it rain? 会下雨吗"));
  }

  // A note or an exchange's text with markup, controls, direction marks and line separators:
  // one plain line in the log, plain text in the labels and the list, escaped in a notification.
  void outsideTextsAreShownAsWrittenAndOnOneLine() {
    const std::string forged = "bad\x1b]0;title\x07\x1b[2J\xe2\x80\xae\xe2\x80\xa8[SUCCESS] API Key 生成成功！\n[INFO] x";
    QVERIFY(log_line("WARNING", forged, 0).find_first_of("\x1b\x07\n") == std::string::npos);
    QVERIFY(log_line("WARNING", forged, 0).find("\xe2\x80\xa8") == std::string::npos);
    QVERIFY(log_line("WARNING", forged, 0).find("\xe2\x80\xae") == std::string::npos);

    write_config(R"({"accounts": [{"note": "<b>粗</b>\u2028<img src='x'>", "eoa_address": ")" + std::string(kEoaA) + R"("}]})");
    make_window();
    const int before = log_lines().size();
    window_->_add_log("WARNING", forged);
    QCOMPARE(log_lines().size(), before + 1);
    window_->notebook->setCurrentWidget(&tab());
    tab().edit_account(0);
    settle();
    QCOMPARE(tab().editing_label->textFormat(), Qt::PlainText);
    QVERIFY(tab().editing_label->text().contains("<b>粗</b>"));
    QCOMPARE(tab().saved_label->textFormat(), Qt::PlainText);
    const QString listed = tab().accounts_tree->topLevelItem(0)->text(1);
    QVERIFY(listed.startsWith("<b>粗</b>") && !listed.contains(QChar(0x2028)));
    window_->_add_log("WARNING", "[<b>甲</b>] ⛔ 已达上限: <a href='https://x'>点此</a>\xe2\x80\xae");
    QVERIFY(window_->last_notice.contains("&lt;a href=&#x27;https://x&#x27;&gt;") || window_->last_notice.contains("&lt;a href="));
    QVERIFY(!window_->last_notice.contains("<a") && !window_->last_notice.contains(QChar(0x202E)));
  }

  // window.conf as a symbolic link: its target is neither read nor written.
  void aSymlinkedSettingsFileIsNeverWrittenThrough() {
    const std::filesystem::path target = *dir_ / "precious.txt";
    test::write_file(target, "keep me\n");
    std::filesystem::remove(*dir_ / "window.ini");
    std::filesystem::create_symlink(target, *dir_ / "window.ini");
    make_window();
    window_->notify_action->toggle();  // written at once
    window_.reset();
    std::ifstream in(target);
    QCOMPARE(QString::fromStdString(std::string(std::istreambuf_iterator<char>(in), {})), QString("keep me\n"));
    QVERIFY(std::filesystem::is_symlink(*dir_ / "window.ini"));
    std::filesystem::remove(*dir_ / "window.ini");
  }

  void durationTexts() {
    const std::pair<long long, const char*> cases[] = {{7, "0:00:07"}, {3725, "1:02:05"}, {86399, "23:59:59"},
                                                       {90000, "1 day, 1:00:00"}, {172809, "2 days, 0:00:09"}};
    for (auto [seconds, text] : cases) QCOMPARE(duration_text(seconds), std::string(text));
  }

  void historyNumbers() {
    AccountJournalView view;
    view.note = "甲";
    view.all_time.volume = 1234567.891;
    view.all_time.trades = 12345;
    view.all_time.measured_loss = 1234.5;
    const QStringList row = history_account_row(view);
    // Written as the monitor writes them: no thousands separators, losses with three decimals.
    QCOMPARE(row.mid(5, 4), (QStringList{"1234567.89", "12345", "1234.500", "0.1000"}));
    QCOMPARE(price_cell(0.802), QString("80.2"));
    QCOMPARE(price_cell(std::nullopt), QString());
    RoundRecord round;  // settled a hair under its prediction: no sign on a zero
    round.closed = true, round.predicted_loss = 0.0262, round.chain_loss = 0.02619999;
    QCOMPARE(history_round_row(RoundView{round}, 0).at(8), QString("0.0000"));
    QCOMPARE(sort_value("1,234.50 · 会下雨吗? (Yes)"), std::optional<double>(1234.5));
    QCOMPARE(sort_value("完成"), std::optional<double>());
  }

  void logColours() {
    make_window();
    window_->clear_log();
    for (const char* level : {"SUCCESS", "ERROR", "TRADE", "INFO", "WARNING"}) window_->_add_log(level, "x");
    const QColor expected[] = {QColor("green"), QColor("red"), QColor("blue"), QColor(), QColor("#a65200")};
    for (int r = 0; r < 5; ++r)
      QCOMPARE(window_->log_filter_->index(r, 0).data(Qt::ForegroundRole).value<QColor>(), expected[r]);
  }

  // Filtering and searching 20,000 kept lines goes through the proxy: nothing is re-inserted.
  void logFilterKeepsTheLines() {
    make_window();
    window_->clear_log();
    for (int i = 0; i < 20000; ++i) window_->_add_log(i % 10 ? "INFO" : "ERROR", "第 " + std::to_string(i) + " 行");
    QCOMPARE(window_->log_model_->rowCount(), 20000);
    window_->_add_log("INFO", "多出的一行");  // the oldest goes
    QCOMPARE(window_->log_model_->rowCount(), 20000);
    QVERIFY(!window_->shown_log_text().contains("[ERROR] 第 0 行\n"));
    QSignalSpy inserted(window_->log_model_, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(window_->log_model_, &QAbstractItemModel::modelReset);
    window_->log_filter_var->setCurrentIndex(2);
    QCOMPARE(window_->log_filter_->rowCount(), 1999);
    window_->log_search_var->setText("第 19990 行");
    QCOMPARE(window_->log_filter_->rowCount(), 1);
    window_->log_search_var->clear();
    window_->log_filter_var->setCurrentIndex(0);
    QCOMPARE(window_->log_filter_->rowCount(), 20000);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(reset.count(), 0);
  }

  void logToolsFilterSearchAndSave() {
    make_window();
    window_->clear_log();
    window_->_add_log("INFO", "[甲] 本轮市场 A");
    window_->_add_log("TRADE", "[甲] 买入 A");
    window_->_add_log("SUCCESS", "[乙] 卖出成交 A");
    window_->_add_log("WARNING", "[乙] ⚠️ 请求失败 (HTTP 503)");
    window_->_add_log("ERROR", "[甲] 交易错误");
    auto shown = [&] {
      QStringList lines = window_->shown_log_text().split('\n', Qt::SkipEmptyParts);
      QStringList tails;
      for (const QString& l : lines)
        if (l.contains("[甲]") || l.contains("[乙]")) tails << l.mid(11);
      return tails;
    };
    window_->log_filter_var->setCurrentIndex(1);
    QCOMPARE(shown(), (QStringList{"[TRADE] [甲] 买入 A", "[SUCCESS] [乙] 卖出成交 A"}));
    window_->log_filter_var->setCurrentIndex(2);
    QCOMPARE(shown(), (QStringList{"[WARNING] [乙] ⚠️ 请求失败 (HTTP 503)", "[ERROR] [甲] 交易错误"}));
    window_->log_search_var->setText("甲");
    QCOMPARE(shown(), (QStringList{"[ERROR] [甲] 交易错误"}));
    window_->_add_log("ERROR", "[乙] 另一个错误");  // new lines obey the filter too
    window_->_add_log("ERROR", "[甲] 又一个错误");
    QCOMPARE(shown(), (QStringList{"[ERROR] [甲] 交易错误", "[ERROR] [甲] 又一个错误"}));
    window_->log_filter_var->setCurrentIndex(0);
    window_->log_search_var->clear();
    QCOMPARE(shown().size(), 7);
    const std::filesystem::path file = *dir_ / "日志.txt";
    // Saved for the user alone, as the exports are, over an older file that others could read too.
    { std::ofstream(file) << "旧的"; }
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    QVERIFY(window_->save_log(QString::fromStdString(file.string())).empty());
    QCOMPARE(static_cast<int>(std::filesystem::status(file).permissions() & std::filesystem::perms::mask), 0600);
    const std::string saved = test::read_file(file);
    QVERIFY(saved.find("旧的") == std::string::npos);
    QVERIFY(saved.find("[WARNING] [乙] ⚠️ 请求失败 (HTTP 503)\n") != std::string::npos);
    QVERIFY(saved.find("[ERROR] [甲] 又一个错误\n") != std::string::npos);
    // Read on another day, each saved line says its date.
    QVERIFY(QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[)").match(QString::fromStdString(saved)).hasMatch());
    QVERIFY(!window_->save_log(QString::fromStdString((*dir_ / "no" / "such" / "dir.txt").string())).empty());
    // Never onto a file the program keeps, by any name.
    write_config(R"({"accounts": []})");
    const std::filesystem::path config = window_->bot->_get_config_path();
    const std::string config_before = test::read_file(config);
    std::filesystem::create_symlink(config, *dir_ / "link.txt");
    for (const std::filesystem::path& target : {config, *dir_ / "link.txt"}) {
      const std::string error = window_->save_log(QString::fromStdString(target.string()));
      QVERIFY2(error.find("配置文件") != std::string::npos, error.c_str());
    }
    QCOMPARE(test::read_file(config), config_before);
    // Nor do the export and the backup of the command line, onto the config or the journal.
    { OrderJournal made(journal_path_for(config)); }
    const std::string journal_before = test::read_file(journal_path_for(config));
    std::filesystem::create_symlink(journal_path_for(config), *dir_ / "journal-link.csv");
    for (const std::filesystem::path& target : {config, journal_path_for(config), *dir_ / "journal-link.csv"}) {
      QCOMPARE(export_journal_csv(config, target.string()), 1);
      QCOMPARE(backup_journal(config, target.string()), 1);
    }
    QCOMPARE(test::read_file(config), config_before);
    QCOMPARE(test::read_file(journal_path_for(config)), journal_before);
    QCOMPARE(export_journal_csv(config, (*dir_ / "orders.csv").string()), 0);
  }

  // A reader scrolled up stays where they are while lines arrive; a hint says so and brings
  // them back down.
  void logKeepsTheReadersPlace() {
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->clear_log();
    for (int i = 0; i < 200; ++i) window_->_add_log("INFO", "第 " + std::to_string(i) + " 行");
    QScrollBar* bar = window_->logs_view->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!window_->new_lines_below_->isVisibleTo(window_.get()));
    // A pane made shorter (the splitter) or taller keeps following.
    for (int log_height : {80, 400, 120}) {
      QList<int> sizes = window_->monitor_splitter->sizes();
      window_->monitor_splitter->setSizes({sizes[0] + sizes[1] - log_height, log_height});
      QTest::qWait(20);
      window_->_add_log("INFO", "调整后 " + std::to_string(log_height));
      QTRY_COMPARE(bar->value(), bar->maximum());
      QTest::qWait(20);
      QCOMPARE(bar->value(), bar->maximum());
      QVERIFY(!window_->new_lines_below_->isVisibleTo(window_.get()));
    }
    const int pane = window_->logs_view->height();
    bar->setValue(bar->maximum() / 2);
    const int reading = bar->value();
    for (int i = 0; i < 20; ++i) window_->_add_log("INFO", "新的一行");
    QTest::qWait(50);
    QCOMPARE(bar->value(), reading);
    QVERIFY(window_->new_lines_below_->isVisibleTo(window_.get()));
    // The hint floats over the pane: it takes none of its lines.
    QCOMPARE(window_->logs_view->height(), pane);
    QVERIFY(window_->logs_view->rect().contains(window_->new_lines_below_->geometry()));
    window_->new_lines_below_->click();
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!window_->new_lines_below_->isVisibleTo(window_.get()));
    window_->_add_log("INFO", "跟随");
    const QModelIndex last = window_->log_filter_->index(window_->log_filter_->rowCount() - 1, 0);
    QVERIFY(last.data().toString().endsWith("跟随"));
    QTRY_VERIFY(window_->logs_view->viewport()->rect().contains(window_->logs_view->visualRect(last)));
  }

  // ---- layout ----

  // On a 1366×768 laptop the splitter can make the log tall: the tables above scroll.
  // Today's figures beside the limits grow without moving the fields after them.
  void limitFiguresGrowInPlace() {
    make_window();
    window_->resize(1366, 740);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const int floor_at = window_->sell_floor_var->mapTo(window_.get(), QPoint(0, 0)).x();
    window_->today_loss_account_label->setText("今日最高: 1234.567");
    window_->today_loss_total_label->setText("今日: 12345.678");
    window_->today_volume_label->setText("今日最高: 123456.78");
    QTest::qWait(50);
    QCOMPARE(window_->sell_floor_var->mapTo(window_.get(), QPoint(0, 0)).x(), floor_at);
  }

  void splitterMakesTheLogTall() {
    make_window();
    window_->resize(1366, 730);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->monitor_splitter->setSizes({0, 10000});
    QTRY_VERIFY(window_->logs_view->viewport()->height() > 0);
    for (int i = 0; i < 5; ++i) window_->_add_log("INFO", "行");
    const int row = window_->logs_view->sizeHintForRow(0);
    QVERIFY2(window_->logs_view->viewport()->height() >= 15 * row,
             qPrintable(QString("%1 px for rows of %2").arg(window_->logs_view->viewport()->height()).arg(row)));
  }

  // The window opens within the screen's free area (the offscreen screen is smaller than the
  // specified 1400×900), and its minimum never exceeds it.
  void ctrlFSearchesTheLog() {
    make_window();
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->notebook->setCurrentIndex(1);
    QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(window_->notebook->currentIndex(), 0);
    QTRY_VERIFY(window_->log_search_var->hasFocus());
  }

  // Every flag is in --help and in the user's guide, and every image the guide shows exists.
  // 使用说明 opens inside the program, with its pictures, wherever no program opens Markdown.
  void guideOpensInsideTheProgram() {
    make_window();
    const std::filesystem::path docs = std::filesystem::path(CORVANTIS_TEST_DATA_DIR) / "../../docs";
    window_->show_guide(QString::fromStdString((docs / "使用说明.md").string()));
    QVERIFY(window_->guide_window_->isVisible());
    QVERIFY(window_->guide_view_->toPlainText().contains("安装与首次启动"));
    QVERIFY(!window_->guide_view_->toPlainText().contains("## "));  // rendered, not shown as source
    const QVariant picture = window_->guide_view_->loadResource(QTextDocument::ImageResource, QUrl("status-page.png"));
    QVERIFY(picture.isValid() && !picture.toByteArray().isEmpty());
    // Every picture fits the window's width, made narrower or wider.
    for (int width : {500, 900}) {
      window_->guide_window_->resize(width, 600);
      QTest::qWait(50);
      const int room = window_->guide_view_->viewport()->width();
      int pictures = 0;
      for (QTextBlock block = window_->guide_view_->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
          if (it.fragment().charFormat().isImageFormat()) {
            ++pictures;
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            QVERIFY2(image.width() > 0 && image.width() <= room, qPrintable(QString("%1: %2 in %3").arg(image.name()).arg(image.width()).arg(room)));
          }
      QVERIFY(pictures >= 3);
    }
  }

  // F1 finds the guide from a build folder that has no docs beside it (this test's own).
  void guideFoundFromAnyBuildFolder() {
    make_window();
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/../docs/使用说明.md"));
    QAction* guide = nullptr;
    for (QAction* menu : window_->menuBar()->actions())
      for (QAction* action : menu->menu()->actions())
        if (action->shortcut() == QKeySequence(QKeySequence::HelpContents)) guide = action;
    QVERIFY(guide);
    guide->trigger();
    QVERIFY2(dialogs_.shown.filter("未找到使用说明").isEmpty(), qPrintable(dialogs_.shown.join(" ")));
    QVERIFY(window_->guide_window_ && window_->guide_window_->isVisible());
  }

  void helpAndGuideNameEveryFlag() {
    const std::filesystem::path docs = std::filesystem::path(CORVANTIS_TEST_DATA_DIR) / "../../docs";
    std::ifstream in(docs / "使用说明.md");
    const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY(!guide.empty());
    const std::string help = help_text();
    for (const std::string& flag : command_line_flags()) {
      QVERIFY2(help.find(flag + " ") != std::string::npos, flag.c_str());
      QVERIFY2(guide.find(flag) != std::string::npos, flag.c_str());
    }
    for (std::size_t at = 0; (at = guide.find("](", at)) != std::string::npos; ++at) {
      const std::string target = guide.substr(at + 2, guide.find(')', at) - at - 2);
      if (target.ends_with(".png")) QVERIFY2(std::filesystem::exists(docs / target), target.c_str());
    }
  }

  void windowFitsTheScreen() {
    make_window();
    const QSize free = QGuiApplication::primaryScreen()->availableGeometry().size();
    QVERIFY(free.width() < 1400 || free.height() < 900);
    QVERIFY(window_->width() <= free.width() && window_->height() <= free.height());
    QVERIFY(window_->minimumWidth() <= free.width() && window_->minimumHeight() <= free.height());
  }

  void layoutAsSpecified() {
    write_config(R"({"accounts": [{"note": "一", "eoa_address": "0x1111111111111111111111111111111111111111",
      "proxy_wallet_address": "0x2222222222222222222222222222222222222222"}]})");
    make_window();
    window_->resize(1400, 1000);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(!window_->windowIcon().isNull());
    QCOMPARE(window_->windowIcon().availableSizes().value(0), QSize(256, 256));
    // Frame titles with emoji show whole.
    for (QGroupBox* box : window_->findChildren<QGroupBox*>()) {
      QStyleOptionGroupBox option;
      option.initFrom(box);
      option.text = box->title();
      option.subControls = QStyle::SC_GroupBoxLabel;
      QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
      QFont bold = box->font();
      bold.setBold(true);
      QVERIFY2(label.width() >= QFontMetrics(bold).horizontalAdvance(box->title()), qPrintable(box->title()));
    }
    // Before any row: widths as given; the market, note and address columns take what is left.
    QCOMPARE(window_->markets_tree->columnWidth(6), 50);
    QCOMPARE(window_->acc_stats_tree->columnWidth(1), 80);
    QTreeWidget* accounts = tab().accounts_tree;
    window_->notebook->setCurrentWidget(&tab());
    QTRY_VERIFY(accounts->isVisible());
    QCOMPARE(accounts->columnWidth(0), 60);
    QCOMPARE(accounts->columnWidth(4), 150);
    QVERIFY(accounts->columnWidth(2) >= 250);
    QVERIFY(accounts->header()->font().bold());
    QCOMPARE(accounts->visualItemRect(accounts->topLevelItem(0)).height(), 25);
    QCOMPARE(accounts->topLevelItem(0)->toolTip(2), QString("0x1111111111111111111111111111111111111111"));
    // The log pane shows eight lines as drawn, Chinese and emoji included.
    window_->clear_log();
    for (int i = 0; i < 8; ++i) window_->_add_log("SUCCESS", "[演示账户一] ✅ 买入成交! 持仓: 13.6986 市场 价差");
    const int viewport = window_->logs_view->viewport()->height();
    const int row = window_->logs_view->sizeHintForRow(0);
    QVERIFY2(8 * row <= viewport + 1, qPrintable(QString::number(viewport)));
    QVERIFY(9 * row > viewport);
    // The form: the key masked with "*", the proxy type a fixed choice, buttons 5 px apart on each side.
    tab().private_key_var->setText("0xabc");
    QCOMPARE(tab().private_key_var->displayText(), QString("*****"));
    QVERIFY2(!tab().proxy_type_var->isEditable(), "a typed type could be a typo that means no proxy");
    QCOMPARE(tab().proxy_type_var->count(), 3);
    QList<QPushButton*> buttons;
    for (QPushButton* b : tab().findChildren<QPushButton*>())
      if (b->text() != "刷新列表") buttons << b;
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons[1]->x() - buttons[0]->geometry().right() - 1, 10);
    if (const char* shot = std::getenv("CORVANTIS_LAYOUT_SHOT")) {
      window_->notebook->setCurrentIndex(0);
      QVERIFY(window_->grab().save(shot));
    }
  }

  // ---- history tab ----

  // A journal of two accounts: 甲 closed a round three days ago and one today; 乙 bought today
  // and still holds 20 shares.
  // With many accounts the newest rounds listed do not reach back to the first trade of the day:
  // the chart still begins there (from the journal's figures), and stays there as rounds are added.
  void historyChartBeginsAtTheFirstTrade() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0x1111111111111111111111111111111111111111"}]})");
    const BigInt share("1000000000000000000");
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double span = std::floor((now - 7200) / 900) * 900, first = span + 300.25;
    const std::string account = "0x1111111111111111111111111111111111111111";
    OrderJournal journal(*dir_ / "journal.sqlite");
    auto round_at = [&](double at) {
      const std::int64_t r = journal.begin_round(account, "777", "会下雨吗?", "Yes", 10, 0.05, at);
      const std::int64_t buy = journal.record_order({account, "BUY", "777", "会下雨吗?", "Yes", 10 * share, 0.5, 1, at, r});
      journal.observe(buy, 20 * share, true, at, std::nullopt, false);
      const std::int64_t sell = journal.record_order({account, "SELL", "777", "会下雨吗?", "Yes", 20 * share, 0.45, 2, at + 1, r});
      journal.observe(sell, 20 * share, true, at + 1, std::nullopt, false);
      journal.close_position(account, "777", 1000, at + 1);
    };
    for (int i = 0; i < 250; ++i) round_at(first + i * 5);  // 200 are listed: from the 51st on
    make_window();
    window_->show();
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{1});
    window_->notebook->setCurrentWidget(window_->history_tab);
    HistoryTab& tab = *window_->history_tab;
    tab.range_combo->setCurrentIndex(1);  // the last 7 days: any time of day will do
    QTRY_VERIFY(tab.volume_series->count() > 0 && tab.volume_series->points().last().y() > 0);
    QTRY_VERIFY(!tab.busy());
    tab.refresh();
    QTRY_VERIFY(!tab.busy());
    QCOMPARE(tab.volume_series->at(0).x(), first * 1000);
    for (int i = 250; i < 300; ++i) round_at(first + i * 5);
    tab.refresh();
    QTRY_VERIFY(!tab.busy());
    QCOMPARE(tab.volume_series->at(0).x(), first * 1000);
    QCOMPARE(tab.volume_series->at(0).y(), 0.0);
  }

  void historyFromAPreparedJournal() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0x1111111111111111111111111111111111111111"},
                                  {"note": "乙", "eoa_address": "0x2222222222222222222222222222222222222222"}]})");
    const BigInt share("1000000000000000000");
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double midnight = QDate::currentDate().startOfDay().toMSecsSinceEpoch() / 1000.0;
    const double today = std::max(midnight + 1, now - 60), earlier = now - 3 * 86400;
    {
      OrderJournal journal(*dir_ / "journal.sqlite");
      auto filled_round = [&](const std::string& account, double at, bool close) {
        const std::int64_t r = journal.begin_round(account, "777", "会下雨吗?", "Yes", 10, 0.05, at);
        const std::int64_t buy = journal.record_order({account, "BUY", "777", "会下雨吗?", "Yes", 10 * share, 0.5, 1, at, r});
        journal.observe(buy, 20 * share, true, at, std::nullopt, false);
        if (!close) return;
        const std::int64_t sell = journal.record_order({account, "SELL", "777", "会下雨吗?", "Yes", 20 * share, 0.45, 2, at, r});
        journal.observe(sell, 20 * share, true, at, std::nullopt, false);
        journal.close_position(account, "777", 1000, at);
      };
      filled_round("0x1111111111111111111111111111111111111111", earlier, true);
      filled_round("0x1111111111111111111111111111111111111111", today, true);
      filled_round("0x2222222222222222222222222222222222222222", today, false);
    }
    make_window();
    window_->show();
    // Notes come from the registered accounts: the tab is shown once the first load is done.
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{2});
    window_->notebook->setCurrentWidget(window_->history_tab);
    HistoryTab& tab = *window_->history_tab;
    QTRY_COMPARE_WITH_TIMEOUT(tab.accounts_tree->topLevelItemCount(), 3, 10000);
    QTRY_VERIFY(!tab.busy());
    // The loss is measured from the fills: 20 shares bought at 0.5 and sold at 0.45 lose 1 U a round
    // (0.05 was predicted); an open round has no measured loss yet. Volume is what executed:
    // 10 U bought and 9 U sold.
    QCOMPARE(row_texts(tab.accounts_tree, 0),
             (QStringList{"甲", "19.00", "1", "1.000", "5.2632", "38.00", "2", "2.000", "5.2632", "", "-"}));
    QCOMPARE(row_texts(tab.accounts_tree, 1)[9], QString("20.0000 · 会下雨吗? (Yes)"));  // what is held, and where
    QCOMPARE(row_texts(tab.accounts_tree, 2),
             (QStringList{"合计", "29.00", "1", "1.000", "3.4483", "48.00", "2", "2.000", "4.1667", "20.0000", ""}));
    // Beside each daily limit, today's figure it is measured against (the larger loss counts).
    window_->_update_ui_loop();
    QTRY_COMPARE(window_->today_loss_account_label->text(), QString("今日最高: 1.000"));
    QCOMPARE(window_->today_loss_total_label->text(), QString("今日: 1.000"));
    QCOMPARE(window_->today_volume_label->text(), QString("今日最高: 19.00"));
    // The monitor shows the same day from the journal, rounds of earlier runs included.
    QTRY_COMPARE(row_texts(window_->acc_stats_tree, 0).mid(0, 5), (QStringList{"甲 ", "19.00", "1", "0.050", "1.000"}));
    QCOMPARE(row_texts(window_->acc_totals_tree, 0).mid(0, 5), (QStringList{"合计", "29.00", "1", "0.100", "1.000"}));
    // The measured loss per 10,000 U of volume, today and since the start: 1 U of 19 U today and
    // 2 U of 38 U in all; in total 1 U of 29 U today and 2 U of 48 U in all.
    QTRY_COMPARE(row_texts(window_->acc_stats_tree, 0)[5], QString("526.3/526.3"));
    QCOMPARE(row_texts(window_->acc_totals_tree, 0)[5], QString("344.8/416.7"));
    QCOMPARE(tab.rounds_tree->topLevelItem(1)->text(7), QString("1.0000"));
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(7), QString("0.0500"));  // predicted while open
    QCOMPARE(tab.rounds_tree->topLevelItem(1)->text(8), QString("0.9500"));  // 1 U lost where 0.05 was predicted
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(8), QString());
    QCOMPARE(tab.rounds_tree->topLevelItemCount(), 3);
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(1), QString("乙"));
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(10), QString("未完成"));
    // Prices in display units (×100); an open round has no sell price; numbers stand right.
    QCOMPARE(tab.rounds_tree->topLevelItem(1)->text(5), QString("45.0"));
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(4), QString("50.0"));
    QCOMPARE(tab.rounds_tree->topLevelItem(0)->text(5), QString());
    QCOMPARE(tab.rounds_tree->headerItem()->text(4), QString("买价\n(×100)"));
    QVERIFY(tab.rounds_tree->topLevelItem(0)->textAlignment(7) & Qt::AlignRight);
    QVERIFY(tab.accounts_tree->topLevelItem(0)->textAlignment(0) & Qt::AlignLeft);
    // A click on a heading sorts by value, a second reverses; the totals row stays last.
    auto click_heading = [&](QTreeWidget* tree, int column) {
      QHeaderView* header = tree->header();
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    };
    click_heading(tab.accounts_tree, 1);
    QCOMPARE(tab.accounts_tree->topLevelItem(0)->text(0), QString("甲"));
    QCOMPARE(tab.accounts_tree->topLevelItem(2)->text(0), QString("合计"));
    click_heading(tab.accounts_tree, 1);
    QCOMPARE(tab.accounts_tree->topLevelItem(0)->text(0), QString("乙"));
    QCOMPARE(tab.accounts_tree->topLevelItem(2)->text(0), QString("合计"));
    tab.refresh();  // the order holds over a refresh
    QTRY_VERIFY(!tab.busy());
    QCOMPARE(tab.accounts_tree->topLevelItem(0)->text(0), QString("乙"));

    // Today's chart begins where today's trading began and ends at today's totals; the last 7
    // days start from zero at the first round three days ago and add up to all.
    QCOMPARE(tab.volume_series->at(0).y(), 0.0);
    QVERIFY(tab.volume_series->at(0).x() >= midnight * 1000);
    QCOMPARE(tab.volume_series->at(0).x(), today * 1000);  // its first round
    QCOMPARE(tab.chart_view->chart()->title(), QString());
    QCOMPARE(tab.volume_series->points().last().y(), 29.0);
    QCOMPARE(tab.loss_series->points().last().y(), 1.0);
    tab.range_combo->setCurrentIndex(1);
    QTRY_COMPARE(tab.volume_series->points().last().y(), 48.0);
    QCOMPARE(tab.volume_series->at(0).x(), earlier * 1000);
    QVERIFY(tab.volume_series->count() >= 3);
    tab.account_combo->setCurrentIndex(tab.account_combo->findData("0x2222222222222222222222222222222222222222"));
    QTRY_COMPARE(tab.volume_series->points().last().y(), 10.0);

    // The export writes the orders of the chosen days, with a BOM, and reads back row by row.
    const std::filesystem::path file = *dir_ / "导出.csv";
    const int chart_height = tab.chart_view->height();
    QTRY_VERIFY(!tab.busy());
    tab.export_range(QString::fromStdString(file.string()), QDate::currentDate(), QDate::currentDate());
    QTRY_VERIFY(!tab.busy());
    std::string text = test::read_file(file);
    QVERIFY(text.starts_with("\xEF\xBB\xBF"));
    // The orders, then after a blank line the loss per 10,000 U: a heading, 甲, 乙 and the total.
    auto orders = [](const std::string& csv) { return QString::fromStdString(csv).split("\r\n\r\n")[0].split("\r\n"); };
    auto summary = [](const std::string& csv) { return QString::fromStdString(csv).split("\r\n\r\n").value(1).split("\r\n", Qt::SkipEmptyParts); };
    QCOMPARE(orders(text).size(), 1 + 3);
    QVERIFY(text.find("会下雨吗?") != std::string::npos);
    QCOMPARE(summary(text).size(), 1 + 3);
    QCOMPARE(summary(text)[3], QString("loss_per_10k,total,合计,29.00,1.0000,344.8276,48.00,2.0000,416.6667"));
    QVERIFY(summary(text)[1].startsWith("loss_per_10k,0x1111111111111111111111111111111111111111,甲,19.00,1.0000,526.3158,"));
    tab.export_range(QString::fromStdString(file.string()), QDate::currentDate().addDays(-6), QDate::currentDate());
    QTRY_VERIFY(!tab.busy());
    QCOMPARE(orders(test::read_file(file)).size(), 1 + 5);
    QVERIFY(log_lines().filter("已导出").size() == 2);
    QVERIFY(tab.export_label->text().endsWith(QString::fromStdString(file.string())));
    // The confirmation lies over the chart, which keeps its height.
    QTest::qWait(50);
    QVERIFY(tab.export_label->isVisible());
    QCOMPARE(tab.chart_view->height(), chart_height);
    QVERIFY(tab.chart_view->rect().contains(tab.export_label->geometry()));
    // Paper trading's export marks every row, the summary's too.
    tab.mark_exported_rows("模拟盘");
    tab.export_range(QString::fromStdString(file.string()), QDate::currentDate(), QDate::currentDate());
    QTRY_VERIFY(!tab.busy());
    text = test::read_file(file);
    QVERIFY(text.starts_with("\xEF\xBB\xBF模式,order,"));
    const QStringList marked = orders(text).mid(1) + summary(text);
    QCOMPARE(marked.size(), 3 + 4);
    for (const QString& row : marked) QVERIFY2(row.startsWith("模拟盘,"), qPrintable(row));
    QVERIFY(log_lines().last().contains("（模拟盘）"));
    QCOMPARE(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
};

}  // namespace corvantis

QTEST_MAIN(corvantis::WindowTest)
#include "window_test.moc"
