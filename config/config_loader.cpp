#include "config/config_loader.hpp"
#include "config/private_mode.hpp"
#include "exchange/text_util.hpp"
#include "exchange/json_reading.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "config/key_sealing.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Absent and null both give nothing, while empty text is kept as a present value. A number or
// other JSON value is returned in its JSON form, so 123 becomes "123".
std::optional<std::string> optional_text(const json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  // On Linux this link names the running binary, so the result does not depend on the working
  // directory or on how the program was started. The working directory is used only when the link
  // cannot be read.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace

// Cleaned before it is cut, so invisible characters do not use up the length limit.
std::string note_as_kept(const std::string& note) { return shorten_text(visible_text(note), kMaxNoteLength); }

AccountConfig::AccountConfig(const json& data) {
  if (!data.is_object()) throw std::invalid_argument("account entry is not an object");
  if (auto it = data.find("note"); it != data.end()) note = it->is_string() ? it->get<std::string>() : it->dump();
  // The note is in every log line of the account: a long one would flood the log.
  note = note_as_kept(note);
  // Addresses are read without surrounding blanks, so that signing takes them as the flags do.
  if (auto it = data.find("eoa_address"); it != data.end() && it->is_string()) eoa_address = trim(it->get<std::string>());
  proxy_wallet_address = optional_text(data, "proxy_wallet_address");
  if (proxy_wallet_address) proxy_wallet_address = trim(*proxy_wallet_address);
  api_key = optional_text(data, "api_key");
  secret = optional_text(data, "secret");
  passphrase = optional_text(data, "passphrase");
  // Only UnsealError is handled here: the account still loads, with the flag and reason telling a
  // failed unsealing from a key that was never stored. The note must be set by now, as the message
  // names the account by it.
  if (auto stored = optional_text(data, "private_key")) {
    try {
      private_key = unseal_private_key(*stored);
    } catch (const UnsealError& e) {
      private_key_unreadable = true;
      private_key_unreadable_reason = e.what();
      std::cout << "⚠️ 账户 [" << note << "] 的私钥无法解密（" << private_key_unreadable_reason << "），已按无私钥加载\n"
                << std::flush;
    }
  }
  // An absent proxy leaves the inherited defaults, but an explicit null is not an object and
  // raises.
  if (auto it = data.find("proxy"); it != data.end()) {
    if (!it->is_object()) throw std::invalid_argument("account '" + note + "': proxy is not an object");
    if (auto t = it->find("type"); t != it->end()) {
      if (!t->is_string()) throw std::invalid_argument("account '" + note + "': proxy type is not text");
      // Upper-cased so that "socks5" in a file written by hand becomes "SOCKS5". Whether the type
      // is a known one is not checked here.
      proxy_type = upper_ascii(t->get<std::string>());
    }
    if (auto a = it->find("address"); a != it->end()) {
      if (a->is_string()) {
        proxy_address = a->get<std::string>();
      } else if (json_truthy(*a)) {
        // A value such as a number is not converted but flagged, so it can be told from no address
        // at all. Null and other values json_truthy rejects count as not given.
        proxy_address_not_text = true;
      }
    }
  }
}

std::filesystem::path _get_config_path() {
  const char* dir = std::getenv("REAL_EXEC_DIR");
  std::error_code ec;
  if (dir != nullptr && *dir != '\0' && std::filesystem::exists(dir, ec)) return std::filesystem::path(dir) / "config.json";
  // Never beside the executable: a build folder is cleaned and replaced, an installed one is
  // not the user's. Older versions' files found there are moved by move_legacy_data.
  const std::filesystem::path user = user_config_dir();
  if (!std::filesystem::exists(user, ec) && std::filesystem::create_directories(user, ec))
    std::filesystem::permissions(user, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return user / "config.json";
}

std::filesystem::path program_dir() { return executable_dir(); }

bool installed_program_dir(const std::filesystem::path& dir) {
  // Resolves "." and ".." by text alone, without touching the disk, so "/usr/bin/../lib" is
  // compared as "/usr/lib".
  const std::string d = dir.lexically_normal().string();
  // The slash added to each root makes the match end at a whole folder name: "/opt/x" is below
  // "/opt", "/optional" is not.
  for (const char* root : {"/usr", "/bin", "/sbin", "/opt", "/snap"})
    if (d == root || d.starts_with(std::string(root) + "/")) return true;
  return false;
}

std::filesystem::path user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset. Without HOME as well, the result is relative to the working
  // directory.
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg) / "corvantis";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".config" / "corvantis";
}

ConfigDocument read_config_document(const std::filesystem::path& config_path) {
  ConfigDocument read;
  std::error_code ec;
  read.exists = std::filesystem::exists(config_path, ec);
  if (!read.exists) return read;
  // Permissions are tightened before the contents are read. An exception from either step ends up
  // in `error`, with `document` left empty.
  try {
    // It holds the accounts' sealed (or hand-written plain) keys and API secrets.
    if (std::string warning = make_private(config_path, "配置文件"); !warning.empty()) std::cout << warning << "\n" << std::flush;
    read.document = read_json_file(config_path);
  } catch (const std::exception& e) {
    read.error = e.what();
  }
  return read;
}

std::vector<AccountConfig> load_accounts(const std::filesystem::path& config_path) {
  return load_accounts(read_config_document(config_path));
}

std::vector<AccountConfig> load_accounts(const ConfigDocument& read) {
  if (!read.exists) return {};
  try {
    // Raised again so that a failed reading and a wrong shape leave through the same handler and
    // print the same line.
    if (!read.document) throw std::runtime_error(read.error);
    const json& doc = *read.document;
    if (!doc.is_object()) throw std::runtime_error("top level of the file is not an object");
    std::vector<AccountConfig> out;
    auto it = doc.find("accounts");
    if (it == doc.end()) return out;
    const json& accounts = *it;
    // An empty object or empty text stands for no accounts and gives an empty list silently; null
    // or a filled object is reported as not a list.
    bool empty_like = (accounts.is_object() && accounts.empty()) || (accounts.is_string() && accounts.get_ref<const std::string&>().empty());
    if (empty_like) return out;
    if (!accounts.is_array()) throw std::runtime_error("'accounts' is not a list");
    // If the second of three entries raises, the first is discarded with `out`, and the caller
    // gets an empty list.
    for (const json& entry : accounts) out.emplace_back(entry);
    return out;
  } catch (const std::exception& e) {
    std::cout << "配置文件解析失败: " << e.what() << "\n" << std::flush;
    return {};
  }
}

}  // namespace corvantis
