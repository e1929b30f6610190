#include "config/data_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "config/instance_lock.hpp"

namespace corvantis {
namespace {

bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

void sync_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves one file; across file systems a copy (synced) replaces the rename. Raises
// std::filesystem::filesystem_error.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw std::filesystem::filesystem_error("move", from, to, ec);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::none);
  std::filesystem::permissions(to, std::filesystem::status(from).permissions());
  sync_file(to);
  std::filesystem::remove(from);
}

}  // namespace

std::vector<std::string> journal_file_names() {
  return {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm", "journal.sqlite-journal", "journal.sqlite.in-use"};
}

std::vector<std::string> move_legacy_data(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (from.empty() || std::filesystem::equivalent(from, to, ec)) return {};
  std::vector<std::string> names = {"config.json"};
  for (const std::string& n : journal_file_names()) names.push_back(n);
  std::vector<std::string> found;
  for (const std::string& n : names)
    if (present(from / n)) found.push_back(n);
  if (found.empty()) return {};
  const std::string old_place = "旧版本放在程序目录 " + from.string() + " 的配置文件和订单日志";
  if (present(to / "config.json") || present(to / "journal.sqlite"))
    return {"⚠️ " + old_place + "未移动：数据目录 " + to.string() +
            " 中已有配置文件或订单日志，程序只使用数据目录中的文件。确认不再需要后，可删除程序目录中的旧文件"};
  try {
    // An older program still running there keeps its files open: never move them under it.
    long holder = 0;
    std::optional<InstanceLock> lock = InstanceLock::acquire(from, holder);
    if (!lock)
      return {"⚠️ " + old_place + "未移动：那里还有一个 Corvantis 进程在运行" +
              (holder > 0 ? " (PID " + std::to_string(holder) + ")" : std::string()) + "，请先关闭它再启动本程序"};
    std::filesystem::create_directories(to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::string moved;
    for (const std::string& n : found) {
      move_file(from / n, to / n);
      moved += (moved.empty() ? "" : "、") + n;
    }
    std::filesystem::remove(from / ".corvantis.lock", ec);
    return {"📦 已把" + old_place + "移到数据目录 " + to.string() + "（" + moved + "），以后只使用数据目录中的文件"};
  } catch (const std::exception& e) {
    return {"⚠️ " + old_place + "移动失败: " + std::string(e.what()) + "；请关闭程序后手动把它们移到 " + to.string()};
  }
}

}  // namespace corvantis
