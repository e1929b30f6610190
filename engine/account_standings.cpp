// Each account's state as the lists show it (loaded, not loaded and why, credentials failed
// and retried, disabled), and the retry of failed credentials in the background.
#include "config/account_document.hpp"
#include "engine/account_registry.hpp"
#include "engine/log_text.hpp"
#include "exchange/api_key_gen.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace corvantis {

std::string standing_text(const AccountStanding& a, bool trading) {
  const std::string why = shorten_text(visible_text(a.reason), 120);
  switch (a.state) {
    case AccountStanding::State::Loaded: return trading ? "交易中" : "已加载";
    case AccountStanding::State::NotLoaded: return "未加载 (" + why + ")";
    case AccountStanding::State::CredentialsFailed: return "凭证失败 (" + why + (a.retry_in > 0 ? ", 重试中)" : ")");
    case AccountStanding::State::Disabled: return "已停用";
    case AccountStanding::State::Blocked: return "暂停发送 (" + why + ")";
  }
  return "";
}

void AccountRegistry::abandon_loading() {
  loading_abandoned_ = true;
  // A credential request waits up to 30 s on a silent server: a stop does not.
  abandon_credential_requests();
}

bool AccountRegistry::record_unloaded(const AccountConfig& def, AccountStanding::State state, const std::string& reason) {
  const std::string key = account_key(def.eoa_address.value_or(""));
  std::lock_guard lock(mutex_);
  auto it = std::find_if(unloaded_.begin(), unloaded_.end(), [&](const auto& u) { return u.first == key; });
  const bool fresh = it == unloaded_.end() || it->second.standing.state != state || it->second.standing.reason != reason;
  if (it == unloaded_.end()) it = unloaded_.insert(unloaded_.end(), {key, Unloaded{}});
  Unloaded& u = it->second;
  const bool failed_before = u.standing.state == AccountStanding::State::CredentialsFailed && u.failures > 0;
  u.standing.note = def.note;
  u.standing.eoa_address = def.eoa_address.value_or("");
  u.standing.proxy_type = def.proxy_type;
  u.standing.proxy_address = def.proxy_type == "NONE" && def.proxy_address.empty() ? "" : mask_proxy_address(def.proxy_address);
  u.standing.state = state;
  u.standing.reason = reason;
  u.seen = true;
  if (state != AccountStanding::State::CredentialsFailed) {
    u.failures = 0;
    return fresh;
  }
  u.failures = failed_before ? u.failures + 1 : 1;
  if (deps_.credential_retry_seconds <= 0 || !deps_.spawn) return fresh;
  const double pause = std::min(kLongestCredentialRetry, deps_.credential_retry_seconds * std::pow(2.0, std::min(u.failures - 1, 16)));
  u.retry_at = clock_->wall_seconds() + pause;
  return fresh;
}

double AccountRegistry::retry_delay_of(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, u] : unloaded_)
    if (k == key && u.standing.state == AccountStanding::State::CredentialsFailed && u.retry_at > 0)
      return std::max(0.0, u.retry_at - clock_->wall_seconds());
  return 0;
}

void AccountRegistry::finish_load() {
  bool start_retries = false;
  {
    std::lock_guard lock(mutex_);
    std::set<std::string> registered;
    for (const auto& account : accounts_) registered.insert(account_key(account->config->eoa_address.value_or("")));
    std::erase_if(unloaded_, [&](const auto& u) { return !u.second.seen || registered.count(u.first); });
    const bool failing = std::any_of(unloaded_.begin(), unloaded_.end(), [](const auto& u) {
      return u.second.standing.state == AccountStanding::State::CredentialsFailed && u.second.retry_at > 0;
    });
    if (failing && !retrying_ && deps_.spawn && !run_.closing()) start_retries = retrying_ = true;
  }
  if (!start_retries) return;
  try {
    deps_.spawn([this] { retry_loop(); });
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    retrying_ = false;
  }
}

void AccountRegistry::retry_loop() {
  for (;;) {
    double due = 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, u] : unloaded_)
        if (u.standing.state == AccountStanding::State::CredentialsFailed && u.retry_at > 0 && (due == 0 || u.retry_at < due))
          due = u.retry_at;
      if (due == 0 || run_.closing()) {
        retrying_ = false;
        return;
      }
    }
    // Never longer than the longest pause, should the wall clock be set back meanwhile.
    const double wait = std::min(due - clock_->wall_seconds(), kLongestCredentialRetry);
    if (wait > 0) {
      clock_->sleep(wait);
      continue;  // woken early (a stop) or on time: looked at again
    }
    try {
      load_as(true);
    } catch (const std::exception& e) {
      log_("ERROR", std::string("重新加载账户失败: ") + e.what());
      std::lock_guard lock(mutex_);
      for (auto& [key, u] : unloaded_) u.retry_at = 0;  // a file that cannot be loaded waits for the next change
    }
  }
}

std::vector<AccountStanding> AccountRegistry::standings() const {
  const std::shared_ptr<const StatusMap> status = status_.load();
  std::vector<AccountStanding> out;
  std::lock_guard lock(mutex_);
  const double now = clock_->wall_seconds();
  for (const auto& account : accounts_) {
    std::shared_ptr<AccountConfig> cfg = account->config.load();
    AccountStanding a;
    a.note = cfg->note;
    a.eoa_address = cfg->eoa_address.value_or("");
    a.proxy_type = cfg->proxy_type;
    a.proxy_address = cfg->proxy_type == "NONE" && cfg->proxy_address.empty() ? "" : mask_proxy_address(cfg->proxy_address);
    if (auto b = blocked_.find(account_key(a.eoa_address)); b != blocked_.end()) {
      a.state = AccountStanding::State::Blocked;
      a.reason = b->second;
    } else if (account_flag(*status, a.eoa_address) != AccountFlag::Enabled) {
      a.state = AccountStanding::State::Disabled;
    }
    out.push_back(std::move(a));
  }
  for (const auto& [key, u] : unloaded_) {
    out.push_back(u.standing);
    if (u.standing.state == AccountStanding::State::CredentialsFailed && u.retry_at > 0)
      out.back().retry_in = std::max(0.0, u.retry_at - now);
  }
  return out;
}

}  // namespace corvantis
