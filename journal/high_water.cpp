// The high-water mark file: a line of text for whoever finds it, then two numbers of fixed width,
// so that every write overwrites the last one whole.
#include "journal/high_water.hpp"
#include "journal/journal_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>

namespace corvantis {

namespace {

constexpr const char* kMarkerLine = "This folder's order journal has been in use; see journal.sqlite.";
constexpr std::size_t kLongestMarkFile = 4096;

std::string fixed_width(std::int64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%019lld", static_cast<long long>(v));
  return text;
}

}  // namespace

HighWaterFile::HighWaterFile(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
  // A mark that is not a file of its own would never be kept: after a lost write-ahead log the
  // journal could not tell that it lost orders. Refused like a symlinked journal.
  if (fd_ < 0 && errno == ELOOP)
    throw JournalError("订单日志的记录文件 " + file.string() + " 是一个符号链接，不予使用：请删除该链接（程序会新建普通文件）");
  if (fd_ < 0) return;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw JournalError("订单日志的记录文件 " + file.string() + " 不是普通文件，不予使用：请删除它（程序会新建普通文件）");
  }
  ::fchmod(fd_, 0600);
}

HighWaterFile::~HighWaterFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<HighWater> HighWaterFile::read() const {
  if (fd_ < 0) return std::nullopt;
  char buffer[kLongestMarkFile];
  const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  std::istringstream in(std::string(buffer, static_cast<std::size_t>(n)));
  std::string line;
  std::optional<std::int64_t> last, count;
  while (std::getline(in, line)) {
    long long v = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "last_order_id %lld%c", &v, &end) == 1 && v >= 0) last = v;
    else if (std::sscanf(line.c_str(), "orders %lld%c", &v, &end) == 1 && v >= 0) count = v;
  }
  if (!last || !count) return std::nullopt;
  return HighWater{*last, *count};
}

bool HighWaterFile::write(const HighWater& mark) {
  if (fd_ < 0) return false;
  std::string text(kMarkerLine);
  text.append("\nlast_order_id ").append(fixed_width(mark.last_order_id));
  text.append("\norders ").append(fixed_width(mark.orders)).append("\n");
  if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  return ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
}

}  // namespace corvantis
