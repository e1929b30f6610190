#pragma once
// Where the read-only status page listens: the top-level keys status_port, status_listen and
// status_token of config.json (the command line overrides them).
#include <filesystem>
#include <optional>
#include <string>

namespace corvantis {

struct StatusSettings {
  std::optional<int> port;            // 0: off; none: not set (a headless run serves on a free port)
  std::string listen = "127.0.0.1";   // the address it listens on
  std::string token;                  // "": a random one is made at start
  std::string control_token;          // "": the page can only watch; else it can also act with it
};

// Returns the token when it can be one: 16 to 128 letters, digits, '-', '_' or '.'; else nothing.
std::optional<std::string> valid_status_token(const std::string& token);

// Returns the status page settings of the file at `config_path`; the defaults when the file or a
// key is missing. Raises std::invalid_argument naming a setting that is not valid (a port outside
// 0–65535, an address that is not a numeric IPv4 or IPv6 address, a token or control_token as
// above, a control_token equal to the token) and
// std::runtime_error when the file cannot be read as JSON.
StatusSettings read_status_settings(const std::filesystem::path& config_path);

// Returns `text` when it is a numeric IPv4 or IPv6 address; nothing otherwise.
std::optional<std::string> valid_listen_address(const std::string& text);

// Returns true for 127.0.0.0/8 and ::1.
bool is_loopback_address(const std::string& address);

}  // namespace corvantis
