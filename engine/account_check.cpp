#include "engine/account_check.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/batch_pool.hpp"
#include "engine/check_exit_codes.hpp"
#include "engine/money.hpp"
#include "exchange/abi_calls.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/approval_calls.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/http_client.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/text_util.hpp"
#include "exchange/transfer_logs.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// How far the clock may be from the exchange's before a warning, and before requests are at
// risk of being refused as stale.
constexpr double kClockWarnSeconds = 2;
constexpr double kClockFailSeconds = 10;
// How far the chain's newest block may be from the clock, and how old the finalized block may
// be, before the node counts as not following the chain.
constexpr double kChainClockWarnSeconds = 30;
constexpr double kFinalizedStaleSeconds = 120;

CheckCell ok(std::string summary) { return {CheckMark::Ok, std::move(summary), ""}; }
CheckCell warning(std::string summary, std::string advice) { return {CheckMark::Warning, std::move(summary), std::move(advice)}; }
CheckCell failed(std::string summary, std::string advice) { return {CheckMark::Failed, std::move(summary), std::move(advice)}; }

std::string short_text(const std::string& text) {
  std::string shown = visible_text(mask_url_credentials(text));
  if (shown.size() > 160) shown = first_code_points(shown, 160) + "…";
  return shown;
}

std::string short_address(const std::string& address) {
  return address.size() > 12 ? address.substr(0, 6) + "…" + address.substr(address.size() - 4) : address;
}

std::string usdt_text(const BigInt& base_units) {
  if (base_units >= BigInt(1) << 200) return "无限";
  return fixed(base_units_to_double(base_units), 2) + " U";
}

// Returns the seconds since the epoch of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), or nothing.
std::optional<double> http_date_seconds(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  return static_cast<double>(timegm(&tm));
}

// What the route probe found: its cell, and how far the exchange's clock is ahead of ours.
struct RouteFinding {
  CheckCell cell;
  std::optional<double> exchange_ahead_s;
  bool usable = false;  // the exchange answered through the route
};

std::string route_name(const std::optional<ProxyMap>& proxies) {
  if (!proxies) return "系统代理设置";
  if (proxies->https.empty()) return "直连";
  return "代理 " + proxy_route(proxies->https).url;
}

RouteFinding probe_route(const std::optional<ProxyMap>& proxies, const CheckDeps& deps) {
  RouteFinding found;
  const std::string via = route_name(proxies);
  HttpRequest request;
  request.url = deps.origins.trading + "/";
  request.connect_timeout_s = 10;
  request.read_timeout_s = 10;
  request.total_timeout_s = 15;
  request.max_body_bytes = 64u << 10;
  request.proxy = route_of(proxies);
  const double sent = deps.clock();
  try {
    HttpResponse response = send_once(request);
    const double answered = deps.clock();
    found.usable = true;
    found.cell = ok("通 (" + via + "，" + std::to_string(std::lround((answered - sent) * 1000)) + " ms)");
    if (auto date = response.header("date")) {
      // The Date header is the whole second the answer was made in: half a second later on average.
      if (auto at = http_date_seconds(*date)) found.exchange_ahead_s = *at + 0.5 - (sent + answered) / 2;
    }
  } catch (const HttpError& e) {
    const std::string what = short_text(e.what());
    const bool tls = what.find("SSL") != std::string::npos || what.find("certificate") != std::string::npos;
    if (tls)
      found.cell = failed("证书验证失败 (" + via + ")",
                          "经" + via + "连接交易所时证书验证失败（" + what +
                              "）：请检查本机时间和 EXCHANGE_CA_BUNDLE，或换一个不改动 HTTPS 的代理。");
    else if (proxies && !proxies->https.empty())
      found.cell = failed("不通 (" + via + ")", via + " 没有把请求送到交易所（" + what +
                                                     "）：请确认代理在运行、地址端口和账号密码正确，或在账户页换一个代理。");
    else
      found.cell = failed("不通 (" + via + ")", via + "连接交易所失败（" + what + "）：请检查本机网络，或在账户页为该账户设置代理。");
  }
  return found;
}

CheckCell probe_credentials(const AccountConfig& account, const std::optional<ProxyMap>& proxies, const CheckDeps& deps) {
  std::optional<std::string> api_key = account.api_key, secret = account.secret, passphrase = account.passphrase;
  std::string source = "配置中的凭证";
  const bool given = api_key && !api_key->empty() && secret && !secret->empty() && passphrase && !passphrase->empty();
  if (!given) {
    if (!account.private_key || account.private_key->empty())
      return failed("没有私钥", "该账户没有可用的私钥，无法创建 API 凭证：请在账户页重新填写私钥。");
    std::optional<json> creds;
    try {
      if (deps.create_api_key) creds = deps.create_api_key(*account.private_key, proxies);
    } catch (const std::exception&) {
      creds.reset();
    }
    if (!creds || !creds->is_object() || !(*creds)["apiKey"].is_string() || !(*creds)["secret"].is_string() ||
        !(*creds)["passphrase"].is_string())
      return failed("无法创建凭证", "交易所没有为该私钥创建 API 凭证：请确认私钥和 eoa_address 属于同一账户、该地址已在交易所注册，详情见标准错误输出。");
    api_key = (*creds)["apiKey"].get<std::string>();
    secret = (*creds)["secret"].get<std::string>();
    passphrase = (*creds)["passphrase"].get<std::string>();
    source = "新建的凭证";
  }
  // An order that does not exist: a query of it changes nothing, and its answer tells an
  // accepted signature (not found) from a refused one (401, 403).
  const std::string path = "/public/api/v1/orders/" + std::to_string(CHAIN_ID) + "/0";
  const std::string query = "tokenId=0";
  HttpRequest request;
  request.url = deps.origins.trading + path;
  request.query = query;
  request.connect_timeout_s = 10;
  request.read_timeout_s = 10;
  request.total_timeout_s = 15;
  request.max_body_bytes = 64u << 10;
  request.proxy = route_of(proxies);
  try {
    L2Signer signer(api_key, secret, passphrase, deps.clock);
    request.headers = signer.get_auth_headers("GET", path + "?" + query, nullptr);
    if (account.eoa_address && is_address_text(*account.eoa_address))
      request.headers.emplace_back("prob_address", to_checksum_address(*account.eoa_address));
  } catch (const SigningError& e) {
    return failed("凭证无法签名", source + "无法用于签名（" + short_text(e.what()) + "）：请删除配置中该账户的 api_key、secret 和 passphrase，让程序重新创建。");
  }
  try {
    HttpResponse response = send_once(request);
    const std::string status = std::to_string(response.status);
    if (response.status == 401 || response.status == 403)
      return failed("被拒绝 (HTTP " + status + ")",
                    "交易所拒绝了" + source + "（HTTP " + status + "：" + short_text(first_code_points(response.body, 120)) +
                        "）：" + (given ? "请删除配置中该账户的 api_key、secret 和 passphrase，让程序在启动时重新创建。"
                                        : "请确认 eoa_address 与私钥一致，并检查本机时钟。"));
    if ((response.status >= 200 && response.status < 300) || response.status == 404) return ok("已接受 (" + source + ")");
    return warning("HTTP " + status, "认证请求得到 HTTP " + status + "，无法确认" + source + "是否有效：稍后再检查一次。");
  } catch (const HttpError& e) {
    return warning("未能确认", "认证请求没有得到回答（" + short_text(e.what()) + "），凭证是否有效未能确认。");
  }
}

// What the chain showed of one account: its money and the node.
struct ChainFinding {
  CheckCell money, node;
  std::optional<double> latest_block_ahead_s;  // the newest block's time less the clock
};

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

// The money column from the balance, the allowance and the approval (none: not read).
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

// Reads the money of `wallet` (balance, allowance, approval); nothing after a failure (told by the sink).
struct MoneyRead {
  BigInt balance = 0, allowance = 0;
  std::optional<bool> approved;
};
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

std::string wallet_of(const AccountConfig& account) {
  return account.proxy_wallet_address && is_address_text(*account.proxy_wallet_address) ? *account.proxy_wallet_address : "";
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

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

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
