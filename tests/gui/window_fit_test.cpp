// The window on a real X server with a window manager (decorations, a maximize that the
// manager does): on a 1366×768 laptop, at 144 dpi and at scale factor 2, the frame stays on the
// screen, the log's bottom shows, and no table hides a column or cuts a figure. Run by
// tests/gui/under_window_manager.sh, which sets CORVANTIS_TEST_WM; skipped elsewhere.
#include <QScrollBar>
#include <QSplitter>
#include <QScrollArea>
#include <QPushButton>
#include <QAbstractSpinBox>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>

#include "engine/chain_watch.hpp"
#include "gui/window_fixture.hpp"

namespace corvantis {

class WindowFitTest : public QObject, protected WindowFixture {
  Q_OBJECT

  // Twelve rounds of 500 U today for each account, the last one still open (its shares held).
  void rounds_today(const std::vector<std::string>& accounts, const std::string& title, const std::string& order_title) {
    const BigInt share("1000000000000000000");
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double today = std::max(QDate::currentDate().startOfDay().toMSecsSinceEpoch() / 1000.0 + 1, now - 600);
    OrderJournal journal(*dir_ / "journal.sqlite");
    for (const std::string& account : accounts)
      for (int i = 0; i < 12; ++i) {
        const double at = today + i;
        const std::int64_t r = journal.begin_round(account, "777", title, "Yes", 500, 1.2345, at);
        const std::int64_t buy = journal.record_order({account, "BUY", "777", order_title, "Yes", 500 * share, 0.5, 1, at, r});
        journal.observe(buy, 1000 * share, true, at, std::nullopt, false);
        if (i == 11) continue;  // the last round stays open
        const std::int64_t sell = journal.record_order({account, "SELL", "777", order_title, "Yes", 1000 * share, 0.4871, 2, at, r});
        journal.observe(sell, 1000 * share, true, at + 37, std::nullopt, false);
        journal.close_position(account, "777", 1000, at + 37);
      }
  }
  // Two accounts with today's rounds of 500 U, and a ranking of 30 markets.
  void busy_day() {
    write_config(R"({"accounts": [{"note": "甲账户", "eoa_address": "0x1111111111111111111111111111111111111111"},
                                  {"note": "乙账户", "eoa_address": "0x2222222222222222222222222222222222222222"}]})");
    rounds_today({"0x1111111111111111111111111111111111111111", "0x2222222222222222222222222222222222222222"},
                 "会下雨吗? 第 12345 号市场", "会下雨吗?");
  }
  void publish_ranking() {
    MarketList list;
    for (int i = 0; i < 30; ++i) {
      MarketEntry e;
      e.title = "比特币在 2027 年 3 月 31 日收盘价高于 150000 美元吗？ #" + std::to_string(i);
      e.direction = i % 2 ? "Yes" : "No", e.bid_p = 48.7, e.ask_p = 48.9, e.spread = 0.2, e.loss_usdt = 12.3456, e.valid = true;
      list.push_back(e);
    }
    window_->bot->scanner().publish(list);
  }

  // Fails naming each column of `tree` that lies beyond its view (a horizontal scroll needed)
  // and each heading or cell cut, in columns that do not share the spare width.
  static void expect_whole(QTreeWidget* tree, const char* name) {
    QHeaderView* header = tree->header();
    const int margin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    for (int c = 0; c < header->count(); ++c) {
      const QString where = QString("%1, column %2 (%3)").arg(name).arg(c).arg(tree->headerItem()->text(c));
      QVERIFY2(header->sectionViewportPosition(c) + header->sectionSize(c) <= tree->viewport()->width() + 1,
               qPrintable(where + QString(": beyond the view by %1 px").arg(header->sectionViewportPosition(c) + header->sectionSize(c) - tree->viewport()->width())));
      if (header->sectionResizeMode(c) == QHeaderView::Stretch) continue;  // titles and notes: elided, with a tooltip
      // A heading's widest line between the header's margins, and the arrow where it sorts.
      int heading = 0;
      for (const QString& line : tree->headerItem()->text(c).split('\n'))
        heading = std::max(heading, QFontMetrics(header->font()).horizontalAdvance(line));
      const int header_margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
      heading += 2 * header_margin;
      if (header->isSortIndicatorShown() && header->sortIndicatorSection() == c)
        heading += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + header_margin;
      QVERIFY2(heading <= header->sectionSize(c), qPrintable(where + ": heading cut"));
      for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* item = tree->topLevelItem(r);
        const int need = QFontMetrics(item->font(c)).horizontalAdvance(item->text(c)) + margin;
        QVERIFY2(need <= header->sectionSize(c), qPrintable(where + ": \"" + item->text(c) + "\" cut"));
      }
    }
  }

  void expect_nothing_cut(const char* when) {
    const QRect free = window_->screen()->availableGeometry();
    // (a pixel of rounding where the frame's device pixels do not divide by the scale factor)
    QVERIFY2(free.adjusted(-1, -1, 1, 1).contains(window_->frameGeometry()),
             qPrintable(QString("%1: frame %2,%3 %4×%5 on %6×%7").arg(when).arg(window_->frameGeometry().x())
                            .arg(window_->frameGeometry().y()).arg(window_->frameGeometry().width())
                            .arg(window_->frameGeometry().height()).arg(free.width()).arg(free.height())));
    window_->notebook->setCurrentIndex(0);
    QTRY_VERIFY(window_->logs_view->isVisible());
    const int log_bottom = window_->logs_view->mapToGlobal(QPoint(0, window_->logs_view->height())).y();
    QVERIFY2(log_bottom <= free.bottom() + 1, qPrintable(QString("%1: the log ends at %2, below %3").arg(when).arg(log_bottom).arg(free.bottom())));
    QVERIFY2(window_->logs_view->viewport()->height() >= 3 * window_->logs_view->sizeHintForRow(0), when);
    expect_whole(window_->markets_tree, "市场");
    expect_whole(window_->acc_stats_tree, "账户运行明细");
    window_->notebook->setCurrentWidget(window_->history_tab);
    QTRY_VERIFY(window_->history_tab->rounds_tree->isVisible());
    QTRY_VERIFY(!window_->history_tab->busy());
    expect_whole(window_->history_tab->accounts_tree, "历史账户");
    expect_whole(window_->history_tab->rounds_tree, "历史轮次");
    window_->notebook->setCurrentWidget(window_->account_tab);
    QTRY_VERIFY(window_->account_tab->isVisible());
    expect_whole(window_->account_tab->accounts_tree, "账户管理");
    window_->notebook->setCurrentIndex(0);
  }

 private slots:
  void init() {
    if (!qEnvironmentVariableIsSet("CORVANTIS_TEST_WM")) QSKIP("needs an X server with a window manager: tests/gui/under_window_manager.sh");
    reset_fixture();
  }
  void cleanup() { window_.reset(); }

  void fitsWithItsFrame() {
    busy_day();
    make_window();
    publish_ranking();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(window_->frameGeometry() != window_->geometry());  // the manager framed it
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{2});
    window_->_update_ui_loop();
    QTRY_VERIFY(window_->acc_stats_tree->topLevelItemCount() == 2 && window_->acc_stats_tree->topLevelItem(0)->text(4) != "-");
    QTest::qWait(300);  // the manager's last moves
    expect_nothing_cut("opened");
    window_->showMaximized();
    QTRY_VERIFY(window_->isMaximized());
    QTest::qWait(300);
    expect_nothing_cut("maximized");
    // A heading clicked to sort keeps its text whole beside the arrow.
    window_->notebook->setCurrentWidget(window_->history_tab);
    QTreeWidget* accounts = window_->history_tab->accounts_tree;
    QTRY_VERIFY(accounts->isVisible());
    for (int column : {2, 6}) {  // 成交单数: a short figure under a heading
      QHeaderView* header = accounts->header();
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
      QTest::qWait(50);
      QCOMPARE(header->sortIndicatorSection(), column);
      expect_whole(accounts, "历史账户 (sorted)");
    }
    window_->notebook->setCurrentIndex(0);
    QTest::qWait(200);  // the monitor drawn again
    if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT")) QVERIFY(window_->screen()->grabWindow(0).save(shot));
  }

  // Twenty accounts whose notes begin alike, with today's rounds each, and some shares held.
  void twenty_accounts_day() {
    json accounts = json::array();
    std::vector<std::string> addresses;
    for (int i = 0; i < 20; ++i) {
      char address[43];
      std::snprintf(address, sizeof address, "0x%040x", 0xA000 + i);
      addresses.push_back(address);
      accounts.push_back({{"note", "演示账户-" + std::to_string(i + 1) + (i % 3 == 0 ? " 主力" : "")}, {"eoa_address", address}});
    }
    write_config(json{{"accounts", accounts}}.dump());
    rounds_today(addresses, "比特币在 2027 年 3 月 31 日收盘价高于 150000 美元吗？", "比特币?");
  }

  // Twenty accounts on a laptop's screen: every account within reach by a scroll bar, the
  // totals in view below them, each note whole; the history's markets readable and its rounds
  // without a sideways scroll.
  void twentyAccounts() {
    twenty_accounts_day();
    make_window();
    publish_ranking();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{20});
    window_->_update_ui_loop();
    QTreeWidget* stats = window_->acc_stats_tree;
    QTRY_VERIFY(stats->topLevelItemCount() == 20 && stats->topLevelItem(0)->text(4) != "-");
    QTest::qWait(300);  // the manager's last moves
    // Pictures first, to look at when a check below fails.
    auto picture = [this](const char* suffix) {
      if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT"))
        QVERIFY(window_->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot).replace(".png", suffix)));
    };
    picture("_20.png");
    window_->notebook->setCurrentWidget(window_->history_tab);
    QTRY_VERIFY(window_->history_tab->rounds_tree->topLevelItemCount() > 0 && !window_->history_tab->busy());
    QTest::qWait(300);
    picture("_20_history.png");
    window_->notebook->setCurrentWidget(window_->account_tab);
    QTest::qWait(300);
    picture("_20_accounts.png");
    window_->notebook->setCurrentIndex(0);
    QTest::qWait(100);
    const QRect free = window_->screen()->availableGeometry();
    QScrollBar* bar = stats->verticalScrollBar();
    QVERIFY2(bar->isVisible() && bar->maximum() > 0, "the accounts that do not fit are out of reach");
    bar->setValue(bar->maximum());
    QTest::qWait(50);
    QTreeWidgetItem* last = stats->topLevelItem(19);
    QTRY_VERIFY2(stats->viewport()->rect().contains(stats->visualItemRect(last)),
                 qPrintable(QString("the last account at %1+%2 in a view of %3 (%4 of %5 px wide)").arg(stats->visualItemRect(last).top())
                                .arg(stats->visualItemRect(last).height()).arg(stats->viewport()->height()).arg(stats->visualItemRect(last).right()).arg(stats->viewport()->width())));
    QTreeWidget* totals = window_->acc_totals_tree;
    QVERIFY(totals->isVisible());
    QCOMPARE(totals->topLevelItem(0)->text(0), QString("合计"));
    const QRect totals_rect(totals->mapToGlobal(QPoint(0, 0)), totals->size());
    QVERIFY2(free.contains(totals_rect) && totals->viewport()->rect().contains(totals->visualItemRect(totals->topLevelItem(0))),
             "the totals row is out of sight");
    // The columns line up with the accounts'.
    for (int c = 0; c < stats->columnCount(); ++c) QCOMPARE(totals->columnWidth(c), stats->columnWidth(c));
    expect_nothing_cut("twenty accounts");
    // The note is whole in every row: it is how the accounts are told apart.
    for (int r = 0; r < stats->topLevelItemCount(); ++r) {
      const QTreeWidgetItem* item = stats->topLevelItem(r);
      QVERIFY2(QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) < stats->columnWidth(0), qPrintable(item->text(0)));
    }
    QVERIFY2(stats->horizontalScrollBar()->maximum() == 0, "the account figures scroll sideways");
    // A real difference of the balance check reads whole in the log, for a long market name
    // (each of its characters as wide as a Chinese one).
    const std::string title = "比特币在二零二七年三月三十一日的收盘价会高于十五万美元吗会高于十五万美元吗会高于";
    window_->_add_log("WARNING", balance_mismatch_line("演示账户-20 主力", title, "Yes", std::string(77, '7'),
                                                       BigInt("20000000000000000000"), BigInt("125000000000000000000")));
    QTest::qWait(100);
    const QModelIndex line = window_->logs_view->model()->index(window_->logs_view->model()->rowCount() - 1, 0);
    const int needed = QFontMetrics(window_->logs_view->font()).horizontalAdvance(line.data().toString());
    QVERIFY2(needed + 8 <= window_->logs_view->visualRect(line).width(),
             qPrintable(QString("the alarm needs %1 px of %2").arg(needed).arg(window_->logs_view->visualRect(line).width())));
    // The two tables are shared out by a splitter.
    QCOMPARE(window_->tables_splitter->count(), 2);
    QVERIFY(window_->tables_splitter->widget(1)->isAncestorOf(stats));
    // The history: the market and the state of each round readable, no sideways scroll.
    window_->notebook->setCurrentWidget(window_->history_tab);
    QTreeWidget* rounds = window_->history_tab->rounds_tree;
    QTRY_VERIFY(rounds->isVisible() && rounds->topLevelItemCount() > 0);
    QTRY_VERIFY(!window_->history_tab->busy());
    QTest::qWait(100);
    QVERIFY2(rounds->horizontalScrollBar()->maximum() == 0, "the rounds scroll sideways");
    const int market_width = rounds->columnWidth(2);
    QVERIFY2(market_width >= QFontMetrics(rounds->font()).horizontalAdvance("比特币在 2027 年 3 月"),
             qPrintable(QString("the market gets %1 px").arg(market_width)));
    // The times along the chart fit side by side (else they read "21:2…").
    QChart* chart = window_->history_tab->chart_view->chart();
    auto* time_axis = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).first());
    QTRY_VERIFY(time_axis->tickCount() >= 2);
    const int label = QFontMetrics(time_axis->labelsFont()).horizontalAdvance(time_axis->min().toString(time_axis->format()));
    QVERIFY2(label + 8 <= chart->plotArea().width() / (time_axis->tickCount() - 1),
             qPrintable(QString("%1 labels of %2 px on %3 px").arg(time_axis->tickCount()).arg(label).arg(chart->plotArea().width())));
    window_->notebook->setCurrentIndex(0);
  }

  // A 1920×1080 screen at scale factor 2 (960×540 to lay out): the parameters wrap into more
  // lines instead of lying over each other, the status is whole, the accounts' table goes below
  // the ranking and both show their columns, and the window with its frame fits.
  void monitorAtScaleTwoOnFullHd() {
    if (QGuiApplication::primaryScreen()->availableGeometry().width() >= StandaloneVolumeTradingGUI::kTablesSideBySide)
      QSKIP("for a screen narrower than the tables side by side");
    twenty_accounts_day();
    make_window();
    publish_ranking();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{20});
    window_->_update_ui_loop();
    QTRY_VERIFY(window_->acc_stats_tree->topLevelItemCount() == 20);
    QTest::qWait(400);  // the manager's last moves
    if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT")) QVERIFY(window_->screen()->grabWindow(0).save(shot));
    const QRect free = window_->screen()->availableGeometry();
    QVERIFY2(free.adjusted(-1, -1, 1, 1).contains(window_->frameGeometry()),
             qPrintable(QString("frame %1×%2 on %3×%4").arg(window_->frameGeometry().width()).arg(window_->frameGeometry().height())
                            .arg(free.width()).arg(free.height())));
    // Nothing in the parameters lies over anything else, and every text is whole.
    QWidget* params = window_->spread_threshold_var->parentWidget()->parentWidget();
    QList<QWidget*> shown;
    for (QWidget* w : params->findChildren<QWidget*>())
      if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPushButton*>(w)))
        shown << w;
    for (int i = 0; i < shown.size(); ++i) {
      const QRect a(shown[i]->mapTo(params, QPoint(0, 0)), shown[i]->size());
      QVERIFY2(params->rect().contains(a), qPrintable("cut: " + shown[i]->property("text").toString()));
      if (auto* label = qobject_cast<QLabel*>(shown[i]))
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(), qPrintable(label->text()));
      for (int j = i + 1; j < shown.size(); ++j) {
        const QRect b(shown[j]->mapTo(params, QPoint(0, 0)), shown[j]->size());
        QVERIFY2(!a.intersects(b), qPrintable(shown[i]->property("text").toString() + " over " + shown[j]->property("text").toString()));
      }
    }
    QCOMPARE(window_->tables_splitter->orientation(), Qt::Vertical);
    // The tables and the log lie apart, each showing rows; what is below is reached by scrolling.
    QWidget* tab = window_->notebook->widget(0);
    QList<QWidget*> parts{window_->markets_tree, window_->acc_stats_tree, window_->acc_totals_tree, window_->logs_view};
    for (int i = 0; i < parts.size(); ++i) {
      const QRect a(parts[i]->mapTo(tab, QPoint(0, 0)), parts[i]->size());
      for (int j = i + 1; j < parts.size(); ++j)
        QVERIFY2(!a.intersects(QRect(parts[j]->mapTo(tab, QPoint(0, 0)), parts[j]->size())), qPrintable(QString("%1 over %2").arg(i).arg(j)));
    }
    QVERIFY(window_->markets_tree->viewport()->height() >= 2 * 25);
    QVERIFY(window_->acc_stats_tree->viewport()->height() >= 2 * 25);
    QVERIFY(window_->logs_view->viewport()->height() >= 3 * window_->logs_view->sizeHintForRow(0));
    expect_whole(window_->markets_tree, "市场");
    expect_whole(window_->acc_stats_tree, "账户运行明细");
    // The market names are readable.
    QVERIFY2(window_->markets_tree->columnWidth(0) >= QFontMetrics(window_->markets_tree->font()).horizontalAdvance("比特币在 2027 年"),
             qPrintable(QString::number(window_->markets_tree->columnWidth(0))));
    auto* scroll = qobject_cast<QScrollArea*>(tab);
    QVERIFY(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(50);
    const int log_bottom = window_->logs_view->mapToGlobal(QPoint(0, window_->logs_view->height())).y();
    QVERIFY2(log_bottom <= free.bottom() + 1, qPrintable(QString("the log ends at %1, below %2").arg(log_bottom).arg(free.bottom())));
    // The history tab at 960 px: the rounds above the chart, each as wide as the tab, their
    // headings whole and the markets readable; the tab scrolls to what is below.
    HistoryTab& history = *window_->history_tab;
    window_->notebook->setCurrentWidget(&history);
    QTRY_VERIFY(history.rounds_tree->topLevelItemCount() > 0 && !history.busy());
    QTest::qWait(300);
    if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT"))
      QVERIFY(window_->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot).replace(".png", "_history.png")));
    QCOMPARE(history.history_splitter->orientation(), Qt::Vertical);
    expect_whole(history.accounts_tree, "账户统计");
    expect_whole(history.rounds_tree, "最近成交轮次");
    QVERIFY2(history.rounds_tree->columnWidth(2) >= QFontMetrics(history.rounds_tree->font()).horizontalAdvance("比特币在 2027 年"),
             qPrintable(QString::number(history.rounds_tree->columnWidth(2))));
    QVERIFY(history.rounds_tree->viewport()->height() >= 3 * 25);
    QList<QWidget*> pieces{history.accounts_tree, history.rounds_tree, history.chart_view};
    for (int i = 0; i < pieces.size(); ++i)
      for (int j = i + 1; j < pieces.size(); ++j)
        QVERIFY2(!QRect(pieces[i]->mapTo(&history, QPoint(0, 0)), pieces[i]->size())
                      .intersects(QRect(pieces[j]->mapTo(&history, QPoint(0, 0)), pieces[j]->size())),
                 qPrintable(QString("%1 over %2").arg(i).arg(j)));
    // The account tab at 960 px: the accounts' headings whole.
    window_->notebook->setCurrentWidget(window_->account_tab);
    QTest::qWait(300);
    if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT"))
      QVERIFY(window_->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot).replace(".png", "_accounts.png")));
    expect_whole(window_->account_tab->accounts_tree, "账户列表");
    window_->notebook->setCurrentIndex(0);
  }

  // 深色界面 kept in the settings: on the real X server every view is drawn dark, with the
  // window manager's frame around it.
  void darkFromTheSettings() {
    busy_day();
    QSettings(QString::fromStdString((*dir_ / "window.ini").string()), QSettings::IniFormat).setValue("dark", true);
    make_window();
    publish_ranking();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_COMPARE(window_->bot->account_count(), std::size_t{2});
    window_->_update_ui_loop();
    QTest::qWait(300);
    for (QWidget* view : {window_->markets_tree->viewport(), static_cast<QWidget*>(window_->markets_tree->header()),
                          window_->acc_stats_tree->viewport(), window_->logs_view->viewport()}) {
      const QImage image = view->grab().toImage();
      const QColor ground = test::dominant_colour(image);
      QVERIFY2(ground.lightnessF() < 0.5, qPrintable(ground.name()));
      QVERIFY(test::widest_contrast(image, ground) >= 4.5);
    }
    if (const char* shot = std::getenv("CORVANTIS_FIT_SHOT"))
      QVERIFY(window_->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot).replace(".png", "_dark.png")));
    use_dark_palette(false);
  }
};

}  // namespace corvantis

QTEST_MAIN(corvantis::WindowFitTest)
#include "window_fit_test.moc"
