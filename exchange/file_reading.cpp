#include "exchange/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvantis {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISLNK(mode)) return "符号链接";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备文件";
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISDIR(mode)) return "目录";
  if (S_ISSOCK(mode)) return "套接字";
  return "特殊文件";
}

}  // namespace

std::string non_regular_kind(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "";
  return kind_of(st.st_mode);
}

std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("无法打开 " + path.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("无法读取 " + path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(path.string() + " 不是普通文件（是" + kind_of(st.st_mode) + "），不予读取");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    throw std::runtime_error(path.string() + " 大于 " + std::to_string(max_bytes) + " 字节，不予读取");
  std::string text;
  // One byte beyond the bound tells a file that grew meanwhile.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("无法读取 " + path.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > max_bytes) throw std::runtime_error(path.string() + " 大于 " + std::to_string(max_bytes) + " 字节，不予读取");
    if (got == text.size()) text.resize(std::min<std::uintmax_t>(text.size() * 2, max_bytes + 1));
  }
  text.resize(got);
  return text;
}

}  // namespace corvantis
