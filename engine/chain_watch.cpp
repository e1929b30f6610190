#include "engine/chain_watch.hpp"

#include <algorithm>
#include <cmath>

#include "engine/log_text.hpp"
#include "engine/money.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

namespace {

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
  std::shared_ptr<ChainRpc> asker;
  for (const auto& account : accounts) {
    try {
      asker = reader_of(*account);
      break;
    } catch (const std::invalid_argument&) {
      // an account whose saved proxy cannot be used asks nothing
    }
  }
  if (asker) id = asker->chain_id();
  else if (accounts.empty()) id = ChainRpc(*settings_, ProxyMap{}, [clock = clock_] { return clock->wall_seconds(); }).chain_id();
  if (!id) return false;  // asked again at the next read
  std::lock_guard lock(mutex_);
  if (*id == kBscChainId) {
    chain_checked_ = 1;
    log_("INFO", "链上读取已开启: " + rpc_url_shown(settings_->rpc_url) + (holdings_checked() ? "（含持仓核对）" : ""));
    if (holdings_checked() && settings_->rpc_url_2.empty())
      log_("WARNING", "只设置了一个 RPC 节点: 它报告的本账户订单成交事件会直接计入持仓（其他来源的转账不会改变持仓）；"
                      "设置 chain_rpc_url_2 后由第二个节点一起核对");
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
    v.usdt = base_units_to_double(read->usdt);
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
  bool outstanding = false;
  for (const auto& account : registry_.accounts()) {
    std::shared_ptr<AccountConfig> cfg = account->config.load();
    const std::string key = account_key(cfg->eoa_address.value_or(""));
    const std::string wallet = cfg->proxy_wallet_address.value_or("");
    if (holdings_checked() && !journal->unknown_orders(key).empty()) outstanding = true;
    std::optional<BlockStamp> head;
    std::shared_ptr<ChainRpc> reader;
    try {
      reader = reader_of(*account);
    } catch (const std::invalid_argument&) {
      continue;  // its saved proxy cannot be used: nothing of it is read until it is fixed
    }
    HeldConnection held(*reader);  // the reads of this pass share one handshake
    compare_clock(*reader);
    try {
      // The tokens held or with open orders: a settlement read in this pass can only take some
      // away, and the balance of a token no longer held is checked against nothing.
      const std::vector<std::string> tokens = holdings_checked() ? journal->tokens_to_check(key) : std::vector<std::string>{};
      // With the transfers read: the balances at the same block, a check of what they settled.
      std::optional<ChainBalances> chain;
      if (holdings_checked()) {
        head = read_transfers(*account, *journal, readings_[key], tokens, chain);
        if (!head) {
          outstanding = true;  // not caught up, or the node failed: read again soon
          continue;
        }
      }
      if (!chain) chain = reader_of(*account)->balances(wallet, tokens, head ? std::optional<std::uint64_t>(head->number) : std::nullopt);
      if (!chain) continue;
      ++read;
      double value = 0;
      bool valued = false;
      for (const auto& [token, shares] : chain->shares)
        if (auto bid = bids.find(token); bid != bids.end()) value += base_units_to_double(shares) * bid->second, valued = true;
      {
        std::lock_guard lock(mutex_);
        ChainView& v = views_[key];
        v.usdt = base_units_to_double(chain->usdt);
        v.share_value = holdings_checked() ? std::optional<double>(valued ? value : 0) : std::nullopt;
        v.read_at = clock_->wall_seconds();
      }
      if (head) {
        const double since = journal->transfer_reading_started(key).value_or(1e18);
        check_balances(*account, *journal, *chain, since);
        // Fills made lately whose settlement has not come yet keep the watch reading.
        const double lately = clock_->wall_seconds() - window(*journal) - 300;
        if (!journal->unsettled_shares(key, std::max(since, lately)).empty()) outstanding = true;
      } else if (holdings_checked()) {
        outstanding = true;
      }
    } catch (const std::invalid_argument&) {
      continue;  // no wallet address or a token id that is not a number: nothing to read
    }
  }
  outstanding_ = outstanding;
  return read;
}

std::optional<BlockStamp> ChainWatch::read_transfers(RegisteredAccount& account, OrderJournal& journal, Reading& reading,
                                                     const std::vector<std::string>& tokens,
                                                     std::optional<ChainBalances>& balances) {
  std::shared_ptr<AccountConfig> cfg = account.config.load();
  const std::string key = account_key(cfg->eoa_address.value_or(""));
  const std::string wallet = lower(cfg->proxy_wallet_address.value_or(""));
  const std::shared_ptr<ChainRpc> reader = reader_of(account);
  const std::optional<BlockStamp> head = reader->finalized_block(settings_->confirmations);
  if (!head) return std::nullopt;
  const double now = clock_->steady_seconds();
  auto refuse = [&](const std::string& cause, const std::string& detail) {
    if (!failures_.report(cfg->note, cause, detail, now).empty())
      log_("WARNING", "[" + cfg->note + "] " + cause + ": " + detail + "；链上结算暂停");
    return std::nullopt;
  };
  // A node behind the one read before, or one that has stopped: nothing it says settles.
  if (reading.head && head->number < reading.head->number)
    return refuse("链上节点区块倒退", "最终确认区块 " + std::to_string(head->number) + " 低于已读到的 " + std::to_string(reading.head->number));
  if (!reading.head || head->number > reading.head->number) {
    reading.head = head;
    reading.head_moved_at = now;
  } else if (now - reading.head_moved_at >= options_.stale_after_s) {
    return refuse("链上节点停滞", "最终确认区块 " + std::to_string(head->number) + " 已 " +
                                      std::to_string(static_cast<long long>(now - reading.head_moved_at)) + " 秒未前进");
  }
  std::optional<std::uint64_t> cursor = journal.transfer_cursor(key);
  if (!cursor) {
    double since = 0;
    cursor = first_block(*reader, journal, key, *head, since);
    if (!cursor) return std::nullopt;
    journal.start_transfer_reading(key, *cursor, since);
  }
  bool caught_up = *cursor > head->number;
  if (!caught_up) {
    std::optional<TransferRead> read =
        reader->transfer_events(wallet, *cursor, head->number, reading.plan, options_.most_batches, &tokens);
    if (read) {
      balances = std::move(read->balances);
      std::vector<std::uint64_t> blocks;
      for (const TransferEvent& e : read->events) blocks.push_back(e.block);
      for (const FillEvent& e : read->fills) blocks.push_back(e.block);
      std::sort(blocks.begin(), blocks.end());
      blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
      std::map<std::uint64_t, double> times;
      if (!blocks.empty()) {
        const auto stamps = reader->block_times(blocks);
        if (!stamps) return std::nullopt;  // an event is settled only with its time
        for (const auto& [block, time] : *stamps) times[block] = static_cast<double>(time);
      }
      const int fresh = journal.record_transfers(key, read->events, times, read->read_to, read->fills);
      caught_up = read->read_to == head->number;
      if (fresh > 0 || caught_up) settle(account, journal, caught_up ? head : std::nullopt);
    }
  } else {
    settle(account, journal, head);
  }
  return caught_up ? head : std::nullopt;
}

std::optional<std::uint64_t> ChainWatch::first_block(ChainRpc& reader, OrderJournal& journal, const std::string& key,
                                                     const BlockStamp& head, double& since) {
  // The oldest order that may still settle: one not final, or one made within the settlement
  // window (its transfers may still come), less some slack for the clocks.
  constexpr double kSlack = 60;
  double oldest = clock_->wall_seconds() - window(journal) - kSlack;
  bool open = false;
  for (const JournalOrder& o : journal.unknown_orders(key)) oldest = std::min(oldest, o.created_at - kSlack), open = true;
  for (const JournalOrder& o : journal.unconfirmed(key)) oldest = std::min(oldest, o.created_at - kSlack), open = true;
  since = oldest;
  if (!open && journal.orders_made_between(key, "", "", oldest, 1e18).empty()) {
    since = static_cast<double>(head.time);
    return head.number + 1;
  }
  if (static_cast<double>(head.time) <= oldest) return head.number;
  // Back from the head at the fastest pace the chain makes blocks, checked against the block's
  // own time and moved back further until it is no later than the order.
  std::uint64_t distance = static_cast<std::uint64_t>((static_cast<double>(head.time) - oldest) / 0.5) + 1;
  for (int tries = 0; tries < 8; ++tries) {
    const std::uint64_t guess = head.number > distance ? head.number - distance : 0;
    const auto times = reader.block_times({guess});
    if (!times) return std::nullopt;
    if (guess == 0 || static_cast<double>(times->begin()->second) <= oldest) return guess;
    distance *= 2;
  }
  return head.number > distance ? head.number - distance : 0;
}

void ChainWatch::run_loop() {
  if (!settings_) return;  // the chain is not read
  double last = -1e18;
  bool was_active = false;
  std::size_t registered_then = 0;
  while (!run_.closing()) {
    // Trading, or settlements still to come after it: read every interval; else now and then.
    const bool active = run_.trading() || run_.live_workers() > 0 || outstanding_;
    // During a stop the fills of its last sells are read every few seconds: it waits for them.
    const bool stopping = !run_.trading() && run_.live_workers() > 0;
    const double now = clock_->steady_seconds();
    const std::size_t registered = registry_.count();
    const double interval = stopping ? std::min(options_.interval_s, 3.0) : active ? options_.interval_s : options_.idle_interval_s;
    if (now - last >= interval || active != was_active ||
        registered != registered_then) {
      last = now, registered_then = registered;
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

void ChainWatch::compare_clock(ChainRpc& reader) {
  const double now = clock_->steady_seconds();
  if (now - clock_compared_at_ < 300) return;  // every five minutes
  clock_compared_at_ = now;
  const std::optional<BlockStamp> latest = reader.latest_block();
  if (!latest || latest->time == 0) return;
  // The newest block was made up to a few seconds ago: a clock ahead by less is not told.
  constexpr double kBlockAge = 3, kTolerance = 5;
  const double ahead = clock_->wall_seconds() - static_cast<double>(latest->time);
  const double off = ahead > 0 ? std::max(0.0, ahead - kBlockAge) : ahead;
  {
    std::lock_guard lock(mutex_);
    clock_ahead_ = off;
  }
  if (std::abs(off) <= kTolerance || now - clock_told_at_ < 3600) return;
  clock_told_at_ = now;
  log_("WARNING", std::string("本机时钟与链上最新区块相差约 ") + std::to_string(std::lround(std::abs(off))) + " 秒（本机" +
                      (off > 0 ? "偏快" : "偏慢") + "）：请校准系统时间（如开启 NTP 同步）；订单的归属不受影响");
}

std::optional<double> ChainWatch::clock_ahead_s() const {
  std::lock_guard lock(mutex_);
  return clock_ahead_;
}

std::map<std::string, ChainView> ChainWatch::views() const {
  std::lock_guard lock(mutex_);
  return views_;
}

}  // namespace corvantis
