// config.json watched while the program runs: a change runs the reload once, a file that does
// not parse runs none and is told once, SIGUSR1 and a request run it at once, and a reload its
// writer ran itself is not run again.
#include <QtTest>

#include <csignal>
#include <mutex>
#include <thread>

#include "gui/config_reload.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {

class ConfigReloadTest : public QObject {
  Q_OBJECT

  struct Watched {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> reloads{0};
    std::unique_ptr<ConfigReloader> reloader;
    std::filesystem::path path() const { return dir / "config.json"; }
    explicit Watched(const std::string& text) {
      test::write_file(path(), text);
      ConfigReloader::Hooks hooks;
      hooks.config_path = [this] { return path(); };
      hooks.reload = [this] { ++reloads; };
      hooks.log = [this](const std::string& level, const std::string& message) {
        std::lock_guard lock(mutex);
        lines.push_back(level + " " + message);
      };
      reloader = std::make_unique<ConfigReloader>(std::move(hooks), 0.05);
    }
    int errors() {
      std::lock_guard lock(mutex);
      int n = 0;
      for (const auto& l : lines) n += l.starts_with("ERROR ");
      return n;
    }
  };

  // Long enough for several checks at 0.05 s.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

 private slots:
  void aChangeRunsTheReloadOnce() {
    Watched w(R"({"accounts": []})");
    settle();
    QCOMPARE(w.reloads.load(), 0);  // what the first load read is not read again
    test::write_file(w.path(), R"({"accounts": [{"note": "甲"}]})");
    QTRY_COMPARE(w.reloads.load(), 1);
    settle();
    QCOMPARE(w.reloads.load(), 1);
  }

  void aFileThatDoesNotParseKeepsTheAccountsWithOneError() {
    Watched w(R"({"accounts": []})");
    test::write_file(w.path(), "{\"accounts\": [\n  {\"note\": \"甲\",}\n]}");
    QTRY_COMPARE(w.errors(), 1);
    settle();
    QCOMPARE(w.errors(), 1);
    QCOMPARE(w.reloads.load(), 0);
    {
      std::lock_guard lock(w.mutex);
      QVERIFY2(w.lines.back().find("第 2 行") != std::string::npos, w.lines.back().c_str());
      QVERIFY(w.lines.back().find("保持上次成功加载") != std::string::npos);
    }
    test::write_file(w.path(), R"({"accounts": [{"note": "甲"}]})");
    QTRY_COMPARE(w.reloads.load(), 1);
  }

  void aSignalOrARequestReloadsAtOnce() {
    Watched w(R"({"accounts": []})");
    w.reloader->request();
    QTRY_COMPARE(w.reloads.load(), 1);
    install_reload_signal();
    std::raise(SIGUSR1);
    QTRY_COMPARE(w.reloads.load(), 2);
    std::lock_guard lock(w.mutex);
    QVERIFY(w.lines.back().find("SIGUSR1") != std::string::npos);
  }

  void aReloadItsWriterRanIsNotRunAgain() {
    Watched w(R"({"accounts": []})");
    test::write_file(w.path(), R"({"accounts": [{"note": "乙"}]})");
    w.reloader->mark_current();
    settle();
    QCOMPARE(w.reloads.load(), 0);
  }
};

}  // namespace corvantis

QTEST_APPLESS_MAIN(corvantis::ConfigReloadTest)
#include "config_reload_test.moc"
