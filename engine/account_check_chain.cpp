// What the check of an account reads on the chain: its money (balance, the USDT allowance and
// the share approval the exchange needs) and whether the node follows the chain.
#include <cmath>

#include "engine/account_check_probes.hpp"
#include "engine/money.hpp"
#include "exchange/abi_calls.hpp"
#include "exchange/approval_calls.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/text_util.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

std::string usdt_text(const BigInt& base_units) {
  if (base_units >= BigInt(1) << 200) return "无限";
  return fixed(base_units_to_double(base_units), 2) + " U";
}

// Returns the results of eth_call of `calls` (to, data) at the newest block as ABI words; nothing after a failure.
std::optional<std::vector<BigInt>> call_words(ChainRpc& rpc, const std::vector<std::pair<std::string, std::string>>& calls) {
  std::vector<RpcCall> batch;
  for (const auto& [to, data] : calls) batch.push_back({"eth_call", json::array({json{{"to", to}, {"data", data}}, "latest"})});
  auto results = rpc.batch(batch);
  if (!results) return std::nullopt;
  std::vector<BigInt> words;
  try {
    for (const std::string& r : *results) words.push_back(read_abi_word(r));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  return words;
}

}  // namespace

CheckCell money_cell(const BigInt& balance, const BigInt& allowance, std::optional<bool> approved, double buy_amount,
                     const ChainSettings& chain, bool balance_counts) {
  const BigInt amount = buy_amount_base_units(buy_amount);
  const std::string exchange = CTF_EXCHANGE_ADDRESS;
  if (approved && !*approved)
    return failed("份额未授权",
                  "交易所无权转出该钱包的结果份额，买入会成交而卖出全部失败：请在交易所网页用该账户完成交易授权，或用钱包对结果份额合约 " +
                      chain.outcome_token_contract + " 调用 setApprovalForAll(" + exchange + ", true)。");
  if (allowance < amount)
    return failed("USDT 授权 " + usdt_text(allowance),
                  "该钱包给交易所的 USDT 授权只有 " + usdt_text(allowance) + "，少于每笔买入 " + fixed(buy_amount, 2) +
                      " U：请在交易所网页用该账户完成 USDT 授权，或用钱包对 USDT 合约 " + chain.usdt_contract + " 调用 approve(" +
                      exchange + ", 金额)。");
  if (balance_counts && balance < amount)
    return failed("余额 " + usdt_text(balance), "链上 USDT 余额 " + usdt_text(balance) + "，少于每笔买入 " + fixed(buy_amount, 2) +
                                                   " U：请向该代理钱包转入 BSC 链上的 USDT，或调低单笔买入金额。");
  const std::string summary = "余额 " + usdt_text(balance) + "，授权 " + usdt_text(allowance);
  if (!approved)
    return warning(summary, "未设置 outcome_token_contract，份额授权未能检查：请在设置中填入交易所的结果份额合约地址。");
  return ok(summary + "，份额已授权");
}

std::optional<MoneyRead> read_money(ChainRpc& rpc, const std::string& wallet, const ChainSettings& chain) {
  std::vector<std::pair<std::string, std::string>> calls = {
      {chain.usdt_contract, erc20_balance_of(wallet)},
      {chain.usdt_contract, erc20_allowance(wallet, CTF_EXCHANGE_ADDRESS)}};
  if (!chain.outcome_token_contract.empty())
    calls.push_back({chain.outcome_token_contract, erc1155_is_approved_for_all(wallet, CTF_EXCHANGE_ADDRESS)});
  auto words = call_words(rpc, calls);
  if (!words) return std::nullopt;
  MoneyRead read{(*words)[0], (*words)[1], std::nullopt};
  if (words->size() > 2) read.approved = (*words)[2] != 0;
  return read;
}

ChainFinding probe_chain(const AccountConfig& account, const std::optional<ProxyMap>& proxies, const CheckDeps& deps) {
  ChainFinding found;
  const ChainSettings& chain = *deps.chain;
  ChainRpc rpc(chain, proxies, deps.clock);
  std::string last_failure;
  rpc.set_failure_sink([&](const std::string& cause, const std::string& detail) { last_failure = short_text(cause + " " + detail); });
  HeldConnection held(rpc);
  const std::string node = "节点 " + rpc_url_shown(chain.rpc_url);
  auto unanswered = [&](const std::string& what) {
    return failed("无应答", node + " " + what + "没有回答（" + last_failure + "）：请确认 chain_rpc_url 正确、节点可用，且该账户的代理能访问它。");
  };
  auto id = rpc.chain_id();
  if (!id) {
    found.node = unanswered("对链 ID 的查询");
    found.money = failed("未能读取", "节点没有回答，链上资金未能检查。");
    return found;
  }
  if (*id != kBscChainId) {
    found.node = failed("链 ID " + std::to_string(*id),
                        node + " 属于链 " + std::to_string(*id) + "，不是 BNB Smart Chain (56)：请把 chain_rpc_url 换成 BSC 主网的节点。");
    found.money = failed("未能读取", "节点不属于 BNB Smart Chain，链上资金未能检查。");
    return found;
  }
  const std::string wallet = wallet_of(account);
  if (wallet.empty()) {
    found.money = failed("没有钱包地址", "该账户没有填写有效的代理钱包地址（proxy_wallet_address）：请在账户页填写交易所显示的钱包地址。");
  } else if (auto money = read_money(rpc, wallet, chain)) {
    found.money = money_cell(money->balance, money->allowance, money->approved, deps.buy_amount_usdt, chain, true);
  } else {
    found.money = failed("未能读取", node + " 没有回答余额和授权的查询（" + last_failure + "）：请换一个可用的节点后再检查。");
  }
  auto finalized = rpc.finalized_block(chain.confirmations);
  if (!finalized) {
    found.node = unanswered("对最终块的查询");
    return found;
  }
  const double now = deps.clock();
  const double age = now - static_cast<double>(finalized->time);
  // The newest block, for the clock.
  if (auto latest = rpc.batch({RpcCall{"eth_blockNumber", json::array()}})) {
    try {
      const std::uint64_t n = read_quantity((*latest)[0]);
      if (auto times = rpc.block_times({n}); times && times->count(n))
        found.latest_block_ahead_s = static_cast<double>(times->at(n)) - now;
    } catch (const std::invalid_argument&) {
    }
  }
  // The transfer events the settlement reads: a node that cannot serve them leaves every
  // unanswered order in doubt.
  if (!wallet.empty()) {
    LogRangePlanner plan(64);
    const std::uint64_t from = finalized->number > 20 ? finalized->number - 20 : 0;
    auto events = rpc.transfer_events(wallet, from, finalized->number, plan, 2);
    if (!events || events->read_to < finalized->number) {
      found.node = failed("不提供转账事件",
                          node + " 没有提供转账事件（eth_getLogs：" + last_failure + "）：成交无法在链上核对，请换一个支持日志查询的节点。");
      return found;
    }
  }
  const std::string summary = "链 56，最终块 " + std::to_string(finalized->number);
  if (age > kFinalizedStaleSeconds)
    found.node = warning(summary + "（" + std::to_string(std::lround(age)) + " 秒前）",
                         node + " 的最终块是 " + std::to_string(std::lround(age)) + " 秒前的：节点可能没有跟上链，请换一个节点或稍后再检查。");
  else
    found.node = ok(summary);
  return found;
}

}  // namespace corvantis
