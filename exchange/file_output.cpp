#include "exchange/file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "exchange/file_reading.hpp"

namespace corvantis {
namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(ec ? p : absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

void refuse_output_target(const std::filesystem::path& target, const std::vector<KeptFile>& kept) {
  struct stat own{};
  const bool exists = ::stat(target.c_str(), &own) == 0;
  const std::filesystem::path where = resolved(target);
  for (const KeptFile& k : kept) {
    struct stat st{};
    const bool same_file = exists && ::stat(k.path.c_str(), &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino;
    if (same_file || where == resolved(k.path))
      throw std::runtime_error("不能写到 " + target.string() + "：它就是程序必须保留的" + k.what + " " + k.path.string() +
                               "（写入会毁掉它）。请另选一个文件名");
  }
  if (const std::string kind = non_regular_kind(target); !kind.empty())
    throw std::runtime_error(target.string() + " 是一个" + kind + "，不予写入。请另选一个文件名");
}

void replace_file_with(const std::filesystem::path& target, const std::vector<KeptFile>& kept,
                       const std::function<void(const std::filesystem::path& temporary)>& produce) {
  refuse_output_target(target, kept);
  const std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error("无法在 " + dir.string() + " 中新建临时文件: " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  try {
    produce(temp);
    const int sync_fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (sync_fd < 0 || ::fsync(sync_fd) != 0) {
      const int err = errno;
      if (sync_fd >= 0) ::close(sync_fd);
      throw std::runtime_error("无法写入 " + target.string() + ": " + std::strerror(err));
    }
    ::close(sync_fd);
    // Checked again just before the rename: a link or a kept file put there meanwhile is refused.
    refuse_output_target(target, kept);
    if (::rename(temp.c_str(), target.c_str()) != 0)
      throw std::runtime_error("无法写入 " + target.string() + ": " + std::strerror(errno));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

void write_output_file(const std::filesystem::path& target, const std::vector<KeptFile>& kept,
                       const std::function<void(std::ostream&)>& fill) {
  replace_file_with(target, kept, [&](const std::filesystem::path& temp) {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("无法写入 " + target.string());
    fill(out);
    out.flush();
    if (!out) throw std::runtime_error("无法写入 " + target.string() + "（磁盘已满？）");
  });
}

}  // namespace corvantis
