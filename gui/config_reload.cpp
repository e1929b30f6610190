#include "gui/config_reload.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "config/config_loader.hpp"
#include "gui/start_checks.hpp"

namespace corvantis {
namespace {

volatile std::sig_atomic_t g_reload_signal = 0;
void on_reload_signal(int) { g_reload_signal = 1; }

// The watcher wakes this often to look at the signal's flag.
constexpr auto kSignalLook = std::chrono::milliseconds(200);
// How long a changed file must stand still before it is read.
constexpr auto kStillFor = std::chrono::milliseconds(250);

}  // namespace

FileSignature file_signature(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void install_reload_signal() {
  struct sigaction action {};
  action.sa_handler = on_reload_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
}

ConfigReloader::ConfigReloader(Hooks hooks, double poll_seconds)
    : hooks_(std::move(hooks)), poll_seconds_(poll_seconds), seen_(file_signature(hooks_.config_path())) {
  thread_ = std::thread([this] { loop(); });
}

ConfigReloader::~ConfigReloader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ConfigReloader::request() {
  {
    std::lock_guard lock(mutex_);
    asked_ = true;
  }
  wake_.notify_all();
}

void ConfigReloader::mark_current() {
  const FileSignature now = file_signature(hooks_.config_path());
  std::lock_guard lock(mutex_);
  seen_ = now;
}

int ConfigReloader::reloads() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

void ConfigReloader::loop() {
  auto next_look = std::chrono::steady_clock::now();
  for (;;) {
    bool asked = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kSignalLook, [this] { return stopping_ || asked_; });
      if (stopping_) return;
      if (g_reload_signal) g_reload_signal = 0, asked_ = true;
      asked = asked_;
      asked_ = false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!asked && now < next_look) continue;
    next_look = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(poll_seconds_));
    check(asked);
  }
}

void ConfigReloader::check(bool asked) {
  const std::filesystem::path path = hooks_.config_path();
  const FileSignature now = file_signature(path);
  {
    std::lock_guard lock(mutex_);
    if (!asked && now == seen_) return;
  }
  // An editor may still be writing: a file is read once it has stood still for a moment.
  if (!asked) {
    std::this_thread::sleep_for(kStillFor);
    if (file_signature(path) != now) return;  // the next look sees it again
  }
  {
    std::lock_guard lock(mutex_);
    seen_ = now;
  }
  const std::string why = asked ? "收到 SIGUSR1" : "配置文件已改动";
  if (std::string problem = config_file_problem(path, read_config_document(path)); !problem.empty()) {
    // Said once per version of the file (and at each signal): the accounts stay as they are.
    hooks_.log("ERROR", why + "，未重新加载: " + problem + "；账户保持上次成功加载的设置");
    return;
  }
  hooks_.log("INFO", "🔄 " + why + "，重新加载账户...");
  try {
    hooks_.reload();
  } catch (const std::exception& e) {
    hooks_.log("ERROR", std::string("重新加载账户失败: ") + e.what());
  }
  {
    std::lock_guard lock(mutex_);
    ++reloads_;
  }
  if (hooks_.after_reload) hooks_.after_reload();
}

}  // namespace corvantis
