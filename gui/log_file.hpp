#pragma once
// --log-file: the log written to a file that starts afresh each local day, the days before kept
// beside it as FILE.YYYY-MM-DD for a number of days.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

namespace corvantis {

class DailyLogFile {
 public:
  // Opens (appends to) `path`, mode 0600, and removes kept days older than `keep_days`. Raises
  // std::runtime_error naming the file when it cannot be opened.
  DailyLogFile(std::filesystem::path path, int keep_days, std::function<std::time_t()> now = [] { return std::time(nullptr); });
  // Appends one line (a line break is added). At the first line of a new local day, the file is
  // first renamed to FILE.<the day it holds> and a new one begun. A failed write is dropped (the
  // terminal still has the line). Safe from any thread. Raises nothing.
  void write(const std::string& line);

 private:
  void open();
  void remove_old_days();
  std::string day_of(std::time_t t) const;

  std::filesystem::path path_;
  int keep_days_;
  std::function<std::time_t()> now_;
  std::mutex mutex_;
  std::ofstream out_;
  std::string day_;  // the local day the open file holds
};

}  // namespace corvantis
