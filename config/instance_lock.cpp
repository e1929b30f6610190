#include "config/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvantis {

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder, long& holder) {
  holder = 0;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / ".corvantis.lock";
  // A symlink in the lock's place is refused: writing the holder's id would truncate its target.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock file left by a run as another user (sudo) is locked read-only: flock needs no write
  // access. Only the holder's id is not written then.
  if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) throw std::runtime_error(file.string() + " 是一个符号链接，不予使用：请删除它后重新启动");
  if (fd < 0)
    throw std::runtime_error("无法打开锁文件 " + file.string() + ": " + std::strerror(errno) +
                             "。若曾以 sudo 运行本程序，请修正该文件的所有者（sudo chown " + std::to_string(::getuid()) + " " +
                             file.string() + "）或删除它");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char text[32] = {0};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) holder = std::strtol(text, nullptr, 10);
    ::close(fd);
    return std::nullopt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the id shown to a second instance is missing.
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvantis
