// --log-file: the log in a file the user's alone, begun afresh each local day, the days before
// kept beside it for the days asked, older ones removed.
#include <QtTest>

#include <sys/stat.h>

#include "gui/log_file.hpp"
#include "support/temp_dir.hpp"

namespace corvantis {

class LogFileTest : public QObject {
  Q_OBJECT

  static std::time_t local_noon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 12, t.tm_isdst = -1;
    return std::mktime(&t);
  }

 private slots:
  void rotatesEachDayAndKeepsTheDaysAsked() {
    test::TempDir dir;
    const auto path = dir / "corvantis.log";
    test::write_file(dir / "corvantis.log.2026-01-01", "old\n");   // beyond the kept days
    test::write_file(dir / "corvantis.log.2026-01-09", "kept\n");
    test::write_file(dir / "corvantis.log.notes", "not ours\n");
    std::time_t now = local_noon(2026, 1, 10);
    DailyLogFile file(path, 3, [&] { return now; });
    QVERIFY(!std::filesystem::exists(dir / "corvantis.log.2026-01-01"));
    QVERIFY(std::filesystem::exists(dir / "corvantis.log.2026-01-09"));
    QVERIFY(std::filesystem::exists(dir / "corvantis.log.notes"));
    file.write("[2026-01-10 12:00:00] [INFO] 一");
    struct stat st {};
    QCOMPARE(::stat(path.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    now += 86400;  // the next day: yesterday's file keeps its name with its date
    file.write("[2026-01-11 12:00:00] [INFO] 二");
    QCOMPARE(test::read_file(dir / "corvantis.log.2026-01-10"), std::string("[2026-01-10 12:00:00] [INFO] 一\n"));
    QCOMPARE(test::read_file(path), std::string("[2026-01-11 12:00:00] [INFO] 二\n"));
    now += 3 * 86400;
    file.write("[2026-01-14 12:00:00] [INFO] 三");
    QVERIFY(!std::filesystem::exists(dir / "corvantis.log.2026-01-09"));  // more than 3 days back
    QVERIFY(std::filesystem::exists(dir / "corvantis.log.2026-01-11"));
  }

  void aFileFromAnEarlierDayIsRenamedAtStart() {
    test::TempDir dir;
    const auto path = dir / "run.log";
    test::write_file(path, "yesterday\n");
    std::time_t now = std::time(nullptr) + 86400;  // the file was last written a day before "now"
    { DailyLogFile file(path, 14, [&] { return now; }); file.write("today"); }
    QCOMPARE(test::read_file(path), std::string("today\n"));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) kept += e.path().filename().string().starts_with("run.log.");
    QCOMPARE(kept, 1);
  }
};

}  // namespace corvantis

QTEST_APPLESS_MAIN(corvantis::LogFileTest)
#include "log_file_test.moc"
