// The credentials of new accounts: asked for ahead (side by side for many) or in their turn,
// their console lines logged with the account's note, their answer taken into the account.
#include "engine/account_registry.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/text_util.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace corvantis {
using json = nlohmann::ordered_json;

std::map<std::string, CredentialAnswer> AccountRegistry::prepare_credentials(
    const std::vector<AccountConfig>& definitions, const std::map<std::string, std::shared_ptr<RegisteredAccount>>& known) {
  std::vector<std::pair<std::string, const AccountConfig*>> asks;  // account key, its definition
  std::set<std::string> seen;
  for (const AccountConfig& def : definitions) {
    if (!def.eoa_address) break;  // the loop below stops here too
    const std::string key = account_key(*def.eoa_address);
    if (!seen.insert(key).second || known.count(key)) continue;
    if ((!def.api_key || def.api_key->empty()) && def.private_key) asks.emplace_back(key, &def);
  }
  std::map<std::string, CredentialAnswer> out;
  if (asks.size() < 2) return out;  // one is asked for in its turn
  std::vector<CredentialAnswer> answers(asks.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < asks.size() && !loading_abandoned_;) {
      ConsoleCapture capture;
      try {
        answers[i].creds = make_credentials(*asks[i].second);
      } catch (...) {
        answers[i].failure = std::current_exception();
      }
      answers[i].console = capture.text();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::min(kCredentialThreads, asks.size()); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < asks.size(); ++i) out.emplace(asks[i].first, std::move(answers[i]));
  return out;
}

std::optional<nlohmann::ordered_json> AccountRegistry::make_credentials(const AccountConfig& def) {
  std::optional<ProxyMap> proxy;
  try {
    proxy = def.get_requests_proxies();
  } catch (const std::exception& e) {
    console_log("ERROR", std::string("代理设置无法使用，不申请 API Key: ") + e.what());
    return std::nullopt;  // never on the system's route instead of the account's own
  }
  return deps_.create_api_key(*def.private_key, proxy);
}

void AccountRegistry::log_console(const std::string& note, const std::string& text) {
  // "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message" lines, as the credential creation writes them:
  // into the log, in its format, with the account's note.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t level_at = line.find(" - ");
    const std::size_t message_at = level_at == std::string::npos ? std::string::npos : line.find(" - ", level_at + 3);
    if (message_at == std::string::npos) {
      if (!line.empty()) log_("INFO", "[" + note + "] " + line);
      continue;
    }
    const std::string level = line.substr(level_at + 3, message_at - level_at - 3);
    log_(level == "ERROR" || level == "WARNING" ? level : "INFO", "[" + note + "] " + line.substr(message_at + 3));
  }
}

std::string credential_failure_cause(const std::string& console) {
  const std::string marker = " - ERROR - ";
  const std::size_t at = console.rfind(marker);
  if (at == std::string::npos) return "交易所没有给出凭证";
  std::string cause = console.substr(at + marker.size());
  if (const std::size_t end = cause.find('\n'); end != std::string::npos) cause.resize(end);
  return shorten_text(mask_url_credentials(cause), 300);
}

void AccountRegistry::take_credentials(AccountConfig& def, const json& creds) {
  for (const char* member : {"apiKey", "secret", "passphrase"})
    if (!creds.is_object() || !creds.contains(member))
      throw std::runtime_error("[" + def.note + "] 交易所返回的 API 凭证缺少 " + member);
  def.api_key = text_of(creds["apiKey"]);
  def.secret = text_of(creds["secret"]);
  def.passphrase = text_of(creds["passphrase"]);
}

}  // namespace corvantis
