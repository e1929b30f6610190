#include "config/kept_files.hpp"

#include "config/key_sealing.hpp"

namespace corvantis {

std::vector<KeptFile> kept_files(const std::filesystem::path& config_path) {
  const std::filesystem::path dir = config_path.parent_path();
  std::vector<KeptFile> kept{{config_path, "配置文件"}};
  const std::string journal = (dir / "journal.sqlite").string();
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".in-use"}) kept.push_back({journal + suffix, "订单日志文件"});
  kept.push_back({dir / ".corvantis.lock", "锁文件"});
  kept.push_back({default_master_key_file(), "主密钥文件"});
  kept.push_back({dir / "master.key", "主密钥文件"});
  return kept;
}

}  // namespace corvantis
