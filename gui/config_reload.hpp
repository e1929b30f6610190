#pragma once
// config.json read again when it changes (checked every few seconds) and at once on SIGUSR1:
// the same reload the account tab runs after a save, in the window and headless alike. A file
// that does not parse keeps the accounts of the last good one, with one ERROR line.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvantis {

// What identifies one version of a file on disk: none of these changes, nothing was written.
struct FileSignature {
  bool exists = false;
  std::uint64_t inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileSignature&) const = default;
};
// Returns the signature of the file at `path` now. Raises nothing.
FileSignature file_signature(const std::filesystem::path& path);

// Makes SIGUSR1 ask every ConfigReloader for a reload (one handler for the process).
void install_reload_signal();

class ConfigReloader {
 public:
  struct Hooks {
    std::function<std::filesystem::path()> config_path;
    std::function<void()> reload;  // the account tab's reload (the engine's account load)
    std::function<void(const std::string& level, const std::string& message)> log;
    std::function<void()> after_reload;  // optional: the window refreshes its account list
  };
  // Takes the file's signature as it is now (what the first load read) and starts watching it
  // every `poll_seconds`. Raises nothing.
  ConfigReloader(Hooks hooks, double poll_seconds = 3.0);
  // Stops watching and waits for a reload under way.
  ~ConfigReloader();
  ConfigReloader(const ConfigReloader&) = delete;
  ConfigReloader& operator=(const ConfigReloader&) = delete;
  // Asks for a reload now, changed or not (SIGUSR1 comes here). Raises nothing.
  void request();
  // Takes the file as it is now as seen: a reload that its writer ran itself (the account tab's
  // save) is not run again. Raises nothing.
  void mark_current();
  // Returns the number of reloads run (tests). Raises nothing.
  int reloads() const;

 private:
  void loop();
  void check(bool asked);

  Hooks hooks_;
  double poll_seconds_;
  FileSignature seen_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false, stopping_ = false;
  int reloads_ = 0;
  std::thread thread_;
};

}  // namespace corvantis
