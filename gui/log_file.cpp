#include "gui/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace corvantis {

DailyLogFile::DailyLogFile(std::filesystem::path path, int keep_days, std::function<std::time_t()> now)
    : path_(std::move(path)), keep_days_(keep_days), now_(std::move(now)) {
  // A file kept from an earlier day holds that day: the day of its last change.
  struct stat st {};
  day_ = ::stat(path_.c_str(), &st) == 0 ? day_of(st.st_mtime) : day_of(now_());
  open();
  if (day_ != day_of(now_())) {
    std::lock_guard lock(mutex_);
    out_.close();
    std::error_code ec;
    std::filesystem::rename(path_, path_.string() + "." + day_, ec);
    day_ = day_of(now_());
    open();
  }
  remove_old_days();
}

std::string DailyLogFile::day_of(std::time_t t) const {
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

void DailyLogFile::open() {
  // Made private before anything is written: the log names accounts and their figures.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("日志文件 " + path_.string() + " 无法打开");
  ::fchmod(fd, 0600);
  ::close(fd);
  out_.open(path_, std::ios::app | std::ios::binary);
  if (!out_) throw std::runtime_error("日志文件 " + path_.string() + " 无法打开");
}

void DailyLogFile::remove_old_days() {
  const std::string prefix = path_.filename().string() + ".";
  const std::string oldest = day_of(now_() - static_cast<std::time_t>(keep_days_) * 86400);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path().empty() ? "." : path_.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 10) continue;
    const std::string day = name.substr(prefix.size());
    if (day[4] != '-' || day[7] != '-') continue;
    if (day < oldest) std::filesystem::remove(entry.path(), ec);
  }
}

void DailyLogFile::write(const std::string& line) {
  const std::string today = day_of(now_());
  bool rotated = false;
  {
    std::lock_guard lock(mutex_);
    if (today != day_) {
      out_.close();
      std::error_code ec;
      std::filesystem::rename(path_, path_.string() + "." + day_, ec);
      day_ = today;
      rotated = true;
    }
    if (!out_.is_open()) {
      try {
        open();
      } catch (const std::exception&) {
        return;  // the next line tries again
      }
    }
    out_ << line << '\n' << std::flush;
  }
  if (rotated) remove_old_days();
}

}  // namespace corvantis
