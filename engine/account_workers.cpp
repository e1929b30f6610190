// The registry's accounts as the workers and the readers take them: starting trading, a worker
// per account, the lookups by key.
#include "engine/account_registry.hpp"

#include <algorithm>

namespace corvantis {

std::optional<std::vector<std::shared_ptr<RegisteredAccount>>> AccountRegistry::begin_trading(double wall_now) {
  std::vector<std::shared_ptr<RegisteredAccount>> to_start;
  std::lock_guard lock(mutex_);
  if (run_.begin_trading()) return std::nullopt;
  for (const auto& account : accounts_) {
    if (account->worker_live) {
      // A worker of the previous run is still finishing: it carries on instead of a second one.
      figures_.set_start(account->config->eoa_address.value_or(""), wall_now);
      continue;
    }
    account->worker_live = true;
    to_start.push_back(account);
  }
  return to_start;
}

std::vector<std::shared_ptr<RegisteredAccount>> AccountRegistry::claim_workers(const std::set<std::string>& keys) {
  std::vector<std::shared_ptr<RegisteredAccount>> claimed;
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    if (account->worker_live || !keys.count(account_key(account->config->eoa_address.value_or("")))) continue;
    account->worker_live = true;
    claimed.push_back(account);
  }
  return claimed;
}

bool AccountRegistry::end_worker(RegisteredAccount& account) {
  if (!run_.closing() && run_.trading()) return false;
  std::lock_guard lock(mutex_);
  if (!run_.closing() && run_.trading()) return false;  // re-armed by a new start
  account.worker_live = false;
  return true;
}

void AccountRegistry::release_worker(RegisteredAccount& account) {
  std::lock_guard lock(mutex_);
  account.worker_live = false;
}

bool AccountRegistry::worker_live(const RegisteredAccount& account) const {
  std::lock_guard lock(mutex_);
  return account.worker_live;
}

std::vector<std::shared_ptr<RegisteredAccount>> AccountRegistry::accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::size_t AccountRegistry::count() const {
  std::lock_guard lock(mutex_);
  return accounts_.size();
}

std::shared_ptr<RegisteredAccount> AccountRegistry::by_key(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_)
    if (account_key(account->config->eoa_address.value_or("")) == key) return account;
  return nullptr;
}

std::string AccountRegistry::note_of(const std::string& key) const {
  auto account = by_key(key);
  return account ? account->config->note : key;
}

}  // namespace corvantis
