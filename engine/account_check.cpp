// The check of every account put together: one row per account from its probes, the clock
// column, the check before trading, and the lists of accounts and columns.
#include "engine/account_check.hpp"

#include <algorithm>
#include <cmath>

#include "engine/account_check_probes.hpp"
#include "engine/batch_pool.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// How far the clock may be from the exchange's before a warning, and before requests are at
// risk of being refused as stale.
constexpr double kClockWarnSeconds = 2;
constexpr double kClockFailSeconds = 10;

CheckCell clock_cell(const std::optional<double>& exchange_ahead, const std::optional<double>& chain_ahead) {
  CheckCell cell = ok("未能比较");
  if (exchange_ahead) {
    const double off = *exchange_ahead;
    const std::string text = "与交易所差 " + fixed(off, 1) + " 秒";
    const std::string which = off > 0 ? "慢" : "快";
    if (std::fabs(off) > kClockFailSeconds)
      return failed(text, "本机时钟比交易所" + which + " " + fixed(std::fabs(off), 0) +
                              " 秒，签名请求会因时间戳过期被拒绝：请开启系统的网络时间同步（例如 timedatectl set-ntp true）。");
    if (std::fabs(off) > kClockWarnSeconds)
      cell = warning(text, "本机时钟比交易所" + which + " " + fixed(std::fabs(off), 1) + " 秒：建议开启系统的网络时间同步。");
    else
      cell = ok(text);
  }
  if (chain_ahead && std::fabs(*chain_ahead) > kChainClockWarnSeconds && cell.mark == CheckMark::Ok) {
    const double off = *chain_ahead;
    cell = warning((exchange_ahead ? cell.summary + "，" : std::string()) + "与链上最新块差 " + fixed(off, 0) + " 秒",
                   off > 0 ? "链上最新块的时间比本机时钟晚 " + fixed(off, 0) + " 秒：本机时钟可能偏慢，请开启网络时间同步。"
                           : "链上最新块比本机时钟早 " + fixed(-off, 0) + " 秒：节点可能没有跟上链，或本机时钟偏快。");
  }
  return cell;
}

}  // namespace

CheckCell ok(std::string summary) { return {CheckMark::Ok, std::move(summary), ""}; }
CheckCell warning(std::string summary, std::string advice) { return {CheckMark::Warning, std::move(summary), std::move(advice)}; }
CheckCell failed(std::string summary, std::string advice) { return {CheckMark::Failed, std::move(summary), std::move(advice)}; }

std::string short_text(const std::string& text) {
  std::string shown = visible_text(mask_url_credentials(text));
  if (shown.size() > 160) shown = first_code_points(shown, 160) + "…";
  return shown;
}

std::string wallet_of(const AccountConfig& account) {
  return account.proxy_wallet_address && is_address_text(*account.proxy_wallet_address) ? *account.proxy_wallet_address : "";
}

bool AccountCheckRow::can_trade() const {
  for (const CheckCell* c : {&route, &credentials, &money, &node, &clock})
    if (c->mark == CheckMark::Failed) return false;
  return true;
}

std::vector<AccountConfig> accounts_to_check(const ConfigDocument& read) {
  std::vector<AccountConfig> accounts = load_accounts(read);
  if (!read.document || !read.document->is_object()) return accounts;
  const json entries = read.document->value("accounts", json::array());
  if (!entries.is_array() || entries.size() != accounts.size()) return accounts;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!entries[i].is_object()) continue;
    auto enabled = entries[i].find("enabled");
    accounts[i].enabled = enabled == entries[i].end() || json_truthy(*enabled);
  }
  return accounts;
}

const std::vector<std::string>& check_columns() {
  static const std::vector<std::string> columns = {"账户", "线路", "凭证", "链上资金", "节点", "时钟"};
  return columns;
}

const char* mark_sign(CheckMark mark) {
  switch (mark) {
    case CheckMark::Ok: return "✅";
    case CheckMark::Warning: return "⚠️";
    case CheckMark::Failed: return "❌";
  }
  return "?";
}

AccountCheckRow check_account(const AccountConfig& account, const CheckDeps& deps) {
  AccountCheckRow row;
  row.note = account.note;
  row.eoa_address = account.eoa_address.value_or("");
  row.wallet = wallet_of(account);
  row.enabled = account.enabled;
  std::optional<ProxyMap> proxies;
  try {
    proxies = account.get_requests_proxies();
  } catch (const std::invalid_argument& e) {
    row.route = failed("代理设置无效", "该账户的代理设置无法使用（" + short_text(e.what()) + "）：请在账户页改正代理类型和地址。");
    row.credentials = failed("未检查", "代理无法使用，凭证未检查。");
    row.money = row.node = failed("未检查", "代理无法使用，链上未读取。");
    row.clock = warning("未检查", "代理无法使用，时钟未比较。");
    return row;
  }
  RouteFinding route = probe_route(proxies, deps);
  row.route = route.cell;
  if (route.usable) {
    row.credentials = probe_credentials(account, proxies, deps);
  } else {
    row.credentials = failed("未检查", "线路不通，凭证未能检查。");
  }
  std::optional<double> chain_ahead;
  if (deps.chain) {
    ChainFinding chain = probe_chain(account, proxies, deps);
    row.money = chain.money;
    row.node = chain.node;
    chain_ahead = chain.latest_block_ahead_s;
  } else {
    row.money = warning("未检查", "未设置 chain_rpc_url，余额和授权未能检查：请在设置中填入 BSC 节点地址后再检查。");
    row.node = warning("未设置", "未设置 chain_rpc_url：程序只按订单日志交易，成交不在链上核对。");
  }
  row.clock = clock_cell(route.exchange_ahead_s, chain_ahead);
  if (row.clock.summary == "未能比较" && !route.usable) row.clock = warning("未能比较", "交易所没有回答，时钟未能比较。");
  return row;
}

std::optional<std::string> trading_blocker(const AccountConfig& account, const CheckDeps& deps) {
  std::optional<ProxyMap> proxies;
  try {
    proxies = account.get_requests_proxies();
  } catch (const std::invalid_argument& e) {
    return "代理设置无效（" + short_text(e.what()) + "）";
  }
  RouteFinding route = probe_route(proxies, deps);
  if (!route.usable) return "线路不通: " + route.cell.advice;
  if (!deps.chain) return std::nullopt;
  const std::string wallet = wallet_of(account);
  if (wallet.empty()) return std::nullopt;
  // Only what the chain said counts: a node that does not answer stops no one.
  ChainRpc rpc(*deps.chain, proxies, deps.clock);
  HeldConnection held(rpc);
  auto id = rpc.chain_id();
  if (!id || *id != kBscChainId) return std::nullopt;
  auto money = read_money(rpc, wallet, *deps.chain);
  if (!money) return std::nullopt;
  CheckCell cell = money_cell(money->balance, money->allowance, money->approved, deps.buy_amount_usdt, *deps.chain, false);
  if (cell.mark == CheckMark::Failed) return cell.advice;
  return std::nullopt;
}

AccountCheckReport check_accounts(const std::vector<AccountConfig>& accounts, const CheckDeps& deps) {
  AccountCheckReport report;
  report.rows.resize(accounts.size());
  if (auto ca = ca_bundle_warning()) report.warnings.push_back(*ca);
  for (std::string& w : shared_proxy_warnings(accounts)) report.warnings.push_back(std::move(w));
  BatchPool pool(std::max<std::size_t>(1, std::min(deps.threads, accounts.size())));
  pool.run(accounts.size(), [&](std::size_t i) {
    if (!accounts[i].enabled) {
      AccountCheckRow& row = report.rows[i];
      row.note = accounts[i].note;
      row.eoa_address = accounts[i].eoa_address.value_or("");
      row.wallet = wallet_of(accounts[i]);
      row.enabled = false;
      return;
    }
    try {
      ConsoleCapture quiet;  // credential creation's console lines stay with the check
      report.rows[i] = check_account(accounts[i], deps);
    } catch (const std::exception& e) {
      AccountCheckRow& row = report.rows[i];
      row.note = accounts[i].note;
      row.route = failed("检查出错", std::string("检查时出错: ") + short_text(e.what()));
    }
  });
  // Accounts sharing a proxy: their route cells say so.
  for (AccountCheckRow& row : report.rows)
    for (const std::string& w : report.warnings)
      if (row.enabled && row.route.mark == CheckMark::Ok && w.find(" " + row.note) != std::string::npos &&
          w.find("同一个代理") != std::string::npos)
        row.route = warning(row.route.summary, w);
  return report;
}

}  // namespace corvantis
