#pragma once
// The texts and points the history tab shows, as plain functions.
#include <QPointF>
#include <QString>
#include <QStringList>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

// Returns the cells of an account row: note; today's volume, round trips, loss, loss per 100 U;
// the same for all time; shares held (4 decimals, empty when none).
QStringList history_account_row(const AccountJournalView& view);
// Returns the cells of the totals row "合计" over `views`.
QStringList history_totals_row(const std::vector<AccountJournalView>& views);
// Returns the cells of a round row: time, account, market, direction, buy price, sell price,
// quantity, loss, duration, state ("完成", "未完成", with "（迟到成交）" when reconciled late).
QStringList history_round_row(const RoundView& round, double now_seconds);

// Cumulative volume and loss over time for a chart, in milliseconds since the epoch.
struct ChartLines {
  std::vector<QPointF> volume, loss;
};
// Returns the cumulative lines of `series` from `from` (seconds): a zero point at `from`, then
// for each span a point at its start (the sum before it) and at its end (capped at `now`).
ChartLines cumulative_lines(const std::vector<FigurePoint>& series, double from, double now);

}  // namespace corvantis
