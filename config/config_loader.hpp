#pragma once
// config.json: where it lives, and the account records read from it.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "exchange/account_settings.hpp"
#include "exchange/json_reading.hpp"

namespace corvantis {

// The longest note shown: a longer one from the file is cut, with "…".
inline constexpr std::size_t kMaxNoteLength = 64;
// Returns a note as the program keeps and shows it: visible characters only, at most
// kMaxNoteLength of them. Raises nothing.
std::string note_as_kept(const std::string& note);

// One account's settings as read from config.json, with the plain private key in memory.
struct AccountConfig : AccountSettings {
  AccountConfig() = default;
  // Builds the record from one account object of the file, unsealing the key.
  // Raises std::invalid_argument when the object is not an object, `proxy` is present but
  // not an object, or `proxy.type` is present but not text.
  explicit AccountConfig(const nlohmann::ordered_json& data);
};

// Returns the path of config.json: in $REAL_EXEC_DIR when it is set and exists, else in
// user_config_dir() (made, mode 0700), whether the program is installed or built from source.
// Reads the environment anew on every call.
std::filesystem::path _get_config_path();

// Returns the folder of the running executable, where older versions kept config.json and the
// journal.
std::filesystem::path program_dir();

// Returns true when `dir` is where installed programs live (/usr, /bin, /sbin, /opt, /snap and
// below), where no settings are kept even by a user who could write there (root).
bool installed_program_dir(const std::filesystem::path& dir);

// Returns the program's folder in the user's configuration directory:
// $XDG_CONFIG_HOME/corvantis, or ~/.config/corvantis.
std::filesystem::path user_config_dir();

// One reading of config.json: its parsed document, or why there is none.
struct ConfigDocument {
  bool exists = false;
  std::optional<nlohmann::ordered_json> document;  // none when missing or unreadable
  std::string error;                               // why it could not be read ("" when missing)
};

// Returns config.json read once (made private first, with a WARNING on standard output when it
// was readable by others). Raises nothing.
ConfigDocument read_config_document(const std::filesystem::path& config_path);

// Returns the accounts of the file in file order; an empty list when the file is missing
// (silently) or unusable (after the line "配置文件解析失败: {error}" on standard output).
std::vector<AccountConfig> load_accounts(const std::filesystem::path& config_path);
// As above, from a reading already made.
std::vector<AccountConfig> load_accounts(const ConfigDocument& read);

}  // namespace corvantis
