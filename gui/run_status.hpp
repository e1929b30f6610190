#pragma once
// What the window says about the run: the status line and the close question, as plain functions.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

// The run as the window sees it at one refresh.
struct RunPicture {
  bool trading = false;  // the trading flag
  int live_workers = 0;  // workers that have not ended (after a stop: still selling)
  int enabled = 0;       // accounts enabled in the registry
  int paused = 0;        // of those, the ones a daily limit holds
};

// Returns the status line: "市场扫描中 (交易暂停)"; "正在停止: 卖出持仓中 (n)" while n workers
// still sell after a stop; "全部账户已暂停 (已达上限)" when a limit holds every enabled account;
// "🔥 正在全力刷量中..." with "(交易中 a / 已暂停 b)" when some are held.
std::string status_text(const RunPicture& run);

// Returns the picture of `engine` now (snapshots only; never touches the journal).
RunPicture run_picture(BotEngine& engine);

// Returns the question asked when the window is closed while workers run or shares are held:
// why it asks, each holding as "账户 · 市场 (方向) · 份额" (at most `max_lines`, then how many
// more), and the choice. `held_known` false says the journal could not be read.
QString close_question(bool running, const std::vector<Holding>& held, const std::vector<AccountView>& accounts,
                       bool held_known = true, std::size_t max_lines = 12);

}  // namespace corvantis
