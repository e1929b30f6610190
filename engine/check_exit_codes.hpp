#pragma once
// The exit codes of `--check`, the check of every account before trading.
namespace corvantis {

// Every enabled account can trade: no ❌ in its row (⚠️ allowed).
inline constexpr int kCheckAllReady = 0;
// At least one enabled account cannot trade, at least one can: trading would skip those.
inline constexpr int kCheckSomeCannotTrade = 10;
// No enabled account can trade.
inline constexpr int kCheckNoneCanTrade = 11;
// The check could not run: the exchange is not set, a setting is not valid, config.json
// cannot be read or holds no enabled account.
inline constexpr int kCheckNotRun = 12;

}  // namespace corvantis
