// make-accounts N FILE: writes a config.json of N generated accounts (keys derived from their
// index, each EOA its key's address, a proxy wallet each) for load runs against exchange-sim.
// The keys are for the simulated exchange only.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"

int main(int argc, char** argv) {
  using namespace corvantis;
  if (argc != 3) {
    std::cerr << "usage: make_accounts N FILE\n";
    return 2;
  }
  const int n = std::stoi(argv[1]);
  nlohmann::ordered_json doc = {{"accounts", nlohmann::ordered_json::array()}};
  for (int i = 0; i < n; ++i) {
    const std::string key_hex = "0x" + to_hex(keccak256("corvantis load-run account " + std::to_string(i)));
    const std::string wallet_hex = to_hex(keccak256("corvantis load-run wallet " + std::to_string(i)));
    const PrivateKey key = parse_private_key(key_hex);
    doc["accounts"].push_back({{"note", "压测" + std::to_string(i + 1)},
                               {"eoa_address", checksum_address(address_of(key))},
                               {"private_key", key_hex},
                               {"proxy_wallet_address", to_checksum_address(wallet_hex.substr(0, 40))},
                               {"enabled", true}});
  }
  std::ofstream(argv[2]) << doc.dump(2) << "\n";
  return 0;
}
