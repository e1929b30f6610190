// The round-trip trade worker: buy one of the cheapest tokens with a fill-and-kill order, sell
// the filled quantity back until at most 1000 base units remain, book the statistics, rest.
#include <cstdio>

#include "config/account_document.hpp"
#include "engine/bot_engine.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/order_signer.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

std::string shares_text(const BigInt& base_units) { return fixed(base_units_to_double(base_units), 4); }

bool present(const std::optional<json>& v) { return v && json_truthy(*v); }

// Present and without a present `error`. Raises for a value that is not an object.
bool accepted(const std::optional<json>& response) {
  if (!present(response)) return false;
  if (!response->is_object()) throw std::runtime_error("unexpected answer: " + response->dump());
  auto error = response->find("error");
  return error == response->end() || !json_truthy(*error);
}

bool has_order_id(const json& response) {
  auto id = response.find("orderId");
  return id != response.end() && json_truthy(*id);
}

std::string order_id_text(const json& response) {
  const json& id = response["orderId"];
  return id.is_string() ? id.get<std::string>() : id.dump();
}

std::string quantity_text(const json& detail, const char* key) {
  auto it = detail.find(key);
  if (it == detail.end()) return "0";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Returns the signed place-order body of one FAK order of the account.
// Raises for an address or key that cannot sign.
json signed_payload(const AccountConfig& cfg, const std::string& token_id, const BigInt& maker_amount,
                    const char* side, long long salt) {
  json order = {{"salt", salt},
                {"maker", to_checksum_address(cfg.proxy_wallet_address.value_or(""))},
                {"signer", to_checksum_address(cfg.eoa_address.value_or(""))},
                {"taker", ZERO_ADDRESS},
                {"tokenId", token_id},
                {"makerAmount", maker_amount.str()},
                {"takerAmount", 0},
                {"side", side},
                {"expiration", 0},
                {"nonce", 0},
                {"feeRateBps", 0},
                {"signatureType", 2}};
  if (!cfg.private_key) throw std::runtime_error("账户没有可用的私钥，无法签名订单");
  return build_order_payload(order, OrderSigner::sign_order(*cfg.private_key, order));
}

}  // namespace

long long BotEngine::next_salt() {
  return static_cast<long long>(deps_.clock->wall_seconds() * 1000) + deps_.random->uniform_int(0, 1000);
}

void BotEngine::add_to_stats(const std::string& eoa, double volume, double loss, long long trades) {
  std::lock_guard lock(mutex_);
  AccountStats& stats = account_stats_[eoa];
  stats.volume += volume;
  stats.total_loss += loss;
  stats.trades += trades;
}

BigInt BotEngine::_check_executed_qty(TradingApi& client, std::uint64_t chain_id, const std::string& order_id,
                                      const std::string& token_id, int retries) {
  for (int poll = 0; poll < retries; ++poll) {
    deps_.clock->sleep(1);
    std::optional<json> detail = client.get_order(chain_id, order_id, token_id);
    if (!present(detail) || !detail->is_object()) continue;
    std::string text = quantity_text(*detail, "executedQty");
    auto status = detail->find("status");
    if (decimal_sign(text) == 0 && status != detail->end() && *status == json("FILLED")) text = quantity_text(*detail, "origQty");
    if (std::optional<BigInt> filled = positive_fill_base_units(text)) return *filled;
  }
  return 0;
}

void BotEngine::_trade_worker(std::shared_ptr<RegisteredAccount> account) {
  ++live_workers_;
  const std::string note = account->config->note;
  const std::string eoa = account->config->eoa_address.value_or("");
  const std::string key = account_key(eoa);
  {
    std::lock_guard lock(mutex_);
    account_stats_[eoa].start_time = deps_.clock->wall_seconds();
  }
  deps_.clock->sleep(deps_.random->uniform(1, 8));
  bool pause_logged = false;
  while (!worker_should_exit(*account)) {
    auto status = account_status_map();
    auto flag = status->find(key);
    if (flag != status->end() && !flag->second) {
      if (!pause_logged) {
        log("INFO", "[" + note + "] 检测到停用状态，暂停交易...");
        pause_logged = true;
      }
      deps_.clock->sleep(2);
      continue;
    }
    if (pause_logged) {
      log("INFO", "[" + note + "] 重新启用，恢复交易！");
      pause_logged = false;
    }
    try {
      trade_round(*account, params().buy_amount_usdt);
    } catch (const std::exception& e) {
      log("ERROR", std::string("交易错误: ") + e.what());
      deps_.clock->sleep(5);
    }
  }
  --live_workers_;
}

void BotEngine::trade_round(RegisteredAccount& account, double buy_amount) {
  const AccountConfig& cfg = *account.config;
  const std::string& note = cfg.note;
  std::shared_ptr<const MarketList> cache = market_cache();
  std::vector<const MarketEntry*> candidates;
  for (const MarketEntry& e : *cache)
    if (e.valid && e.ask_depth_usdt >= buy_amount * 0.8 && e.bid_depth_usdt >= buy_amount * 0.8) candidates.push_back(&e);
  if (candidates.empty()) {
    deps_.clock->sleep(3);
    return;
  }
  const long long pool = std::min<long long>(static_cast<long long>(candidates.size()), 5);
  const MarketEntry& target = *candidates[static_cast<std::size_t>(deps_.random->uniform_int(0, pool - 1))];
  if (!target.title) throw std::runtime_error("the chosen market has no title");
  log("TRADE", "[" + note + "] 本轮市场:" + first_code_points(*target.title, 15) + "... [" + target.direction +
                   "] 买入价:" + fixed(target.ask_p, 1) + " 卖出价:" + fixed(target.bid_p, 1) +
                   " 预计损耗:" + fixed(target.loss_usdt, 3) + "U");

  const BigInt amount = buy_amount_base_units(buy_amount);
  std::optional<json> response =
      account.client->place_order(CHAIN_ID, signed_payload(cfg, target.token_id, amount, "BUY", next_salt()));
  BigInt hold = 0;
  if (accepted(response)) {
    if (has_order_id(*response)) {
      hold = _check_executed_qty(*account.client, CHAIN_ID, order_id_text(*response), target.token_id);
      if (hold > 0) {
        add_to_stats(cfg.eoa_address.value_or(""), 0, target.loss_usdt, 0);
        add_to_stats(cfg.eoa_address.value_or(""), buy_amount, 0, 0);
        log("SUCCESS", "[" + note + "] 买入成交! 持仓: " + shares_text(hold));
      } else {
        log("WARNING", "[" + note + "] FAK买单未成交");
      }
    } else {
      std::string text = lower(response->dump());
      if (text.find("balance") != std::string::npos) {
        log("ERROR", "[" + note + "] 余额不足! 暂停60秒");
        deps_.clock->sleep(60);
      }
    }
  }
  if (hold > 0) sell_position(account, target, buy_amount, hold);
  deps_.clock->sleep(deps_.random->uniform(3, 8));
}

void BotEngine::sell_position(RegisteredAccount& account, const MarketEntry& target, double buy_amount, BigInt hold) {
  const AccountConfig& cfg = *account.config;
  const std::string& note = cfg.note;
  deps_.clock->sleep(deps_.random->uniform(0.5, 1.5));
  BigInt remaining = hold;
  while (remaining > 0 && !closing_) {
    if (!trading_running_) log("WARNING", "[" + note + "] 停止中... 清理持仓: " + shares_text(remaining));
    deps_.clock->sleep(params().sell_interval);
    std::optional<json> response =
        account.client->place_order(CHAIN_ID, signed_payload(cfg, target.token_id, remaining, "SELL", next_salt()));
    // An answer that is JSON but not an object is a refusal here: the shares are still held.
    bool ok = present(response) && response->is_object() && accepted(response);
    if (ok && has_order_id(*response)) {
      BigInt sold = _check_executed_qty(*account.client, CHAIN_ID, order_id_text(*response), target.token_id);
      if (sold > 0) {
        remaining -= sold;
        log("SUCCESS", "[" + note + "] 卖出成交: " + shares_text(sold) + " (剩: " + shares_text(remaining) + ")");
        if (remaining <= 1000) {
          log("SUCCESS", "[" + note + "] 平仓完成。");
          add_to_stats(cfg.eoa_address.value_or(""), 0, 0, 1);
          add_to_stats(cfg.eoa_address.value_or(""), buy_amount, 0, 0);
          remaining = 0;
        }
      } else {
        log("WARNING", "[" + note + "] FAK卖出未成交，重试...");
      }
    } else if (ok) {
      log("WARNING", "[" + note + "] 卖出无ID，重试...");
    } else {
      log("WARNING", "[" + note + "] 卖出请求错，重试...");
    }
    if (remaining > 0) deps_.clock->sleep(1.5);
  }
}

}  // namespace corvantis
