// The window around the run: parameter fields that refuse bad numbers, a status line that tells
// the truth, the close question, the tray, notifications and the window state kept between runs.
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocument>
#include <QUrl>
#include <QValueAxis>
#include <mutex>
#include <set>

#include "gui/history_format.hpp"
#include "gui/notices.hpp"
#include "gui/palette_colours.hpp"
#include "gui/run_status.hpp"
#include "gui/window_fixture.hpp"

namespace corvantis {

class WindowRunTest : public QObject, protected WindowFixture {
  Q_OBJECT

  // A journal where 乙 holds 20 shares of "会下雨吗?" (Yes); 甲 holds nothing.
  void journal_with_a_holding() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0x1111111111111111111111111111111111111111"},
                                  {"note": "乙", "eoa_address": "0x2222222222222222222222222222222222222222"}]})");
    const BigInt share("1000000000000000000");
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    OrderJournal journal(*dir_ / "journal.sqlite");
    const std::string account = "0x2222222222222222222222222222222222222222";
    const std::int64_t r = journal.begin_round(account, "777", "会下雨吗?", "Yes", 10, 0.05, now);
    const std::int64_t buy = journal.record_order({account, "BUY", "777", "会下雨吗?", "Yes", 10 * share, 0.5, 1, now, r});
    journal.observe(buy, 20 * share, true, now, std::nullopt, false);
  }
  void one_account() {
    write_config(R"({"accounts": [{"note": "甲", "eoa_address": "0x55b023afbd378a433336a18c5a53231a2d433d6a",
      "private_key": "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542",
      "proxy_wallet_address": "0xca71af068ee220f061632f497f6606eb8cc3b743"}]})");
  }

 private slots:
  void init() { reset_fixture(); }
  void cleanup() { window_.reset(); }

  // Letters, signs and exponents cannot be typed; a number past the range stays visible but
  // marked, and Start names every such field, in the order they stand, without starting.
  void parameterFieldsTakeOnlyNumbersInRange() {
    make_window();
    struct Case {
      ParamSpinBox* field;
      const char* keys;
      QString text;
      bool valid;
    } cases[] = {
        {window_->buy_amount_var, "abc25", "25", true},
        {window_->buy_amount_var, "1e5x", "15", true},
        {window_->buy_amount_var, "-7", "7", true},
        {window_->buy_amount_var, "100000", "100000", false},
        {window_->spread_threshold_var, "0.005", "0.005", false},
        {window_->sell_interval_var, "1,5", "15", true},
        {window_->volume_target_var, "2500.5", "2500.5", true},
    };
    for (const Case& c : cases) {
      c.field->setText("");
      QTest::keyClicks(c.field, c.keys);
      QCOMPARE(c.field->text(), c.text);
      QCOMPARE(c.field->number().has_value(), c.valid);
      QCOMPARE(c.field->property("invalid").toBool(), !c.valid);
    }
    QVERIFY(window_->buy_amount_var->toolTip().contains("1 到 10000 之间的数字"));
    window_->sell_interval_var->setText("0.5");
    window_->show();
    const int lines = log_lines().size();
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(!window_->bot->trading_running());
    QCOMPARE(dialogs_.shown.last(),
             QString("warning|参数有误|以下参数无效，交易未启动：\n"
                     "价差阈值(绝对值): 应为 0.01 到 10 之间的数字（现为 \"0.005\"）\n"
                     "单笔金额(U): 应为 1 到 10000 之间的数字（现为 \"100000\"）"));
    QTRY_VERIFY(window_->spread_threshold_var->hasFocus() || !window_->isActiveWindow());
    QCOMPARE(log_lines().size(), lines);
    QCOMPARE(window_->status_label->text(), QString("市场扫描中 (交易暂停)"));
    // Pasted numbers written another way are taken as the number they write.
    const std::pair<QString, QString> pasted[] = {{"1,000", "1000"}, {"１２．５", "12.5"}, {"20 U", "20"}, {"20 USDT", "20"},
                                                  {" 5% ", "5"}, {"abc", "abc"}};
    for (const auto& [text, shown] : pasted) {
      window_->buy_amount_var->setText(text);
      QCOMPARE(window_->buy_amount_var->text(), shown);
    }
    window_->buy_amount_var->setText("");
    QTest::keyClicks(window_->buy_amount_var, "20 U");
    QCOMPARE(window_->buy_amount_var->text(), QString("20"));
    // A kept "2" reads "2.0", as the field writes it; finer numbers keep their digits.
    window_->sell_interval_var->set_value(2);
    QCOMPARE(window_->sell_interval_var->text(), QString("2.0"));
    window_->spread_threshold_var->set_value(0.125);
    QCOMPARE(window_->spread_threshold_var->text(), QString("0.125"));
  }

  void statusTexts() {
    struct Case {
      RunPicture run;
      const char* text;
    } cases[] = {
        {{false, 0, 3, 0}, "市场扫描中 (交易暂停)"},
        {{false, 2, 3, 0}, "正在停止: 卖出持仓中 (2 个账户)"},
        {{true, 3, 3, 0}, "🔥 正在全力刷量中..."},
        {{true, 3, 3, 1}, "🔥 正在全力刷量中... (交易中 2 / 已暂停 1)"},
        {{true, 3, 3, 3}, "全部账户已暂停 (已达上限)"},
        {{true, 3, 3, 3, 3}, "全部账户已暂停 (已达目标)"},
        {{true, 3, 3, 3, 1}, "全部账户已暂停 (已达上限或目标)"},
        {{true, 0, 0, 0}, "🔥 正在全力刷量中..."},
    };
    for (const Case& c : cases) QCOMPARE(QString::fromStdString(status_text(c.run)), QString(c.text));
  }

  // After 停止交易, the status says what is still being sold and Start waits for the workers.
  void stopShowsTheSellingUntilTheWorkersEnd() {
    one_account();
    make_window();
    window_->show();
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{1});
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QTRY_COMPARE(window_->bot->live_workers(), 1);
    QTest::mouseClick(window_->stop_btn, Qt::LeftButton);
    QVERIFY(!window_->start_btn->isHidden());
    if (window_->bot->live_workers() > 0) {  // the worker had not noticed the stop yet
      QCOMPARE(window_->status_label->text(), QString("正在停止: 卖出持仓中 (1 个账户)"));
      QVERIFY(!window_->start_btn->isEnabled());
    }
    QTRY_COMPARE_WITH_TIMEOUT(window_->bot->live_workers(), 0, 20000);
    window_->update_run_state();
    QVERIFY(window_->start_btn->isEnabled());
    QCOMPARE(window_->status_label->text(), QString("市场扫描中 (交易暂停)"));
  }

  // Start runs each account's check first: the one that fails it is not traded, with one ERROR
  // naming why; the other trades.
  void startSkipsAnAccountWhoseCheckFails() {
    write_config(json{{"accounts",
                       {{{"note", "甲"}, {"eoa_address", kEoaA}, {"private_key", kKeyA}, {"proxy_wallet_address", kWallet}},
                        {{"note", "乙"}, {"eoa_address", kEoaB}, {"private_key", kKeyB},
                         {"proxy_wallet_address", "0x2222222222222222222222222222222222222222"}}}}}
                     .dump());
    auto checked = std::make_shared<std::mutex>();
    auto names = std::make_shared<std::set<std::string>>();
    start_check_ = [checked, names](const AccountConfig& account, double) -> std::optional<std::string> {
      std::lock_guard lock(*checked);
      names->insert(account.note);
      if (account.note == "乙") return std::string("钱包未授权交易所转移份额（卖出无法结算）");
      return std::nullopt;
    };
    make_window();
    window_->show();
    QTRY_VERIFY2(window_->bot->account_count() == 2, qPrintable(log_lines().join("\n")));
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QTRY_VERIFY(log_lines().contains("[ERROR] [乙] ⛔ 本次不交易该账户: 钱包未授权交易所转移份额（卖出无法结算）"));
    QTRY_COMPARE(window_->bot->live_workers(), 1);
    {
      std::lock_guard lock(*checked);
      QCOMPARE(*names, (std::set<std::string>{"甲", "乙"}));
    }
    QCOMPARE(log_lines().filter("本次不交易该账户").size(), 1);
    QVERIFY(window_->bot->trading_running());
    QTest::mouseClick(window_->stop_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window_->bot->live_workers(), 0, 20000);
  }

  // Trading stopped by the engine itself shows the start button again and says so.
  void tradingStoppedByItselfIsTold() {
    make_window();
    window_->show();
    QTest::mouseClick(window_->start_btn, Qt::LeftButton);
    QVERIFY(!window_->stop_btn->isHidden());
    window_->bot->stop_trading();  // as the engine does when its journal is lost
    window_->update_run_state();
    QVERIFY(window_->stop_btn->isHidden());
    QVERIFY(log_lines().contains("[WARNING] 交易已自行停止 (详见上方日志)"));
    QCOMPARE(window_->last_notice, QString("交易已停止|交易已自行停止 (详见上方日志)"));
  }

  // Deleting an account that still holds shares says what it holds and that they are sold first.
  void deleteTellsWhatIsHeld() {
    journal_with_a_holding();
    make_window(10);
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{2});
    QTRY_VERIFY(!window_->bot->holding_list()->empty());
    tab()._load_accounts_to_ui();
    tab().accounts_tree->setCurrentItem(tab().accounts_tree->topLevelItem(1));
    dialogs_.answer = false;
    tab()._delete_account_from_file();
    QVERIFY2(dialogs_.shown.last().contains("该账户仍有持仓:\n  会下雨吗? (Yes) · 20.0000 份\n删除后程序先卖出这些持仓，再停止该账户。"),
             qPrintable(dialogs_.shown.last()));
  }

  // Closing with shares held lists them; with nothing held and no worker nobody is asked.
  void closeListsWhatIsHeld() {
    journal_with_a_holding();
    make_window();
    window_->show();
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{2});
    dialogs_.choice = 2;  // 取消
    window_->close();
    QTRY_VERIFY(!dialogs_.shown.isEmpty());
    // Nothing trades: nothing to stop, only what is held to sell.
    QCOMPARE(dialogs_.shown.last(), QString("choose|确认退出|卖出持仓后退出/立即退出/取消"));
    QVERIFY2(dialogs_.last_text.contains("仍有持仓:\n  乙 · 会下雨吗? (Yes) · 20.0000 份"), qPrintable(dialogs_.last_text));
    QVERIFY(!dialogs_.last_text.contains("交易仍在运行"));
    QVERIFY(window_->isVisible());
    dialogs_.choice = 1;  // 立即退出
    window_->close();
    QTRY_VERIFY(!window_->isVisible());
  }

  // The tray's menu shows the window, starts and stops; its tooltip tells the state.
  void trayMenuStartsAndStops() {
    make_window();
    QStringList texts;
    for (QAction* a : window_->tray_menu->actions())
      if (!a->isSeparator()) texts << a->text();
    QCOMPARE(texts, (QStringList{"显示窗口", "🚀 启动刷量交易", "⏹️ 停止交易", "退出"}));
    window_->tray_menu->actions()[1]->trigger();
    QVERIFY(window_->bot->trading_running());
    QVERIFY(window_->tray->toolTip().contains("🔥 正在全力刷量中..."));
    window_->tray_menu->actions()[2]->trigger();
    QVERIFY(!window_->bot->trading_running());
    QVERIFY(window_->tray->toolTip().startsWith("Corvantis — 市场扫描中 (交易暂停)"));
    // Closing to the tray is off unless chosen (and only offered where there is a tray).
    QVERIFY(!window_->close_to_tray_action->isChecked());
  }

  // The close question reads its list again while it is open (workers sell meanwhile); the box
  // keeps its size and its buttons their places however long the list grows or shrinks, the
  // list scrolling inside it.
  void closeQuestionFollowsTheHoldings() {
    MessageBoxDialogs dialogs;
    int reads = 0;
    QString seen;
    QSet<QString> sizes, places;  // of the box, and of its 取消 button on the screen
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      sizes << QString("%1x%2").arg(box->width()).arg(box->height());
      for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == "取消") {
          const QPoint at = b->mapToGlobal(QPoint(0, 0));
          places << QString("%1,%2").arg(at.x()).arg(at.y());
        }
      if (auto* text = box->findChild<QPlainTextEdit*>("live_choice_text")) seen = text->toPlainText();
      if (reads >= 8)
        for (QPushButton* b : box->findChildren<QPushButton*>())
          if (b->text() == "取消") b->click();
    });
    watch.start(30);
    // One holding, then thirty, then one again.
    const int choice = dialogs.choose_live(nullptr, "确认退出", [&] {
      ++reads;
      QStringList lines{QString("持仓 %1").arg(reads)};
      for (int i = 0; i < (reads % 2 ? 0 : 30); ++i) lines << QString("  账户 %1 · 某个市场 · 12.0000 份").arg(i);
      return lines.join('\n');
    }, {"卖出持仓后退出", "立即退出", "取消"}, 60);
    QCOMPARE(choice, 2);
    QVERIFY2(reads >= 8, qPrintable(QString::number(reads)));
    QVERIFY2(seen.startsWith("持仓 ") && !seen.startsWith("持仓 1\n"), qPrintable(seen));  // read again while open
    QVERIFY2(sizes.size() == 1, qPrintable(QStringList(sizes.values()).join(" ")));
    QVERIFY2(places.size() == 1, qPrintable(QStringList(places.values()).join(" ")));
  }

  // The tray icon carries a dot in the state's colour: trading, all paused, stopping, and an
  // error until the window is looked at; none when idle.
  void trayIconShowsTheState() {
    struct Case {
      bool trading;
      int live, enabled, paused;
      bool error;
      TrayState state;
    } cases[] = {
        {false, 0, 2, 0, false, TrayState::Idle},     {true, 2, 2, 0, false, TrayState::Trading},
        {true, 2, 2, 1, false, TrayState::Trading},   {true, 0, 2, 2, false, TrayState::Paused},
        {false, 1, 2, 0, false, TrayState::Stopping}, {true, 2, 2, 0, true, TrayState::Error},
        {true, 0, 0, 0, false, TrayState::Trading},
    };
    for (const Case& c : cases) QCOMPARE(tray_state(c.trading, c.live, c.enabled, c.paused, c.error), c.state);
    auto dot = [](const QIcon& icon) { return icon.pixmap(32, 32).toImage().pixelColor(26, 26); };
    QCOMPARE(dot(tray_icon(TrayState::Trading)), tray_colour(TrayState::Trading));
    QCOMPARE(dot(tray_icon(TrayState::Error)), tray_colour(TrayState::Error));
    QCOMPARE(dot(tray_icon(TrayState::Idle)), dot(program_icon()));

    make_window();
    window_->tray_menu->actions()[1]->trigger();
    window_->update_run_state();
    QCOMPARE(dot(window_->tray->icon()), tray_colour(TrayState::Trading));
    // The status line's colour follows the state too.
    QCOMPARE(window_->status_label->palette().color(QPalette::WindowText),
             status_colour(window_->palette(), TrayState::Trading));
    window_->_add_log("ERROR", "下单失败");  // the window is not shown: nobody saw it
    QCOMPARE(dot(window_->tray->icon()), tray_colour(TrayState::Error));
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTRY_COMPARE(dot(window_->tray->icon()), tray_colour(TrayState::Trading));
    window_->_add_log("ERROR", "又一个错误");  // seen as it arrives
    QCOMPARE(dot(window_->tray->icon()), tray_colour(TrayState::Trading));
    window_->tray_menu->actions()[2]->trigger();
    window_->update_run_state();
    QCOMPARE(dot(window_->tray->icon()), dot(program_icon()));
    QCOMPARE(window_->status_label->palette().color(QPalette::WindowText), status_colour(window_->palette()));
  }

  // Lines that need the trader make a notification, once per cause a minute; the setting stops them.
  void notificationsForWhatNeedsTheTrader() {
    struct Case {
      const char* level;
      const char* message;
      const char* title;  // "" for no notice
    } cases[] = {
        {"WARNING", "[甲] ⛔ 已达上限: 今日损耗 5.000U 已达账户日损耗上限 5.000U，暂停交易", "账户已暂停"},
        {"WARNING", "[甲] 🎯 已达目标: 今日交易量 100.00U 已达账户日交易量目标 100.00U，暂停交易", "账户已暂停"},
        {"WARNING", "[乙] 卖出多次未成功，暂停卖出: 会下雨吗? (Yes) token 777 数量 20.0000", "持仓已搁置"},
        {"WARNING", "[乙] 交易所多次表示持仓不足，暂停卖出: 会下雨吗? (Yes) token 777", "持仓已搁置"},
        {"WARNING", "[乙] ⚠️ 请求失败 (网络): timeout（此前 30 秒内另有 4 次）", "请求反复失败"},
        {"WARNING", "[乙] ⚠️ 请求失败 (网络): timeout", ""},
        {"WARNING", "[甲] 买一价低于保护价，暂不卖出: 会下雨吗? (Yes)", ""},
        {"WARNING", "[甲] 链上核对不符: 会下雨吗?... [Yes] 链上 0.0000，订单日志 20.0000，未更正；请在交易所网页核对该账户的持仓",
         "链上持仓不符"},
        {"INFO", "[甲] ⛔ 已达上限: x", ""},
        {"TRADE", "[甲] 买入成交", ""},
    };
    for (const Case& c : cases) {
      std::optional<Notice> notice = notice_for(c.level, c.message);
      QCOMPARE(QString::fromStdString(notice ? notice->title : ""), QString(c.title));
    }
    // Once a minute per account and cause; after the first three, once an hour.
    NoticeGate gate;
    const std::pair<double, bool> times[] = {{100, true},  {159, false}, {160, true},   {220, true},  {300, false},
                                             {900, false}, {3819, false}, {3820, true}, {3900, false}, {7420, true}};
    for (auto [at, told] : times) QVERIFY2(gate.allow("failing|甲", at) == told, qPrintable(QString::number(at)));
    QVERIFY(gate.allow("failing|乙", 300));  // another account's is its own

    make_window();
    QVERIFY(window_->notify_action->isChecked());
    window_->_add_log("WARNING", cases[0].message);
    QCOMPARE(window_->last_notice, QString("账户已暂停|账户 甲: ⛔ 已达上限: 今日损耗 5.000U 已达账户日损耗上限 5.000U，暂停交易"));
    window_->_add_log("WARNING", cases[1].message);  // the same cause within the minute
    QVERIFY(window_->last_notice.contains("5.000U"));
    window_->notify_action->setChecked(false);
    window_->_add_log("WARNING", cases[2].message);
    QVERIFY(!window_->last_notice.contains("持仓已搁置"));
    make_window();  // the choice is kept
    QVERIFY(!window_->notify_action->isChecked());

    // A click on a notification naming an account offers to stop that account's; the choice is
    // kept, another account's still come, and the settings bring them all back.
    window_->notify_action->setChecked(true);
    window_->last_notice.clear();
    window_->_add_log("WARNING", "[乙] ⚠️ 请求失败 (网络): timeout（此前 30 秒内另有 4 次）");
    QVERIFY(window_->last_notice.startsWith("请求反复失败|账户 乙"));
    dialogs_.choice = 0;
    emit window_->tray->messageClicked();
    QVERIFY(dialogs_.shown.last().startsWith("choose|桌面通知|不再提醒此账户/继续提醒"));
    QVERIFY(log_lines().contains("[INFO] 已不再为账户 乙 弹出桌面通知"));
    make_window();
    window_->last_notice.clear();
    window_->_add_log("WARNING", "[乙] 卖出多次未成功，暂停卖出: 会下雨吗? (Yes) token 777 数量 20.0000");
    QVERIFY(window_->last_notice.isEmpty());
    window_->_add_log("WARNING", cases[2].message);  // 乙's again: muted
    QVERIFY(window_->last_notice.isEmpty());
    window_->_add_log("WARNING", "[甲] 卖出多次未成功，暂停卖出: 会下雨吗? (Yes) token 777 数量 20.0000");
    QVERIFY(window_->last_notice.startsWith("持仓已搁置|账户 甲"));
    QVERIFY(window_->unmute_action->isEnabled());
    window_->unmute_action->trigger();
    window_->_add_log("WARNING", cases[2].message);
    QVERIFY(window_->last_notice.startsWith("持仓已搁置|账户 乙"));
  }

  // The splitter between the tables and the log, and the window's geometry, are kept.
  void splitterAndGeometryAreKept() {
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QList<int> sizes = window_->monitor_splitter->sizes();
    QCOMPARE(sizes.size(), 2);
    // A taller log, as far as a drag could make it: the tables keep their least height.
    const int spare = std::min(150, sizes[0] - window_->monitor_splitter->widget(0)->minimumSizeHint().height());
    QVERIFY(spare > 20);
    sizes = {sizes[0] - spare, sizes[1] + spare};
    window_->monitor_splitter->setSizes(sizes);
    const QList<int> chosen = window_->monitor_splitter->sizes();
    window_->close();
    QTRY_VERIFY(!window_->isVisible());
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(QSettings(QString::fromStdString((*dir_ / "window.ini").string()), QSettings::IniFormat).contains("geometry"));
    QCOMPARE(window_->monitor_splitter->sizes(), chosen);
    // So is the share between the ranking and the accounts.
    QList<int> shares = window_->tables_splitter->sizes();
    const int moved = std::min(40, shares[0] / 3);
    window_->tables_splitter->setSizes({shares[0] - moved, shares[1] + moved});
    shares = window_->tables_splitter->sizes();
    window_->close();
    QTRY_VERIFY(!window_->isVisible());
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCOMPARE(window_->tables_splitter->sizes(), shares);
  }

  // On a dark palette the fixed colours turn to variants that keep 4.5:1 against the text
  // background; on a light one they stay as named; the chart follows.
  void darkPaletteKeepsContrast() {
    const QPalette dark = dark_palette();
    QVERIFY(is_dark(dark));
    for (const char* level : {"SUCCESS", "ERROR", "TRADE", "WARNING"}) {
      QVERIFY2(contrast_ratio(level_colour(level, dark), dark.color(QPalette::Base)) >= 4.5, level);
      QCOMPARE(level_colour(level, QPalette(Qt::white)).isValid(), true);
    }
    QVERIFY(contrast_ratio(level_colour("WARNING", QPalette(Qt::white)), Qt::white) >= 4.5);
    QVERIFY(contrast_ratio(status_colour(dark), dark.color(QPalette::Window)) >= 4.5);
    const QPalette light = QApplication::style()->standardPalette();
    for (TrayState state : {TrayState::Trading, TrayState::Paused, TrayState::Stopping})
      for (const QPalette& p : {dark, light})
        QVERIFY(contrast_ratio(status_colour(p, state), p.color(QPalette::Window)) >= 4.5);
    QCOMPARE(level_colour("TRADE", QApplication::style()->standardPalette()), QColor("blue"));
    QVERIFY(!level_colour("INFO", dark).isValid());

    make_window();
    window_->dark_action->setChecked(true);
    QTRY_VERIFY(is_dark(window_->palette()));
    window_->_add_log("TRADE", "x");
    const QModelIndex last = window_->log_filter_->index(window_->log_filter_->rowCount() - 1, 0);
    QCOMPARE(last.data(Qt::ForegroundRole).value<QColor>(), level_colour("TRADE", dark));
    QCOMPARE(window_->history_tab->chart_view->chart()->theme(), QChart::ChartThemeDark);
    QCOMPARE(window_->status_label->palette().color(QPalette::WindowText), status_colour(dark));
    window_->dark_action->setChecked(false);
    QTRY_VERIFY(!is_dark(window_->palette()));
    QCOMPARE(last.data(Qt::ForegroundRole).value<QColor>(), QColor("blue"));  // old lines follow the palette
    QCOMPARE(window_->history_tab->chart_view->chart()->theme(), QChart::ChartThemeLight);
    QCOMPARE(window_->status_label->palette().color(QPalette::WindowText), QColor("blue"));
  }

  // The real program's path: 深色界面 kept in the settings, the window built after; every view
  // is dark with readable text, and switched off at run time every view returns to the
  // desktop's own palette (here a cream one, so that a style's standard palette would show).
  void darkFromTheSettingsAndBackToTheDesktop() {
    const QPalette before = QApplication::palette();
    QPalette desktop = before;
    desktop.setColor(QPalette::Base, QColor("#fffdf0"));
    desktop.setColor(QPalette::Window, QColor("#f2efe6"));
    desktop.setColor(QPalette::Button, QColor("#f2efe6"));
    QApplication::setPalette(desktop);
    QSettings(QString::fromStdString((*dir_ / "window.ini").string()), QSettings::IniFormat).setValue("dark", true);
    one_account();
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->_add_log("INFO", "普通日志");
    window_->account_tab->private_key_var->setText("0xabc");
    window_->buy_amount_var->setText("100000");  // marked, then good again
    window_->buy_amount_var->setText("25");
    QLabel* hint = nullptr;
    for (QLabel* label : window_->account_tab->findChildren<QLabel*>())
      if (label->text().startsWith("系统自动生成API Key")) hint = label;
    QVERIFY(hint);
    struct View {
      const char* name;
      QWidget* tab;
      QWidget* widget;
      bool has_text;
    } views[] = {
        {"market table", window_->notebook->widget(0), window_->markets_tree->viewport(), false},
        {"market headers", window_->notebook->widget(0), window_->markets_tree->header(), true},
        {"account figures", window_->notebook->widget(0), window_->acc_stats_tree->viewport(), false},
        {"log", window_->notebook->widget(0), window_->logs_view->viewport(), true},
        {"parameter field", window_->notebook->widget(0), window_->buy_amount_var->findChild<QLineEdit*>(), true},
        {"history headers", window_->history_tab, window_->history_tab->rounds_tree->header(), true},
        {"history accounts", window_->history_tab, window_->history_tab->accounts_tree->viewport(), false},
        {"key field", window_->account_tab, window_->account_tab->private_key_var, true},
        {"hint", window_->account_tab, hint, true},
    };
    auto check = [&](bool dark) {
      QTRY_COMPARE(is_dark(window_->palette()), dark);
      for (const View& v : views) {
        window_->notebook->setCurrentWidget(v.tab);
        QTRY_VERIFY(v.widget->isVisible());
        const QColor ground = test::dominant_colour(v.widget->grab().toImage());
        QVERIFY2((ground.lightnessF() < 0.5) == dark, qPrintable(QString("%1: %2").arg(v.name, ground.name())));
        // Views lay their rows out at the next pass of the event loop.
        if (v.has_text) QTRY_VERIFY2(test::widest_contrast(v.widget->grab().toImage(), ground) >= 4.5, v.name);
      }
    };
    check(true);
    window_->dark_action->setChecked(false);
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor("#fffdf0"));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#f2efe6"));
    check(false);
    window_->dark_action->setChecked(true);
    check(true);
    window_.reset();
    QApplication::setPalette(before);
  }

  // A history without any trading says so on its chart.
  void emptyChartSaysSo() {
    make_window();
    window_->show();
    window_->notebook->setCurrentWidget(window_->history_tab);
    QTRY_COMPARE(window_->history_tab->chart_view->chart()->title(), QString("暂无数据"));
    // Its axes read as numbers that differ from tick to tick, and only one draws a grid.
    const auto vertical = window_->history_tab->chart_view->chart()->axes(Qt::Vertical);
    QCOMPARE(static_cast<QValueAxis*>(vertical[0])->labelFormat(), QString("%.1f"));
    QVERIFY(vertical[0]->isGridLineVisible());
    QVERIFY(!vertical[1]->isGridLineVisible());
  }

  // After the last trade the lines stay level up to now: a stopped run does not keep rising.
  void chartLinesStayLevelAfterTheLastTrade() {
    FigurePoint span;
    span.at = 1000;
    span.figures.volume = 10;
    span.figures.measured_loss = 0.5;
    const ChartLines lines = cumulative_lines({span}, 900, 1600, 1060);
    const std::vector<QPointF> volume = {{900e3, 0}, {1000e3, 0}, {1060e3, 10}, {1600e3, 10}};
    QCOMPARE(lines.volume, volume);
    QCOMPARE(lines.loss.back(), QPointF(1600e3, 0.5));
  }

  // The export's date pickers (and their calendars) speak Chinese.
  void exportDatesSpeakChinese() {
    make_window();
    QLocale calendar(QLocale::English);
    int pickers = 0;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
          const auto edits = dialog->findChildren<QDateEdit*>();
          pickers = static_cast<int>(edits.size());
          if (!edits.isEmpty()) calendar = edits.first()->calendarWidget()->locale();
          dialog->reject();
        }
    });
    window_->history_tab->export_btn->click();
    QCOMPARE(pickers, 2);
    QCOMPARE(calendar.language(), QLocale::Chinese);
  }

  // Help → About names the version, the licence and where the files are.
  void aboutNamesVersionLicenceAndPaths() {
    make_window();
    QString text, links;
    bool opens = false;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          QTextDocument informative;
          informative.setHtml(box->informativeText());
          text = box->text() + "\n" + informative.toPlainText();
          links = box->informativeText();
          if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) opens = label->openExternalLinks();
          box->accept();
        }
    });
    window_->show_about();
    QVERIFY(text.startsWith("Corvantis 3.0"));
    QVERIFY(text.contains("许可:"));
    QVERIFY(text.contains(QString::fromStdString("配置文件: " + config_.string())));
    QVERIFY(text.contains(QString::fromStdString("订单日志: " + (*dir_ / "journal.sqlite").string())));
    // A click on a path opens its folder.
    QVERIFY2(links.contains("href=\"" + QUrl::fromLocalFile(QString::fromStdString(dir_->path().string())).toString() + "\""),
             qPrintable(links));
    QVERIFY(opens);
  }
};

}  // namespace corvantis

QTEST_MAIN(corvantis::WindowRunTest)
#include "window_run_test.moc"
