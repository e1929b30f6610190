#include "engine/paper_mode.hpp"

#include <cmath>
#include <cstdlib>

#include "config/config_loader.hpp"
#include "exchange/paper_trade_client.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

std::filesystem::path paper_dir_for(const std::filesystem::path& config_path) { return config_path.parent_path() / "paper"; }

double paper_fee_bps(const std::filesystem::path& config_path) {
  std::optional<double> value;
  std::string shown;
  if (const char* env = std::getenv("FEE_RATE_BPS"); env != nullptr && *env != '\0') {
    shown = env;
    value = parse_double(shown);
    if (!value) value = -1;
  } else {
    const ConfigDocument read = read_config_document(config_path);
    if (read.document && read.document->is_object() && read.document->contains("fee_rate_bps")) {
      const auto& v = (*read.document)["fee_rate_bps"];
      shown = v.dump();
      value = v.is_number() ? v.get<double>() : -1;
    }
  }
  if (!value) return 0;
  if (!std::isfinite(*value) || *value < 0 || *value > 1000)
    throw std::invalid_argument("fee_rate_bps (FEE_RATE_BPS) 需要 0 到 1000 的数字，收到: " + shown);
  return *value;
}

EngineDeps paper_engine_deps(EngineDeps deps) {
  if (!deps.config_path) deps.config_path = [] { return corvantis::_get_config_path(); };
  if (!deps.market) deps.market = std::shared_ptr<MarketSource>(&shared_market_client(), [](MarketSource*) {});
  const double fee = paper_fee_bps(deps.config_path());
  deps.make_client = [market = deps.market, fee](std::shared_ptr<AccountConfig>) -> std::shared_ptr<TradingApi> {
    return std::make_shared<PaperTradeClient>([market](const std::string& token) { return market->fetch_book(token); }, fee);
  };
  // Credentials are never asked for: nothing is sent that needs them.
  deps.create_api_key = [](const std::string&, const std::optional<ProxyMap>&) -> std::optional<nlohmann::ordered_json> {
    return nlohmann::ordered_json{{"apiKey", "paper"}, {"secret", "cGFwZXI="}, {"passphrase", "paper"}};
  };
  deps.chain_settings = [] { return std::optional<ChainSettings>(); };
  deps.journal_path = [config = deps.config_path] {
    const std::filesystem::path dir = paper_dir_for(config());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    return dir / "journal.sqlite";
  };
  deps.start_check = nullptr;
  return deps;
}

}  // namespace corvantis
