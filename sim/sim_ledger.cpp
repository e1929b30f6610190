// The simulated exchange's ledger kept in a file: balances, positions and the newest orders.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sim/sim_exchange.hpp"

namespace corvantis::sim {

using json = nlohmann::ordered_json;

// Runs from the constructor, before other threads can reach the object, and so takes no lock.
// Without a configured or existing file the exchange starts empty. Missing members and wrong types
// throw inside the block and are rethrown with the file's name; the half-filled maps are discarded
// with the failed construction.
void SimExchange::load_ledger() {
  if (options_.ledger_file.empty() || !std::filesystem::exists(options_.ledger_file)) return;
  std::ifstream in(options_.ledger_file, std::ios::binary);
  json doc;
  try {
    doc = json::parse(in);
    for (const auto& [address, w] : doc.at("wallets").items()) {
      Wallet& wallet = wallets_[address];
      wallet.usdt = parse_units(w.at("usdt").get<std::string>());
      wallet.bought = parse_units(w.at("bought").get<std::string>());
      wallet.sold = parse_units(w.at("sold").get<std::string>());
      for (const auto& [token, shares] : w.at("positions").items()) wallet.positions[token] = parse_units(shares.get<std::string>());
      // Moves still waiting in chain_moves_ are not saved, so the chain side is set equal to the
      // exchange side.
      wallet.chain_usdt = wallet.usdt;  // everything kept has settled
      wallet.chain_positions = wallet.positions;
    }
    for (const json& o : doc.at("orders")) {
      // The query count restarts at 0, so a fill delay applies afresh to restored orders.
      OrderRecord r{o.at("id").get<std::string>(), o.at("token_id").get<std::string>(), o.at("side").get<std::string>(),
                    o.at("owner").get<std::string>(), parse_units(o.at("requested").get<std::string>()),
                    parse_units(o.at("executed").get<std::string>()), o.at("complete").get<bool>(), 0,
                    o.at("seq").get<std::uint64_t>()};
      orders_[r.id] = r;
    }
    // Continuing from the saved number keeps new ids apart from the restored ones when the seed is
    // the same.
    next_id_ = std::max<std::uint64_t>(next_id_, doc.at("next_id").get<std::uint64_t>());
  } catch (const std::exception& e) {
    throw std::runtime_error("simulated exchange ledger " + options_.ledger_file + " cannot be read: " + e.what());
  }
}

// place_order calls this with the mutex held, after the wallet and order have changed. A failed
// write does not alter the answer to the order.
void SimExchange::save_ledger_locked() {
  if (options_.ledger_file.empty()) return;
  json wallets = json::object();
  for (const auto& [address, w] : wallets_) {
    json positions = json::object();
    // Positions sold down to zero are left out, which keeps the file from growing with every token
    // once held.
    for (const auto& [token, shares] : w.positions)
      if (shares != 0) positions[token] = units_text(shares);
    wallets[address] = {{"usdt", units_text(w.usdt)}, {"bought", units_text(w.bought)}, {"sold", units_text(w.sold)},
                        {"positions", positions}};
  }
  std::vector<const OrderRecord*> newest;
  for (const auto& [id, o] : orders_) newest.push_back(&o);
  // orders_ is sorted by hashed id, which says nothing of age, so the sequence number decides
  // which orders survive the cut.
  std::sort(newest.begin(), newest.end(), [](const OrderRecord* a, const OrderRecord* b) { return a->seq > b->seq; });
  if (newest.size() > kKeptOrders) newest.resize(kKeptOrders);
  json orders = json::array();
  for (const OrderRecord* o : newest)
    orders.push_back({{"id", o->id}, {"token_id", o->token_id}, {"side", o->side}, {"owner", o->owner},
                      {"requested", units_text(o->requested)}, {"executed", units_text(o->executed)},
                      {"complete", o->complete}, {"seq", o->seq}});
  // Writing beside the ledger and renaming afterwards leaves the previous file in place if writing
  // fails. The inner block closes the stream before the rename.
  const std::string temp = options_.ledger_file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json{{"next_id", next_id_}, {"wallets", wallets}, {"orders", orders}}.dump();
    if (!out) return;  // the demo goes on; the ledger is kept at the next order
  }
  std::error_code ec;
  // The error_code form does not throw, so a failed rename keeps the old ledger until the next
  // save.
  std::filesystem::rename(temp, options_.ledger_file, ec);
}

}  // namespace corvantis::sim
