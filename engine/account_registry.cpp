// The account registry and its hot reload from config.json: the enabled flags read, new
// accounts registered, unusable ones refused, known ones given what changed for them.
#include "config/account_document.hpp"
#include "engine/account_registry.hpp"
#include "engine/log_text.hpp"
#include "exchange/api_key_gen.hpp"

#include <algorithm>
#include <cmath>

namespace corvantis {
using json = nlohmann::ordered_json;

std::shared_ptr<TradingApi> AccountRegistry::make_reporting_client(const std::shared_ptr<AccountConfig>& config) {
  std::shared_ptr<TradingApi> client = deps_.make_client(config);
  client->set_failure_sink([this, note = config->note](const std::string& cause, const std::string& detail) {
    const std::string line = failure_reports_.report(note, cause, detail, clock_->steady_seconds());
    if (!line.empty()) log_("WARNING", line);
  });
  return client;
}

std::shared_ptr<const StatusMap> AccountRegistry::read_status(const ConfigDocument& read) {
  // The enabled flags, from the same reading of the file as the accounts. A file that is
  // missing or cannot be read says nothing about the accounts: their flags stay as they were.
  if (!read.exists) {
    if (count() > 0) log_("ERROR", "读取配置文件失败: 文件不存在，账户状态保持不变");
    return status_.load();
  }
  try {
    if (!read.document) throw std::runtime_error(read.error);
    auto status = std::make_shared<StatusMap>();
    const json& doc = *read.document;
    if (!doc.is_object()) throw std::runtime_error("top level of the file is not an object");
    json accounts = doc.value("accounts", json::array());
    const bool empty_like = !json_truthy(accounts);  // null, false, 0, "", [] and {} alike
    if (!empty_like && !accounts.is_array()) throw std::runtime_error("'accounts' is not a list");
    if (accounts.is_array()) {
      for (const json& entry : accounts) {
        if (!entry.is_object()) throw std::runtime_error("an account entry is not an object");
        std::string key = account_key(entry.contains("eoa_address") ? text_of(entry["eoa_address"]) : "");
        auto enabled = entry.find("enabled");
        (*status)[key] = enabled == entry.end() || json_truthy(*enabled);
      }
    }
    status_.store(status);
    return status;
  } catch (const std::exception& e) {
    log_("ERROR", std::string("读取配置文件失败: ") + e.what() + "，账户状态保持不变");
    return status_.load();
  }
}

std::size_t AccountRegistry::load() { return load_as(false); }

std::size_t AccountRegistry::load_as(bool retry) {
  std::lock_guard reload(reload_mutex_);
  quiet_repeats_ = retry;
  loading_abandoned_ = false;
  const std::filesystem::path path = deps_.config_path();
  const ConfigDocument read = read_config_document(path);
  const std::shared_ptr<const StatusMap> status = read_status(read);

  std::vector<AccountConfig> definitions = load_accounts(read);
  std::map<std::string, std::shared_ptr<RegisteredAccount>> index;
  {
    std::lock_guard lock(mutex_);
    for (const auto& account : accounts_) index[account_key(account->config->eoa_address.value_or(""))] = account;
    for (auto& [key, u] : unloaded_) u.seen = false;
  }
  // Whatever ends this load, the accounts it did not see are no longer shown as not loaded, and
  // failed credentials get their next try.
  struct AfterLoad {
    AccountRegistry& r;
    ~AfterLoad() { r.finish_load(); }
  } after_load{*this};

  refuse_unusable(definitions, index);

  // Credentials for many new accounts are asked for side by side; each one's lines are kept and
  // written in file order below, together with that account's other lines.
  std::map<std::string, CredentialAnswer> prepared = prepare_credentials(definitions, index);

  std::set<std::string> seen;  // one account, and so one worker, per address
  for (AccountConfig& def : definitions) {
    if (loading_abandoned_) {
      log_("WARNING", "加载已中止（收到停止指令）：账户 [" + def.note + "] 及其后的账户未加载");
      break;
    }
    if (!def.eoa_address) throw std::runtime_error("账户 [" + def.note + "] 缺少 eoa_address");
    const std::string key = account_key(*def.eoa_address);
    if (!seen.insert(key).second) {
      log_("WARNING", "[" + def.note + "] 地址与前面的账户重复，已忽略（同一地址只运行一个交易线程）");
      continue;
    }
    auto found = status->find(key);
    const bool flag = found == status->end() || found->second;
    def.enabled = flag;

    if (auto known = index.find(key); known != index.end()) {
      bool changed;
      {
        std::lock_guard lock(mutex_);
        changed = known->second->enabled != flag;
        known->second->enabled = flag;
      }
      if (changed) log_("INFO", "[" + def.note + "] 状态更新为: " + (flag ? "🟢 启用" : "⛔ 停用"));
      // A registered account keeps the key it was registered with; say so once when the file's
      // key for it stops opening.
      if (def.private_key_unreadable && !known->second->stored_key_unreadable)
        log_("ERROR", "[" + def.note + "] 配置文件中的私钥无法解密，该账户在重启前继续使用原私钥；请在账户管理中重新保存私钥");
      known->second->stored_key_unreadable = def.private_key_unreadable;
      // Registered without a key (its store did not answer then) and the key opens now: the
      // account takes it, with credentials of its own, and can trade.
      if (!known->second->config.load()->private_key && def.private_key) {
        take_key(*known->second, def);
        continue;
      }
      note_settings_change(*known->second, def);
      continue;
    }
    register_new(def, flag, prepared);
  }
  return count();
}

void AccountRegistry::refuse_unusable(std::vector<AccountConfig>& definitions,
                                      const std::map<std::string, std::shared_ptr<RegisteredAccount>>& index) {
  // The wallets of registered accounts, and of the file's accounts in order: one wallet, one
  // account, or the chain's reading of it would mix two accounts' holdings.
  std::map<std::string, std::string> wallet_owner;  // wallet -> account key
  std::map<std::string, std::string> owner_note;
  for (const auto& [key, account] : index) {
    std::shared_ptr<AccountConfig> cfg = account->config.load();
    if (cfg->proxy_wallet_address) wallet_owner.emplace(lower(trim(*cfg->proxy_wallet_address)), key);
    owner_note[key] = cfg->note;
  }
  std::erase_if(definitions, [&](const AccountConfig& def) {
    if (!def.eoa_address) return false;  // refused below, as before
    const std::string key = account_key(*def.eoa_address);
    if (index.count(key)) return false;  // registered: its settings change in its own time
    try {
      def.get_requests_proxies();
    } catch (const std::invalid_argument& e) {
      // Never the direct route instead of the account's own: no credentials, no order, no chain read.
      // A retry of other accounts' credentials does not say again what it already said.
      if (record_unloaded(def, AccountStanding::State::NotLoaded, std::string("代理设置无法使用: ") + e.what()) || !quiet_repeats_)
        log_("ERROR", "[" + def.note + "] 代理设置无法使用，该账户未加载: " + e.what());
      return true;
    }
    if (def.proxy_wallet_address && !def.proxy_wallet_address->empty()) {
      const std::string wallet = lower(trim(*def.proxy_wallet_address));
      auto [it, fresh] = wallet_owner.emplace(wallet, key);
      if (!fresh && it->second != key) {
        if (record_unloaded(def, AccountStanding::State::NotLoaded, "代理钱包地址与账户 [" + owner_note[it->second] + "] 相同") ||
            !quiet_repeats_)
          log_("ERROR", "[" + def.note + "] 代理钱包地址与账户 [" + owner_note[it->second] +
                            "] 相同，该账户未加载（同一钱包只能属于一个账户）");
        return true;
      }
      owner_note.emplace(key, def.note);
    }
    return false;
  });
}

void AccountRegistry::replace_locked(RegisteredAccount& account, std::shared_ptr<AccountConfig> config,
                                     std::shared_ptr<TradingApi> client) {
  // A replaced config or client stays alive while a reference taken before may still use it;
  // one that nobody else owns any more is idle and released.
  std::erase_if(account.retired, [](const std::shared_ptr<void>& p) { return p.use_count() == 1; });
  account.retired.push_back(account.config.load());
  account.retired.push_back(account.client.load());
  account.config = std::move(config);
  account.client = std::move(client);
  account.pending.reset();
}

void AccountRegistry::take_key(RegisteredAccount& account, AccountConfig def) {
  if (!def.api_key || def.api_key->empty()) {
    std::optional<json> creds = make_credentials(def);
    try {
      if (!creds) throw std::runtime_error("no answer");
      take_credentials(def, *creds);
    } catch (const std::runtime_error&) {
      log_("ERROR", "[" + def.note + "] 私钥已可解密，但 API Key 生成失败，下次重新加载时再试");
      return;
    }
  }
  auto config = std::make_shared<AccountConfig>(def);
  std::shared_ptr<TradingApi> client = make_reporting_client(config);
  {
    std::lock_guard lock(mutex_);
    replace_locked(account, config, client);
  }
  log_("INFO", "[" + def.note + "] 私钥已可解密，该账户现在可以签名交易");
}

void AccountRegistry::register_new(AccountConfig& def, bool flag, std::map<std::string, CredentialAnswer>& prepared) {
  const std::string key = account_key(*def.eoa_address);
  log_("INFO", "检测到新账户: " + def.note + "，正在初始化...");
  log_holdings_on_load(def);
  if (def.private_key_unreadable)
    log_("ERROR", "[" + def.note + "] 私钥无法解密（" + def.private_key_unreadable_reason + "），该账户无法签名，" +
                      (def.private_key_unreadable_reason.find("暂时无法访问") != std::string::npos
                           ? "主密钥位置恢复后保存一次配置或重新加载账户即可"
                           : "请在账户管理中重新保存私钥"));
  if ((!def.api_key || def.api_key->empty()) && def.private_key) {
    std::optional<json> creds;
    std::string console;
    if (auto ready = prepared.find(key); ready != prepared.end()) {
      console = ready->second.console;
      log_console(def.note, console);
      if (ready->second.failure) std::rethrow_exception(ready->second.failure);
      creds = std::move(ready->second.creds);
    } else {
      {
        ConsoleCapture capture;
        creds = make_credentials(def);
        console = capture.text();
      }
      log_console(def.note, console);
    }
    if (!creds) {
      // The cause goes to the window too: "跳过" alone leaves the user guessing which route failed.
      const std::string cause = credential_failure_cause(console);
      record_unloaded(def, AccountStanding::State::CredentialsFailed, cause);
      const double retry = retry_delay_of(key);
      log_("ERROR", "[" + def.note + "] API Key 生成失败（" + cause + "）" +
                        (retry > 0 ? "，" + std::to_string(static_cast<long long>(std::ceil(retry))) + " 秒后重试"
                                   : "，下次重新加载时再试"));
      return;
    }
    take_credentials(def, *creds);
  }

  try {
    auto account = std::make_shared<RegisteredAccount>();
    account->config = std::make_shared<AccountConfig>(def);
    account->client = make_reporting_client(account->config);
    account->enabled = flag;
    bool join_now;
    {
      // One hold with the start of trading: an account that arrives while trading starts gets
      // exactly one worker, from whichever comes second.
      std::lock_guard lock(mutex_);
      accounts_.push_back(account);
      figures_.create(*def.eoa_address);
      join_now = run_.trading() && flag;
      if (join_now) account->worker_live = true;
    }
    if (join_now) {
      log_("INFO", "🔥 [" + def.note + "] 即时加入战斗队列！");
      deps_.start_worker(account);
    }
  } catch (const std::exception& e) {
    log_("ERROR", "[" + def.note + "] 初始化异常: " + e.what());
  }
}

void AccountRegistry::log_holdings_on_load(const AccountConfig& def) {
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return;
  const std::string key = account_key(def.eoa_address.value_or(""));
  try {
    for (const Holding& h : journal->holdings(key, 1000))
      log_("WARNING", "[" + def.note + "] 上次运行留下的持仓: " + market_label(h.title, h.direction) + " token " + h.token_id +
                          " 数量 " + shares_text(h.amount) + "（开始交易后先卖出）");
    auto pending = journal->unconfirmed(key);
    if (!pending.empty())
      log_("INFO", "[" + def.note + "] " + std::to_string(pending.size()) + " 笔未确认的订单已重新加入对账");
  } catch (const JournalError& e) {
    journal_.report_failure(def.note, e);
  }
}

AccountRegistry::AccountRegistry(RegistryDeps deps, RunControl& run, AccountFigures& figures, JournalAccess& journal,
                                 std::shared_ptr<EngineClock> clock, LogSink log)
    : deps_(std::move(deps)), run_(run), figures_(figures), journal_(journal), clock_(std::move(clock)), log_(std::move(log)) {}

}  // namespace corvantis
