#pragma once
// What the window asks about the run when it is closed (the status line: status/run_state.hpp).
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "engine/bot_engine.hpp"
#include "status/run_state.hpp"

namespace corvantis {

// Returns the question asked when the window is closed while workers run or shares are held:
// why it asks, each holding as "账户 · 市场 (方向) · 份额" (at most `max_lines`, then how many
// more), and the choice. `held_known` false says the journal could not be read.
QString close_question(bool running, const std::vector<Holding>& held, const std::vector<AccountView>& accounts,
                       bool held_known = true, std::size_t max_lines = 12);

}  // namespace corvantis
