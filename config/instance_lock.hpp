#pragma once
// One running program per configuration folder: an advisory lock on a file in it, held for the
// life of the process and released by the system when the process ends, however it ends.
#include <filesystem>
#include <optional>
#include <utility>

namespace corvantis {

class InstanceLock {
 public:
  // Takes the lock of `folder` (made when missing) through its file ".corvantis.lock" (mode
  // 0600), which then holds this process's id. Returns the lock, or nothing when another holder
  // has it; `holder` is then that process's id (0 when it cannot be read). Raises
  // std::runtime_error when the lock file cannot be opened.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder, long& holder);
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace corvantis
