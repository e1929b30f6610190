#include "gui/check_command.hpp"

#include <iostream>

#include "config/config_loader.hpp"
#include "config/trading_settings.hpp"
#include "engine/check_exit_codes.hpp"
#include "exchange/api_key_gen.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/text_util.hpp"
#include "exchange/trade_client.hpp"

namespace corvantis {
namespace {

// Each line of `text` as visible characters only: a note cannot move the cursor or forge a line.
std::string visible_text_lines(const std::string& text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += visible_text(std::string_view(text).substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

CheckDeps real_check_deps(const std::filesystem::path& config_path, double buy_amount) {
  CheckDeps deps;
  deps.origins = exchange_origins();
  deps.chain = configured_chain(config_path);
  deps.buy_amount_usdt = buy_amount;
  deps.create_api_key = [](const std::string& key, const std::optional<ProxyMap>& proxy) {
    return create_api_key(key, CHAIN_ID, std::nullopt, system_seconds, proxy);
  };
  return deps;
}

int run_check(const HeadlessOptions& given) {
  const std::filesystem::path config = _get_config_path();
  const HeadlessOptions options = with_kept_settings(given, read_trading_settings(config));
  auto say = [](const std::string& text) { std::cout << visible_text(text) << "\n" << std::flush; };
  const ConfigDocument read = read_config_document(config);
  if (!read.document) {
    say(read.exists ? "❌ 无法读取配置文件 " + config.string() + ": " + read.error : "❌ 没有配置文件: " + config.string());
    return kCheckNotRun;
  }
  CheckDeps deps;
  try {
    deps = real_check_deps(config, options.amount);
  } catch (const std::exception& e) {
    say(std::string("❌ 链上读取设置无效: ") + e.what());
    return kCheckNotRun;
  }
  const std::vector<AccountConfig> accounts = accounts_to_check(read);
  set_request_trace(false);
  say("账户检查：配置文件 " + config.string() + "，每笔买入 " + fixed(options.amount, 2) + " U，" +
      std::to_string(accounts.size()) + " 个账户" + (deps.chain ? "" : "（未设置 chain_rpc_url，不检查链上资金）"));
  const AccountCheckReport report = check_accounts(accounts, deps);
  std::cout << visible_text_lines(check_report_text(report)) << std::flush;
  return check_exit_code(report);
}

}  // namespace corvantis
