#include "engine/thread_memory.hpp"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string_view>

namespace corvantis {

namespace {
constexpr std::string_view kSetting = "glibc.malloc.tcache_count";
}

std::optional<std::string> tunables_without_thread_cache(const char* current) {
  const std::string_view now = current ? current : "";
  // Tunables are colon-separated name=value pairs; one that names the cache is left as it is.
  for (std::size_t start = 0; start <= now.size();) {
    const std::size_t end = std::min(now.find(':', start), now.size());
    const std::string_view pair = now.substr(start, end - start);
    if (pair.substr(0, pair.find('=')) == kSetting) return std::nullopt;
    start = end + 1;
  }
  std::string value = std::string(kSetting) + "=0";
  return now.empty() ? value : std::string(now) + ":" + value;
}

void restart_without_thread_cache(char** argv) {
  const std::optional<std::string> tunables = tunables_without_thread_cache(std::getenv("GLIBC_TUNABLES"));
  if (!tunables || argv == nullptr || argv[0] == nullptr) return;
  // Started through the dynamic loader (ld-linux… program): the loader is this process's
  // image, and starting it again with these arguments would not start this program.
  std::error_code error;
  const std::string image = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
  if (error || image.starts_with("ld-")) return;
  if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // The restart failed: this process goes on with the cache; the variable stays set, so that a
  // program it starts does not try again.
}

bool release_free_memory() {
#if defined(__GLIBC__)
  return ::malloc_trim(0) != 0;
#else
  return false;
#endif
}

}  // namespace corvantis
