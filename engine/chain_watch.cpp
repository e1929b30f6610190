#include "engine/chain_watch.hpp"

#include <algorithm>

#include "engine/log_text.hpp"
#include "engine/order_answers.hpp"
#include "engine/trade_worker.hpp"
#include "exchange/abi_calls.hpp"

namespace corvantis {

namespace {

double usdt_of(const BigInt& base_units) { return base_units.convert_to<double>() / 1e18; }

std::string proxy_key(const AccountConfig& cfg) {
  const auto proxies = cfg.get_requests_proxies();
  return proxies ? proxies->https : std::string("(system)");
}

}  // namespace

ChainWatch::ChainWatch(std::optional<ChainSettings> settings, JournalAccess& journal, AccountRegistry& registry,
                       AccountFigures& figures, RunControl& run, std::shared_ptr<EngineClock> clock, LogSink log,
                       std::function<std::shared_ptr<const MarketList>()> ranking, Options options)
    : settings_(std::move(settings)),
      journal_(journal),
      registry_(registry),
      figures_(figures),
      run_(run),
      clock_(std::move(clock)),
      log_(std::move(log)),
      ranking_(std::move(ranking)),
      options_(options) {}

std::shared_ptr<ChainRpc> ChainWatch::reader_of(RegisteredAccount& account, bool second) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or("")) + "\n" + proxy_key(*cfg) + (second ? "\n2" : "");
  std::lock_guard lock(mutex_);
  auto& reader = readers_[key];
  if (!reader) {
    ChainSettings node = *settings_;
    if (second) node.rpc_url = settings_->rpc_url_2;
    reader = std::make_shared<ChainRpc>(node, cfg->get_requests_proxies(), [clock = clock_] { return clock->wall_seconds(); });
    reader->set_failure_sink([this, note = cfg->note](const std::string& cause, const std::string& detail) {
      const std::string line = failures_.report(note, cause, detail, clock_->steady_seconds());
      if (!line.empty()) log_("WARNING", line);
    });
  }
  return reader;
}

bool ChainWatch::on() {
  if (!settings_) return false;
  {
    std::lock_guard lock(mutex_);
    if (chain_checked_ != 0) return chain_checked_ > 0;
  }
  // Asked once, through the first account's route (or directly when there is none yet).
  const auto accounts = registry_.accounts();
  std::optional<std::uint64_t> id;
  if (!accounts.empty()) id = reader_of(*accounts.front())->chain_id();
  else id = ChainRpc(*settings_, ProxyMap{}, [clock = clock_] { return clock->wall_seconds(); }).chain_id();
  if (!id) return false;  // asked again at the next read
  std::lock_guard lock(mutex_);
  if (*id == kBscChainId) {
    chain_checked_ = 1;
    log_("INFO", "链上读取已开启: " + rpc_url_shown(settings_->rpc_url) + (holdings_checked() ? "（含持仓核对）" : ""));
  } else {
    chain_checked_ = -1;
    log_("ERROR", "链上读取已关闭: RPC 的链 ID 为 " + std::to_string(*id) + "，不是 BNB Smart Chain (56)");
  }
  return chain_checked_ > 0;
}

std::optional<BigInt> ChainWatch::read_usdt(RegisteredAccount& account) {
  if (!on()) return std::nullopt;
  const std::string wallet = account.config->proxy_wallet_address.value_or("");
  try {
    auto read = reader_of(account)->balances(wallet, {});
    if (!read) return std::nullopt;
    std::lock_guard lock(mutex_);
    ChainView& v = views_[account_key(account.config->eoa_address.value_or(""))];
    v.usdt = usdt_of(read->usdt);
    v.read_at = clock_->wall_seconds();
    return read->usdt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // no wallet address to read
  }
}

int ChainWatch::pass() {
  if (!on()) return 0;
  std::shared_ptr<OrderJournal> journal = journal_.get();
  if (!journal) return 0;
  // The best bid of each ranked token, to value the shares read.
  std::map<std::string, double> bids;
  if (const std::shared_ptr<const MarketList> ranking = ranking_ ? ranking_() : nullptr)
    for (const MarketEntry& e : *ranking)
      if (e.raw_bid_p > 0) bids.emplace(e.token_id, e.raw_bid_p);
  int read = 0;
  for (const auto& account : registry_.accounts()) {
    std::shared_ptr<AccountConfig> cfg = account->config.load();
    const std::string key = account_key(cfg->eoa_address.value_or(""));
    const std::vector<std::string> tokens = holdings_checked() ? journal->tokens_to_check(key) : std::vector<std::string>{};
    JournalBefore before;
    for (const std::string& token : tokens) before[token] = {journal->holding(key, token), journal->newest_order_id(key, token)};
    std::optional<ChainBalances> chain;
    try {
      chain = reader_of(*account)->balances(cfg->proxy_wallet_address.value_or(""), tokens);
    } catch (const std::invalid_argument&) {
      continue;  // no wallet address or a token id that is not a number: nothing to read
    }
    if (!chain) continue;
    ++read;
    double value = 0;
    bool valued = false;
    for (const auto& [token, shares] : chain->shares)
      if (auto bid = bids.find(token); bid != bids.end()) value += usdt_of(shares) * bid->second, valued = true;
    {
      std::lock_guard lock(mutex_);
      ChainView& v = views_[key];
      v.usdt = usdt_of(chain->usdt);
      v.share_value = holdings_checked() ? std::optional<double>(valued ? value : 0) : std::nullopt;
      v.read_at = clock_->wall_seconds();
    }
    if (holdings_checked()) settle(*account, *journal, *chain, before, clock_->steady_seconds());
  }
  return read;
}

void ChainWatch::settle(RegisteredAccount& account, OrderJournal& journal, const ChainBalances& chain,
                        const JournalBefore& before, double now) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string note = cfg->note;
  const std::vector<JournalOrder> unanswered = journal.unknown_orders(key);  // read once for every token
  for (const auto& [token, on_chain] : chain.shares) {
    const auto slot = std::make_pair(key, token);
    // An answer may still move the holding: the chain has nothing to settle yet.
    if (journal.answer_pending(key, token)) {
      seen_.erase(slot);
      continue;
    }
    const BigInt held = journal.holding(key, token);
    // The worker moved the token while the chain was read: this read compares nothing.
    auto was = before.find(token);
    if (was == before.end() || was->second.first != held || was->second.second != journal.newest_order_id(key, token)) {
      seen_.erase(slot);
      continue;
    }
    const bool equal = on_chain == held || (on_chain <= 1000 && held >= 0 && held <= 1000);
    std::vector<JournalOrder> unknown;
    for (const JournalOrder& o : unanswered)
      if (o.token_id == token) unknown.push_back(o);
    if (equal && unknown.empty()) {
      seen_.erase(slot);
      continue;
    }
    auto seen = seen_.find(slot);
    if (seen == seen_.end() || seen->second.chain != on_chain || seen->second.journal != held) {
      seen_[slot] = {on_chain, held, now};  // settlement lags: never act on one read
      continue;
    }
    if (now - seen->second.at < options_.steady_s) continue;
    seen_.erase(seen);
    // What the chain may change: up by what the unanswered buys could have filled, down by what
    // the unanswered sells could have sold, or down to the chain's figure where the exchange
    // itself keeps saying the shares are gone. A node's word beyond that contradicts the
    // exchange's answers: it is told, never written.
    BigInt could_add = 0, could_remove = 0;
    for (const JournalOrder& o : unknown) (o.side == "BUY" ? could_add : could_remove) += fill_limit(o.side, o.maker_amount);
    for (const SetAside& a : journal.set_aside_holdings(key))
      if (a.token_id == token && a.reason == kShortOnExchangeReason && held > 0) could_remove = held;
    if (!equal && (on_chain > held + could_add || on_chain + could_remove < held)) {
      tell_not_written(slot, on_chain,
                       "[" + note + "] 链上核对: token " + token + " 链上数量 " + shares_text(on_chain) + " 与订单日志的 " +
                           shares_text(held) + " 不符，超出无应答订单可能的成交，未更正；请在交易所网页核对该账户的持仓");
      continue;
    }
    if (!second_node_agrees(account, token, on_chain)) {
      tell_not_written(slot, on_chain,
                       "[" + note + "] 链上核对: token " + token + " 第二个 RPC 节点的数量与 " + shares_text(on_chain) +
                           " 不符（或未能读取），未更正");
      continue;
    }
    refused_told_.erase(slot);
    // An unanswered buy and an unanswered sell of one token can net to any balance: the chain's
    // balance cannot tell which of them executed, so none of them is settled from it.
    const bool both_sides = std::any_of(unknown.begin(), unknown.end(), [](const JournalOrder& o) { return o.side == "BUY"; }) &&
                            std::any_of(unknown.begin(), unknown.end(), [](const JournalOrder& o) { return o.side == "SELL"; });
    if (both_sides) {
      if (!equal) {
        // The shares are what the chain holds, whichever order moved them.
        for (const ClosedRound& r : journal.settle_holding(key, token, on_chain, clock_->wall_seconds()))
          figures_.add(cfg->eoa_address.value_or(""), r.buy_amount_usdt, 0, 1);
        log_("WARNING", "[" + note + "] 链上持仓与订单日志不符: token " + token + " 按链上数量 " + shares_text(on_chain) +
                            " 更正；无应答的买单和卖单无法由余额区分，仍待确认");
      }
      if (ambiguous_told_.insert(slot).second)
        log_("WARNING", "[" + note + "] 链上核对: token " + token + " 同时有无应答的买单和卖单，余额无法判断哪一笔成交，保持待确认（已列入订单日志）");
      continue;
    }
    ambiguous_told_.erase(slot);
    if (equal) {
      // The chain holds what the journal holds: the unanswered orders of the token executed nothing.
      for (const JournalOrder& o : unknown) {
        journal.observe(o.id, 0, true, clock_->wall_seconds(), std::nullopt, true);
        log_("INFO", "[" + note + "] 链上核对: 无应答的" + (o.side == "BUY" ? "买单" : "卖单") + " #" + std::to_string(o.id) + " " +
                         market_label(o.title, o.direction) + " 未成交，已结清");
      }
      continue;
    }
    const bool more = on_chain > held;
    const BigInt gap = more ? BigInt(on_chain - held) : BigInt(held - on_chain);
    // The unknown order it most likely came from: a buy that filled, or a sell that sold.
    std::optional<JournalOrder> source = journal.newest_unknown(key, token, more ? "BUY" : "SELL");
    if (source && gap > fill_limit(source->side, source->maker_amount)) source.reset();
    std::string label;
    const std::string eoa = cfg->eoa_address.value_or("");
    if (source) {
      label = market_label(source->title, source->direction);
      const ObserveResult observed = journal.observe(source->id, gap, true, clock_->wall_seconds(), std::nullopt, true);
      if (observed.first_buy_fill) figures_.add(eoa, observed.buy_amount_usdt, observed.predicted_loss, 0);
      for (const ClosedRound& r : observed.closed) figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    }
    // The holding is what the chain holds; a doubt about it is settled; a round left with
    // nothing is closed.
    for (const ClosedRound& r : journal.settle_holding(key, token, on_chain, clock_->wall_seconds()))
      figures_.add(eoa, r.buy_amount_usdt, 0, 1);
    const std::string tie = source ? "（来自无应答的" + std::string(more ? "买单" : "卖单") + " #" + std::to_string(source->id) + "）" : "";
    if (more)
      log_("WARNING", "[" + note + "] 链上发现持仓: " + (label.empty() ? "" : label + " ") + "token " + token + " 数量 " +
                          shares_text(gap) + tie + "，已计入持仓，将卖出");
    else
      log_("WARNING", "[" + note + "] 链上持仓少于订单日志: token " + token + " 少 " + shares_text(gap) + tie +
                          "，已按链上数量 " + shares_text(on_chain) + " 更正");
  }
}

bool ChainWatch::second_node_agrees(RegisteredAccount& account, const std::string& token, const BigInt& on_chain) {
  if (settings_->rpc_url_2.empty()) return true;
  const std::string wallet = account.config->proxy_wallet_address.value_or("");
  const std::optional<ChainBalances> second = reader_of(account, true)->balances(wallet, {token});
  if (!second) return false;
  const auto shares = second->shares.find(token);
  return shares != second->shares.end() && shares->second == on_chain;
}

void ChainWatch::tell_not_written(const std::pair<std::string, std::string>& slot, const BigInt& on_chain,
                                  const std::string& line) {
  auto told = refused_told_.find(slot);
  if (told != refused_told_.end() && told->second == on_chain) return;
  refused_told_[slot] = on_chain;
  log_("WARNING", line);
}

void ChainWatch::run_loop() {
  if (!settings_) return;  // the chain is not read
  double last = -1e18;
  bool was_active = false;
  while (!run_.closing()) {
    const bool active = run_.trading() || run_.live_workers() > 0;
    const double now = clock_->steady_seconds();
    if ((active && now - last >= options_.interval_s) || active != was_active) {
      last = now;
      try {
        pass();
      } catch (const JournalError& e) {
        journal_.report_failure("链上核对", e);
      } catch (const std::exception& e) {
        log_("ERROR", std::string("链上核对错误: ") + e.what());
      }
    }
    was_active = active;
    clock_->sleep(1);
  }
}

std::map<std::string, ChainView> ChainWatch::views() const {
  std::lock_guard lock(mutex_);
  return views_;
}

}  // namespace corvantis
