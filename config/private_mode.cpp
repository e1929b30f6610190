#include "config/private_mode.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace corvantis {

std::string make_private(const std::filesystem::path& file, const std::string& what) {
  struct stat st{};
  // Only a regular file's mode is touched: a link to a device or a FIFO is refused by its reader.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return "";
  if (::chmod(file.c_str(), 0600) != 0)
    throw std::runtime_error(what + " " + file.string() + " 可被其他用户读取，且无法改为仅当前用户可读；请运行 chmod 600 \"" +
                             file.string() + "\" 后重试");
  return "⚠️ " + what + " " + file.string() + " 曾可被其他用户读取，已改为仅当前用户可读 (0600)";
}

}  // namespace corvantis
