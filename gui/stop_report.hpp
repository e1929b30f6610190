#pragma once
// What a stop leaves behind (shares held, orders not yet settled) and the exit code it gives.
#include <string>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

struct Leftovers {
  std::vector<Holding> held;           // at least 1000 base units each
  std::vector<JournalOrder> unsettled; // orders not final yet, and final ones the chain has not settled
  bool known = true;                   // false: the journal could not be read
  bool empty() const { return known && held.empty() && unsettled.empty(); }
};

// Returns what the journal holds now; with `from_snapshot`, the reconciler's last holdings
// instead (never touching the journal, for a program about to end at once) and no orders.
// Raises nothing: a journal that cannot be read gives known = false.
Leftovers read_leftovers(BotEngine& engine, bool from_snapshot = false);

// Returns one line per holding and per unsettled order, with the account's note, for the
// terminal at an immediate exit; an empty list when nothing is left. Raises nothing.
std::vector<std::string> leftover_lines(const Leftovers& left, const std::vector<AccountView>& accounts);

// Returns the exit code after a stop: kExitOk when nothing is left, kExitLeftHeld when shares
// are held, orders are unsettled or the journal could not tell.
int exit_code_after_stop(const Leftovers& left);

// Logs a WARNING for each order of `left` that is final but not yet settled by the chain (the
// reconciler's own list at a stop names the holdings and the orders not final). Raises nothing.
void log_awaiting_settlement(BotEngine& engine, const Leftovers& left);

}  // namespace corvantis
