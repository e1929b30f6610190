#pragma once
// What the run is doing, as one line (the window's status line and the status page say the same).
#include <optional>
#include <string>

#include "engine/bot_engine.hpp"

namespace corvantis {

// The run at one moment.
struct RunPicture {
  bool trading = false;  // the trading flag
  int live_workers = 0;  // workers that have not ended (after a stop: still selling)
  int enabled = 0;       // accounts enabled in the registry
  int paused = 0;        // of those, the ones a daily limit holds
  int targets = 0;       // of those, the ones held because they reached their volume target
};

// Returns the status line: "市场扫描中 (交易暂停)"; "正在停止: 卖出持仓中 (n 个账户)" while n
// workers still sell after a stop; "全部账户已暂停 (已达上限)" when a loss limit holds every
// enabled account ("(已达目标)" when all reached their volume target, "(已达上限或目标)" when
// both); "🔥 正在全力刷量中..." with "(交易中 a / 已暂停 b)" when some are held.
std::string status_text(const RunPicture& run);

// Returns the note the status line adds when the local clock is more than 5 s from the chain's
// ("（本机时钟偏快约 27 秒）"); "" otherwise or before it is known. Raises nothing.
std::string clock_note(const std::optional<double>& clock_ahead_s);

// Returns the picture of `engine` now (snapshots only; never touches the journal).
RunPicture run_picture(BotEngine& engine);

}  // namespace corvantis
