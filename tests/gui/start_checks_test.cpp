// What a start checks before it runs: a display for the window, the extra CA bundle, and why a
// headless run has no account to trade; and the exit codes --help lists.
#include <QtTest>

#include <map>

#include "gui/exit_codes.hpp"
#include "gui/headless.hpp"
#include "gui/start_checks.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {

namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class StartChecksTest : public QObject {
  Q_OBJECT

 private slots:
  void displayIsFoundOrNot() {
    struct Case {
      std::map<std::string, std::string> env;
      bool available;
    };
    const Case cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},  // xcb needs a display
    };
    for (const Case& c : cases) QCOMPARE(display_available(env_of(c.env)), c.available);
    const std::string line = no_display_line("corvantis");
    QVERIFY(has(line, "corvantis --headless"));
    QVERIFY(line.find('\n') == std::string::npos);
  }

  void caBundleIsNamedWhenUnusable() {
    test::TempDir dir;
    test::write_file(dir / "good.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    test::write_file(dir / "empty.pem", "");
    QCOMPARE(ca_bundle_problem(env_of({})), std::string());
    QCOMPARE(ca_bundle_problem(env_of({{"EXCHANGE_CA_BUNDLE", (dir / "good.pem").string()}})), std::string());
    const std::pair<std::string, std::string> bad[] = {
        {(dir / "missing.pem").string(), "不存在"},
        {dir.path().string(), "不是普通文件"},
        {(dir / "empty.pem").string(), "没有 PEM 格式的证书"},
    };
    for (const auto& [path, why] : bad) {
      const std::string line = ca_bundle_problem(env_of({{"EXCHANGE_CA_BUNDLE", path}}));
      QVERIFY2(has(line, "EXCHANGE_CA_BUNDLE") && has(line, path) && has(line, why), line.c_str());
      QVERIFY(line.find('\n') == std::string::npos);
    }
  }

  void nothingToTradeSaysWhy() {
    test::TempDir dir;
    const auto path = dir / "config.json";
    auto outcome = [&](const std::string* text) {
      if (text) test::write_file(path, *text);
      else std::filesystem::remove(path);
      LoadOutcome o;
      o.config_path = path;
      o.read = read_config_document(path);
      return o;
    };
    // No file.
    LoadOutcome o = outcome(nullptr);
    QVERIFY(has(nothing_to_trade_cause(o), "不存在"));
    // Not JSON: the line and column of the fault.
    const std::string broken = "{\"accounts\": [\n  {\"note\": \"甲\",}\n]}";
    o = outcome(&broken);
    QVERIFY2(has(config_file_problem(path, o.read), "第 2 行"), config_file_problem(path, o.read).c_str());
    // Valid, but without accounts.
    const std::string none = "{\"accounts\": []}";
    o = outcome(&none);
    QCOMPARE(config_file_problem(path, o.read), std::string());
    QVERIFY(has(nothing_to_trade_cause(o), "中没有账户"));
    // Every account refused: each refusal is named, and the CA bundle with them.
    const std::string two = R"({"accounts": [{"note": "甲", "eoa_address": "0x1"}, {"note": "乙", "eoa_address": "0x2"}]})";
    o = outcome(&two);
    o.refusals = {"[甲] API Key 生成失败，跳过", "[乙] 代理设置无法使用，该账户未加载"};
    o.ca_problem = "EXCHANGE_CA_BUNDLE 指向的文件 /x.pem 不存在";
    std::string cause = nothing_to_trade_cause(o);
    QVERIFY2(has(cause, "2 个账户都未能加载") && has(cause, "[甲] API Key") && has(cause, "[乙] 代理") && has(cause, "/x.pem"),
             cause.c_str());
    QVERIFY(cause.find('\n') == std::string::npos);
    // Loaded, but all disabled.
    o.registered = 2;
    QVERIFY(has(nothing_to_trade_cause(o), "都已停用"));
    // One account that trades: nothing to say.
    o.can_trade = 1;
    QCOMPARE(nothing_to_trade_cause(o), std::string());
  }

  void helpListsEveryExitCode() {
    const std::string help = help_text("corvantis");
    for (int code : {kExitOk, kExitFailure, kExitBadStart, kExitOtherInstance, kExitNothingToTrade, kExitLeftHeld, kExitNoDisplay,
                     kExitInterruptedBase + 2})
      QVERIFY2(has(help, "\n  " + std::to_string(code) + " "), std::to_string(code).c_str());
  }
};

}  // namespace corvantis

QTEST_APPLESS_MAIN(corvantis::StartChecksTest)
#include "start_checks_test.moc"
