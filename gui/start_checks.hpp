#pragma once
// What a start checks before it runs: a display for the window, the extra CA bundle, and, for a
// headless run, whether any account can trade at all.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_loader.hpp"

namespace corvantis {

using EnvLookup = std::function<const char*(const char*)>;
inline const char* process_env(const char* name) { return std::getenv(name); }

// Returns the one line that names EXCHANGE_CA_BUNDLE when it is set but its file is missing, not
// a regular file, unreadable or holds no PEM certificate; "" when it is unset or usable. Raises
// nothing.
std::string ca_bundle_problem(const EnvLookup& env = process_env);

// Returns true when a window can open: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names a platform that needs no display server (offscreen, minimal, vnc, linuxfb, eglfs…).
bool display_available(const EnvLookup& env = process_env);
// Returns the line said when there is none, naming `program` as started.
std::string no_display_line(const std::string& program);

// Returns the first log line of a run: its mode (the demo's simulated exchange, or real trading)
// and the one folder its files live in. Raises nothing.
std::string data_folder_line(bool demo, const std::filesystem::path& config_path);

// What a headless run knows after its first account load.
struct LoadOutcome {
  std::filesystem::path config_path;
  ConfigDocument read;                 // the file as read before the load
  std::size_t registered = 0;          // accounts in the registry
  std::size_t can_trade = 0;           // of them: enabled, with a key that signs
  std::vector<std::string> refusals;   // the ERROR lines of the load, in order
  std::string ca_problem;              // ca_bundle_problem() at start
};

// Returns "" when the file can be loaded, else why not: missing, unreadable, not valid JSON (with
// its line and column), not an object, or `accounts` not a list. Raises nothing.
std::string config_file_problem(const std::filesystem::path& config_path, const ConfigDocument& read);

// Returns "" when some account can trade, else the one line of the cause: no file, a JSON error
// with its line, no account in the file, every account refused (with each refusal), every
// account disabled, the CA bundle missing (added to any of them when set). Raises nothing.
std::string nothing_to_trade_cause(const LoadOutcome& outcome);

}  // namespace corvantis
