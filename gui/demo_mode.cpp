#include "gui/demo_mode.hpp"

#include <cryptopp/osrng.h>

#include <cstdlib>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/config_writer.hpp"
#include "config/key_sealing.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_settings.hpp"
#include "sim/sim_exchange.hpp"
#include "sim/trusted_sim.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Draws 32 random bytes until parse_private_key accepts them; its std::invalid_argument means
// another draw, while other exceptions leave the loop.
PrivateKey fresh_key() {
  CryptoPP::AutoSeededRandomPool rng;
  for (;;) {
    Bytes raw(32);
    rng.GenerateBlock(raw.data(), raw.size());
    try {
      return parse_private_key(to_hex(raw));
    } catch (const std::invalid_argument&) {
      // out of the curve's range: draw again
    }
  }
}

}  // namespace

std::filesystem::path default_demo_dir() { return user_config_dir() / "demo"; }

void ensure_demo_accounts(const std::filesystem::path& config_path, int count) {
  if (!load_accounts(config_path).empty()) return;
  json doc = read_document_for_save(config_path);
  // 一 … 九十九 in Chinese numerals.
  auto numeral = [](int n) {
    const char* digits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    const std::string tens = n >= 20 ? std::string(digits[n / 10]) + "十" : n >= 10 ? "十" : "";
    return tens + digits[n % 10];
  };
  for (int i = 1; i <= count && i < 100; ++i) {
    const std::string note = "演示账户" + numeral(i);
    PrivateKey key = fresh_key();
    PrivateKey wallet_seed = fresh_key();
    std::string eoa = checksum_address(address_of(key));
    std::string wallet = checksum_address(address_of(wallet_seed));
    save_account(doc, make_account_record(note, eoa, seal_private_key("0x" + to_hex(key), stored_private_keys(doc)), wallet, true, "NONE", ""));
  }
  write_config_file(config_path, doc);
}

DemoExchange::DemoExchange(const std::filesystem::path& config_dir, int accounts) {
  std::filesystem::create_directories(config_dir);
  std::filesystem::permissions(config_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  sim::SimServerOptions options;
  options.tick_ms = 1000;
  // The exchange's ledger lives beside the demo's journal: a restart still finds what was held.
  sim_ = std::make_unique<sim::TrustedSim>(sim::SimOptions{.markets = 120,
                                                           .start_balance_usdt = 5000,
                                                           .ledger_file = (config_dir / "demo-exchange-ledger.json").string(),
                                                           .fee_bps = 10},
                                           config_dir / "demo-exchange-ca.pem", options);
  ::setenv("REAL_EXEC_DIR", config_dir.c_str(), 1);
  set_exchange_origins({sim_->origin(), sim_->origin()});
  // The simulated chain is read too, so balances and holdings show at once.
  ::setenv("CHAIN_RPC_URL", (sim_->origin() + "/rpc").c_str(), 1);
  ::setenv("USDT_CONTRACT", sim_->exchange().options_usdt().c_str(), 1);
  ::setenv("OUTCOME_TOKEN_CONTRACT", sim_->exchange().options_outcome().c_str(), 1);
  ensure_demo_accounts(config_dir / "config.json", accounts);
}

// Defaulted here because the header only forward-declares sim::TrustedSim, and unique_ptr needs
// the complete type to delete it.
DemoExchange::~DemoExchange() = default;

std::string DemoExchange::origin() const { return sim_->origin(); }

}  // namespace corvantis
