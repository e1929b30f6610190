// The account tab on the offscreen platform: the list from the file, enabling and disabling,
// editing, saving (never blocking the window) and deleting.
#include <fstream>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QScrollBar>
#include <QDialog>

#include "gui/window_fixture.hpp"

namespace corvantis {

class AccountTabTest : public QObject, protected WindowFixture {
  Q_OBJECT

 private slots:
  void init() { reset_fixture(); }
  void cleanup() { window_.reset(); }

  void tableFromFile() {
    write_config(R"({"accounts": [
      {"note": "一", "eoa_address": "0xA1", "proxy_wallet_address": "0xW1", "proxy": {"type": "SOCKS5", "address": "u:pw@1.2.3.4:1080"}},
      {"note": "二", "eoa_address": "0xA2", "enabled": false, "proxy": {"type": "NONE", "address": ""}},
      {"note": "三", "eoa_address": "0xA3"}]})");
    make_window();
    auto* tree = tab().accounts_tree;
    QCOMPARE(tree->topLevelItemCount(), 3);
    // (the first cell may already show the engine's state beside the file's ✅ or ⛔)
    QVERIFY(row_texts(tree, 0).first().startsWith("✅"));
    QCOMPARE(row_texts(tree, 0).mid(1), (QStringList{"一", "0xA1", "0xW1", "SOCKS5 u:***@1.2.3.4:1080"}));
    QVERIFY(row_texts(tree, 1).first().startsWith("⛔"));
    QCOMPARE(row_texts(tree, 1).last(), QString("无"));
    QCOMPARE(row_texts(tree, 2).last(), QString("无"));
  }

  // The list shows the truth: each account's state as the engine has it, with its cause.
  void tableShowsEachAccountsState() {
    write_config(R"({"accounts": [
      {"note": "一", "eoa_address": "0xA1"},
      {"note": "二", "eoa_address": "0xA2", "enabled": false},
      {"note": "错字", "eoa_address": "0xA3", "proxy": {"type": "SOCK5", "address": "127.0.0.1:1080"}},
      {"note": "四", "eoa_address": "0xA4"}]})");
    make_window();
    AccountStanding loaded{"一", "0xa1", "NONE", "", AccountStanding::State::Loaded, "", 0};
    AccountStanding off{"二", "0xA2", "NONE", "", AccountStanding::State::Disabled, "", 0};
    AccountStanding typo{"错字", "0xA3", "SOCK5", "127.0.0.1:1080", AccountStanding::State::NotLoaded,
                         "代理设置无法使用: 代理类型 \"SOCK5\" 无法识别", 0};
    AccountStanding failing{"四", "0xA4", "NONE", "", AccountStanding::State::CredentialsFailed, "发生异常: Connection refused", 12};
    tab().show_standings({loaded, off, typo, failing}, true);
    auto* tree = tab().accounts_tree;
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("✅ 交易中"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QString("⛔ 已停用"));
    QCOMPARE(tree->topLevelItem(2)->text(0), QString("⚠️ 未加载 (代理设置无法使用: 代理类型 \"SOCK5\" 无法识别)"));
    QCOMPARE(tree->topLevelItem(3)->text(0), QString("⚠️ 凭证失败 (发生异常: Connection refused, 重试中)"));
    QVERIFY(tree->topLevelItem(2)->toolTip(0).contains("SOCK5"));
    tab().show_standings({loaded}, false);
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("✅ 已加载"));
  }

  void toggleByStatusColumn() {
    write_config(R"({"accounts": [{"note": "一", "eoa_address": "0xAbCd000000000000000000000000000000000001"}]})");
    make_window();
    select_row(0);
    tab()._on_account_click(x_in_column(2));
    settle();
    QCOMPARE(config_text().find("enabled"), std::string::npos);  // another column changes nothing
    // Disabling is asked first; "no" changes nothing.
    dialogs_.answer = false;
    tab()._on_account_click(x_in_column(0));
    settle();
    QCOMPARE(dialogs_.shown.last(), QString("ask|确认停用|停用账户 [一] 0xAbCd000000000000000000000000000000000001 吗?\n"
                                            "停用后该账户先卖出持仓，再暂停交易。|默认否"));
    QCOMPARE(config_text().find("enabled"), std::string::npos);
    dialogs_.answer = true;
    tab()._on_account_click(x_in_column(0));
    settle();
    QCOMPARE(read_json_file(config_)["accounts"][0]["enabled"], json(false));
    QVERIFY(tab().accounts_tree->topLevelItem(0)->text(0).startsWith("⛔"));
    QVERIFY(log_lines().contains("[INFO] 账户 0xAbCd... 已切换为: 停用"));
    tab()._on_account_click(x_in_column(0));
    settle();
    QCOMPARE(read_json_file(config_)["accounts"][0]["enabled"], json(true));
    QVERIFY(log_lines().contains("[INFO] 账户 0xAbCd... 已切换为: 启用"));
    // The keyboard's way: Space on the selected row (enabling is not asked).
    const qsizetype asked = dialogs_.shown.size();
    tab().accounts_tree->setFocus();
    QTest::keyClick(tab().accounts_tree, Qt::Key_Space);
    settle();
    QCOMPARE(read_json_file(config_)["accounts"][0]["enabled"], json(false));
    QCOMPARE(dialogs_.shown.size(), asked + 1);
    QTest::keyClick(tab().accounts_tree, Qt::Key_Space);
    settle();
    QCOMPARE(read_json_file(config_)["accounts"][0]["enabled"], json(true));
    QCOMPARE(dialogs_.shown.size(), asked + 1);
    tab().accounts_tree->clearSelection();
    std::string before = config_text();
    tab()._on_account_click(x_in_column(0));
    settle();
    QCOMPARE(config_text(), before);
  }

  void doubleClickFillsTheFormForEditing() {
    write_config(R"({"accounts": [{"note": "封", "eoa_address": ")" + std::string(kEoaA) + R"(", "private_key": ")" +
                 seal_private_key(kKeyA) + R"(", "proxy_wallet_address": ")" + kWallet +
                 R"(", "proxy": {"type": "socks5", "address": "u:pw@1.2.3.4:1080"}},
      {"note": "坏", "eoa_address": "0xA2", "private_key": "sealed:v2:0000000000000000:AAAA"}]})");
    make_window();
    window_->resize(1400, 1000);
    window_->notebook->setCurrentWidget(&tab());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    auto* tree = tab().accounts_tree;
    const QRect cell = tree->visualItemRect(tree->topLevelItem(0));
    const QPoint at(x_in_column(1), cell.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);  // the double click's first click
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    settle();
    QCOMPARE(tab().account_name_var->text(), QString("封"));
    QCOMPARE(tab().eoa_address_var->text(), QString(kEoaA));
    QCOMPARE(tab().private_key_var->text(), QString(kKeyA));
    QCOMPARE(tab().private_key_var->echoMode(), QLineEdit::Password);
    QCOMPARE(tab().proxy_wallet_var->text(), QString(kWallet));
    QCOMPARE(tab().proxy_type_var->currentText(), QString("SOCKS5"));
    QCOMPARE(tab().proxy_address_var->text(), QString("u:pw@1.2.3.4:1080"));
    QVERIFY2(!read_json_file(config_)["accounts"][0].contains("enabled"), "editing writes nothing");
    // The form says which account it edits, and its row stands out.
    QVERIFY(tab().editing_label->isVisibleTo(&tab()));
    QVERIFY(tab().editing_label->text().startsWith("✏️ 正在编辑: [封] " + QString(kEoaA)));
    QVERIFY(tree->topLevelItem(0)->font(2).bold() && !tree->topLevelItem(1)->font(2).bold());
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));

    tab()._clear_form();
    QVERIFY(!tab().editing_label->isVisibleTo(&tab()));
    QVERIFY(!tree->topLevelItem(0)->font(2).bold());
    tab().edit_account(1);
    settle();
    QCOMPARE(tab().account_name_var->text(), QString("坏"));
    QVERIFY(tab().private_key_var->text().isEmpty());
    QCOMPARE(tab().proxy_type_var->currentText(), QString("NONE"));
    const QStringList lines = log_lines();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[WARNING] 账户 [坏] 的私钥无法解密"); }));
    QVERIFY(!window_->shown_log_text().contains("7a0bca0377"));
  }

  void saveNewAndReplaced() {
    write_config(R"({"accounts": [{"note": "旧", "eoa_address": "0xadb69853432caa848aa20ceece2bf2c0941efc4e", "enabled": false, "api_key": "x"}], "other": 1})");
    make_window();
    fill_form(" 新账户 ", kEoaA, kKeyA);
    tab().proxy_type_var->setCurrentText("HTTP");
    tab().proxy_address_var->setText("  10.0.0.1:8080  ");
    tab()._save_account_to_file();
    settle();
    json doc = read_json_file(config_);
    QCOMPARE(doc["accounts"].size(), std::size_t(2));
    json added = doc["accounts"][1];
    QCOMPARE(added["note"], json("新账户"));
    QCOMPARE(added["enabled"], json(true));
    QCOMPARE(added["proxy_wallet_address"], json(kWallet));
    QCOMPARE(added["proxy"], json({{"type", "HTTP"}, {"address", "10.0.0.1:8080"}}));
    QVERIFY(added["private_key"].get<std::string>().starts_with("sealed:"));
    QCOMPARE(config_text().find("7a0bca0377a707e7"), std::string::npos);
    QCOMPARE(doc["other"], json(1));
    QCOMPARE(tab().accounts_tree->topLevelItemCount(), 2);
    QVERIFY(tab().account_name_var->text().isEmpty() && tab().private_key_var->text().isEmpty() && tab().proxy_address_var->text().isEmpty());
    QCOMPARE(tab().proxy_type_var->currentText(), QString("NONE"));  // the whole form is cleared
    QVERIFY(log_lines().contains("[SUCCESS] 账户 [新账户] 已保存"));
    // The address shortened, whole in the tooltip: the line fits the form and nothing is clipped.
    QVERIFY2(tab().saved_label->text().endsWith("已保存账户 [新账户] 0xC333…e719，表单已清空"), qPrintable(tab().saved_label->text()));
    QCOMPARE(tab().saved_label->toolTip(), QString(kEoaA));
    QVERIFY(tab().saved_label->heightForWidth(tab().saved_label->width()) <= tab().saved_label->height());
    QTest::keyClicks(tab().account_name_var, "x");  // typing again: the line is no longer true
    QVERIFY(tab().saved_label->text().isEmpty());

    // Enter in a field saves.
    fill_form("改名", QString(kEoaB).toUpper().replace("0X", "0x"), kKeyB);
    tab().proxy_type_var->setCurrentText("HTTP");
    tab().proxy_address_var->setText("10.0.0.1:8080");
    QTest::keyClick(tab().proxy_address_var, Qt::Key_Return);
    settle();
    doc = read_json_file(config_);
    QCOMPARE(doc["accounts"].size(), std::size_t(2));
    QCOMPARE(doc["accounts"][1]["note"], json("改名"));
    QCOMPARE(doc["accounts"][1]["enabled"], json(false));
    QCOMPARE(doc["accounts"][1]["eoa_address"], json(QString(kEoaB).toUpper().replace("0X", "0x").toStdString()));
    QVERIFY(!doc["accounts"][1].contains("api_key"));
  }

  void saveRefusals() {
    make_window();
    fill_form("   ", "0x1", "0x2");
    tab()._save_account_to_file();
    settle();
    // Every problem at once, in the order of the fields, each field marked, the focus on the first.
    QCOMPARE(dialogs_.shown, (QStringList{"warning|错误|必填项未填写: 账户备注\n\n"
                                          "账户备注: 必须填写\n"
                                          "EOA地址: 应为 0x 加 40 位十六进制数字\n"
                                          "钱包私钥: 应为 64 位十六进制数字（可带 0x），且是有效的 secp256k1 私钥"}));
    QVERIFY(!std::filesystem::exists(config_));
    for (QLineEdit* edit : {tab().account_name_var, tab().eoa_address_var, tab().private_key_var})
      QVERIFY(edit->property("invalid").toBool());
    QVERIFY(!tab().proxy_wallet_var->property("invalid").toBool());
    window_->show();
    window_->notebook->setCurrentWidget(&tab());
    QTRY_VERIFY(tab().account_name_var->hasFocus() || !window_->isActiveWindow());
    QTest::keyClicks(tab().eoa_address_var, "1");
    QVERIFY(!tab().eoa_address_var->property("invalid").toBool());  // changed: the mark goes

    write_config("{ not json");
    fill_form("甲", kEoaA, kKeyA);
    tab()._save_account_to_file();
    settle();
    QCOMPARE(config_text(), std::string("{ not json"));
    QVERIFY(dialogs_.shown.last().startsWith("error|保存失败|配置文件 " + QString::fromStdString(config_.string())));
    QVERIFY2(dialogs_.shown.last().contains("第 1 行，第 "), qPrintable(dialogs_.shown.last()));
    QVERIFY(!log_lines().filter(QRegularExpression("^\\[ERROR\\] 保存失败: ")).isEmpty());

    for (const char* blank : {"", "  \n "}) {
      write_config(blank);
      fill_form("甲", kEoaA, kKeyA);
      tab()._save_account_to_file();
      settle();
      QCOMPARE(read_json_file(config_)["accounts"].size(), std::size_t(1));
    }
  }

  // A bad field is named in the box, and nothing is written; an EOA that is not the key's
  // address (and nothing else wrong) may be replaced by the key's own.
  void saveValidatesTheForm() {
    make_window();
    const struct {
      QString eoa, key, wallet, proxy_type, proxy_address, field;
    } cases[] = {
        {kEoaA, "0x1234", kWallet, "NONE", "", "钱包私钥"},
        {"0xZZZ-not-an-address", kKeyA, kWallet, "NONE", "", "EOA地址"},
        {kEoaA, kKeyA, "", "NONE", "", "代理钱包地址"},
        {kEoaA, kKeyA, kWallet, "HTTP", "::bad url::", "代理地址"},
        {kEoaA, kKeyA, kWallet, "SOCKS5", QString(310, 'a'), "代理地址"},
        {kEoaA, kKeyA, kWallet, "NONE", "127.0.0.1:1080", "代理地址"},  // NONE means no address
    };
    for (const auto& c : cases) {
      dialogs_.shown.clear();
      fill_form("甲", c.eoa, c.key, c.wallet);
      tab().proxy_type_var->setCurrentText(c.proxy_type);
      tab().proxy_address_var->setText(c.proxy_address);
      tab()._save_account_to_file();
      QVERIFY(!tab().busy());
      QCOMPARE(dialogs_.shown.size(), 1);
      QVERIFY2(dialogs_.shown.first().startsWith("warning|输入有误|" + c.field + ": "), qPrintable(dialogs_.shown.first()));
      QVERIFY(!std::filesystem::exists(config_));
    }
    tab().proxy_type_var->setCurrentText("NONE");
    tab().proxy_address_var->clear();
    dialogs_.shown.clear();
    dialogs_.answer = false;
    fill_form("甲", kEoaB, kKeyA);
    tab()._save_account_to_file();
    QVERIFY(dialogs_.shown.first().startsWith("ask|EOA地址与私钥不符|"));
    QVERIFY(dialogs_.shown.first().contains(kEoaA));
    QVERIFY(!std::filesystem::exists(config_));
    dialogs_.answer = true;
    tab()._save_account_to_file();
    settle();
    QCOMPARE(read_json_file(config_)["accounts"][0]["eoa_address"], json(kEoaA));
  }

  // A save whose reload waits on the exchange (here: credential creation held back by the test)
  // leaves the window responsive: the form is disabled, and no event waits behind it.
  // The watch the responsiveness tests use sees a loop that is held (a wait, not the scheduler).
  void eventLoopWatchSeesAHeldLoop() {
    EventLoopWatch watch;
    QTimer::singleShot(30, [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    QTest::qWait(300);
    QVERIFY2(watch.longest >= 140, qPrintable(QString::number(watch.longest)));
  }

  void saveNeverBlocksTheEventLoop() {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    credentials_ = [released](const std::string&, const std::optional<ProxyMap>&) -> std::optional<json> {
      released.wait();
      return json{{"apiKey", "k"}, {"secret", "c2VjcmV0"}, {"passphrase", "p"}};
    };
    make_window();
    fill_form("慢", kEoaA, kKeyA);
    tab()._save_account_to_file();
    QVERIFY(tab().busy());
    EventLoopWatch watch;
    QTest::qWait(300);
    QVERIFY2(watch.longest < 100, qPrintable(QString::number(watch.longest)));
    QVERIFY(tab().busy());
    QVERIFY(!tab().findChildren<QPushButton*>().first()->isEnabled());
    release->set_value();
    settle();
    QVERIFY(tab().findChildren<QPushButton*>().first()->isEnabled());
    QVERIFY(log_lines().contains("[SUCCESS] 账户 [慢] 已保存"));
  }

  // The same against the simulated exchange answering 300 ms late: credential creation for the
  // new account goes over the network while the event loop keeps running.
  void saveAgainstASlowExchangeKeepsTheWindowResponsive() {
    sim::TrustedSim exchange({.markets = 2}, *dir_ / "sim-ca.pem");
    exchange.exchange().set_faults({{"latency_ms", 300}});
    const std::string origin = exchange.origin();
    credentials_ = [origin](const std::string& key, const std::optional<ProxyMap>& proxy) {
      return create_api_key(key, 56, origin, system_seconds, proxy);
    };
    make_window();
    fill_form("远程", kEoaA, kKeyA);
    EventLoopWatch watch;
    tab()._save_account_to_file();
    QVERIFY(tab().busy());
    settle();
    QVERIFY2(watch.longest < 100, qPrintable(QString::number(watch.longest)));
    QVERIFY2(watch.clock.elapsed() >= 300, "the reload waited for the exchange");
    QTRY_VERIFY(log_lines().contains("[SUCCESS] 账户 [远程] 已保存"));
    QCOMPARE(window_->bot->account_count(), std::size_t(1));
    QCOMPARE(exchange.exchange().report()["requests"].value("create_api_key", 0L), 1L);
  }

  // Without a session bus no keyring is asked (none may be started), and the window is up at once
  // with the sealed keys opened from the file store in the background.
  void startsAtOnceWithoutASessionBus() {
    QVERIFY(std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr);
    testing_sealed_config();
    QElapsedTimer clock;
    clock.start();
    make_window();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(window_->bot->account_count(), std::size_t(1));
  }

  void deleteAccounts() {
    write_config(R"({"accounts": [{"note": "一", "eoa_address": "0xABC"}, {"note": "二", "eoa_address": "0xabc"}, {"note": "三", "eoa_address": "0xdef"}]})");
    make_window();
    dialogs_.answer = false;
    select_row(0);
    tab()._delete_account_from_file();
    settle();
    QCOMPARE(dialogs_.shown, (QStringList{"ask|确认|确定要删除账户 [一] 0xABC 吗?|默认否"}));
    QCOMPARE(read_json_file(config_)["accounts"].size(), std::size_t(3));
    dialogs_.answer = true;
    tab()._delete_account_from_file();
    settle();
    QCOMPARE(read_json_file(config_)["accounts"].size(), std::size_t(1));
    QCOMPARE(tab().accounts_tree->topLevelItemCount(), 1);
    QCOMPARE(log_lines().filter("已删除"), (QStringList{"[SUCCESS] 账户 0xABC 已删除"}));
    write_config(R"({"accounts": [{"note": "x", "eoa_address": "0xother"}]})");
    select_row(0);
    tab()._delete_account_from_file();
    settle();
    QCOMPARE(dialogs_.shown.last(), QString("warning|提示|未找到匹配账户"));
    std::filesystem::remove(config_);
    tab()._delete_account_from_file();
    settle();
    QVERIFY(dialogs_.shown.last().startsWith("error|错误|删除失败: "));
  }
};

}  // namespace corvantis

QTEST_MAIN(corvantis::AccountTabTest)
#include "account_tab_test.moc"
