// The window's account check on the offscreen platform: the check runs off the GUI thread and
// its rows, marks and sentences fill the dialog.
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <thread>

#include "gui/check_dialog.hpp"

namespace corvantis {

class CheckDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsMarksAndSentences() {
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> off_gui_thread{false};
    AccountCheckDialog dialog(nullptr, [&] {
      off_gui_thread = std::this_thread::get_id() != gui;
      AccountCheckReport report;
      AccountCheckRow good;
      good.note = "好的";
      good.route = {CheckMark::Ok, "通", ""};
      AccountCheckRow stranded;
      stranded.note = "没授权份额";
      stranded.money = {CheckMark::Failed, "份额未授权", "交易所无权转出该钱包的结果份额"};
      AccountCheckRow off;
      off.note = "停用的";
      off.enabled = false;
      report.rows = {good, stranded, off};
      report.warnings = {"账户 甲 和 乙 使用同一个代理地址 p:1：交易所会看到它们来自同一个 IP。"};
      return report;
    });
    dialog.show();
    dialog.start();
    QTRY_COMPARE(dialog.table()->rowCount(), 3);
    QVERIFY(off_gui_thread);
    QCOMPARE(dialog.table()->item(0, 1)->text(), QString("✅ 通"));
    QCOMPARE(dialog.table()->item(1, 3)->text(), QString("❌ 份额未授权"));
    QCOMPARE(dialog.table()->item(1, 3)->toolTip(), QString("交易所无权转出该钱包的结果份额"));
    QCOMPARE(dialog.table()->item(2, 1)->text(), QString("已停用，未检查"));
    const QString summary = dialog.summary()->text();
    QVERIFY2(summary.contains("[没授权份额] ❌ 链上资金: 交易所无权转出该钱包的结果份额"), qPrintable(summary));
    QVERIFY2(summary.contains("甲 和 乙"), qPrintable(summary));
    QVERIFY2(summary.contains("2 个启用的账户中 1 个可以交易"), qPrintable(summary));
  }

  void aCheckThatFailsSaysSo() {
    AccountCheckDialog dialog(nullptr, []() -> AccountCheckReport { throw std::invalid_argument("chain_rpc_url 无效"); });
    dialog.start();
    QTRY_VERIFY(dialog.summary()->text().contains("检查没有完成: chain_rpc_url 无效"));
  }
};

}  // namespace corvantis

QTEST_MAIN(corvantis::CheckDialogTest)
#include "check_dialog_test.moc"
