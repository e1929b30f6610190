// Settings saved for registered accounts (note and proxy): noticed at a reload, then applied
// with a client through the new proxy, or one that sends nothing when that proxy cannot be used.
#include "config/account_document.hpp"
#include "engine/account_registry.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
using json = nlohmann::ordered_json;

namespace {

bool same_settings(const AccountConfig& a, const AccountConfig& b) {
  return a.note == b.note && a.proxy_type == b.proxy_type && a.proxy_address == b.proxy_address &&
         a.proxy_address_not_text == b.proxy_address_not_text;
}

// A client for an account whose saved proxy cannot be used: every request is not sent.
class RefusingClient : public TradingApi {
 public:
  explicit RefusingClient(std::string why) : why_(std::move(why)) {}
  std::optional<json> place_order(std::uint64_t, const json&) override {
    refuse();
    return std::nullopt;
  }
  PlaceResult place_order_result(std::uint64_t, const json&) override {
    refuse();
    return {PlaceResult::Kind::NotSent, std::nullopt, why_};
  }
  PlaceResult send_prepared(const PreparedOrder&) override {
    refuse();
    return {PlaceResult::Kind::NotSent, std::nullopt, why_};
  }
  std::optional<json> get_order(std::uint64_t, const std::string&, const std::string&) override {
    refuse();
    return std::nullopt;
  }
  void set_failure_sink(FailureSink sink) override { sink_ = std::move(sink); }

 private:
  void refuse() {
    if (sink_) sink_("代理设置无法使用", why_);
  }
  std::string why_;
  FailureSink sink_;
};

std::string proxy_text(const AccountConfig& c) {
  if (c.proxy_type == "NONE" || (c.proxy_address.empty() && !c.proxy_address_not_text)) return "无";
  return c.proxy_type + " " + mask_proxy_address(c.proxy_address);
}

}  // namespace

void AccountRegistry::note_settings_change(RegisteredAccount& account, const AccountConfig& def) {
  std::shared_ptr<AccountConfig> current = account.config.load();
  // The key and the address an account was registered with stay until restart.
  const bool new_key = def.private_key && current->private_key && *def.private_key != *current->private_key;
  if (new_key && !account.key_change_reported)
    log_("WARNING", "[" + current->note + "] 配置文件中的私钥已更改，需重启程序后生效（当前继续使用原私钥）");
  account.key_change_reported = new_key;

  {
    std::lock_guard lock(mutex_);
    // Read again under the lock: a worker applying an earlier change swaps the config under it,
    // and a comparison with the config read before would ask for that change once more.
    current = account.config.load();
    auto next = std::make_shared<AccountConfig>(*current);
    next->note = def.note;
    next->proxy_type = def.proxy_type;
    next->proxy_address = def.proxy_address;
    next->proxy_address_not_text = def.proxy_address_not_text;
    if (same_settings(*next, *current)) {
      account.pending.reset();
      return;
    }
    if (account.pending && same_settings(*account.pending, *next)) return;  // already waiting
    account.pending = next;
  }
  // The route is the setting: from the account's next request on (an order, a query, a chain
  // read, mid-round too), whether or not a worker runs.
  apply_pending_settings(account);
}

bool AccountRegistry::apply_pending_settings(RegisteredAccount& account) {
  std::shared_ptr<AccountConfig> next;
  {
    std::lock_guard lock(mutex_);
    next = account.pending;
  }
  if (!next) return false;
  const std::string old_note = account.config->note;
  const std::string key = account_key(next->eoa_address.value_or(""));
  std::shared_ptr<TradingApi> client;
  std::string blocked;
  try {
    client = make_reporting_client(next);
  } catch (const std::exception& e) {
    // Never the old route instead of the one saved: nothing leaves until the setting is fixed.
    blocked = mask_url_credentials(e.what());
    client = std::make_shared<RefusingClient>("代理设置无法使用: " + blocked);
  }
  {
    std::lock_guard lock(mutex_);
    if (account.pending != next) return false;  // replaced meanwhile: the next turn applies that one
    replace_locked(account, next, client);
    if (blocked.empty()) blocked_.erase(key);
    else blocked_[key] = "代理设置无法使用: " + blocked;
  }
  if (!blocked.empty()) {
    log_("ERROR", "[" + old_note + "] 新的代理设置无法使用，该账户暂停发送任何请求（订单、查询、链上读取），直到代理设置改好: " +
                      blocked);
    return false;
  }
  log_("INFO", "[" + old_note + "] 新设置已生效: 备注 [" + next->note + "]，代理 " + proxy_text(*next));
  return true;
}

}  // namespace corvantis
