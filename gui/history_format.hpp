#pragma once
// The texts and points the history tab shows, as plain functions. Numbers are written as in
// the monitor and the log (no thousands separators), one number of decimals per column; prices
// are shown ×100 with one decimal.
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "engine/bot_engine.hpp"

namespace corvantis {

// Returns the cells of an account row: note; today's volume, round trips, loss, loss per 100 U;
// the same for all time; what is held ("20.0000 · 会下雨吗? (Yes)", with "等 n 个市场" when
// more are held; empty when none).
QStringList history_account_row(const AccountJournalView& view);
// Returns the holdings cell of an account row alone.
QString history_holdings_cell(const AccountJournalView& view);
// Returns the cells of the totals row "合计" over `views` (the shares held without markets).
QStringList history_totals_row(const std::vector<AccountJournalView>& views);
// Returns the cells of a round row: time, account, market, direction, buy price, sell price
// (empty while the round is open), quantity, loss, slippage, duration, state ("完成", "未完成",
// with "（迟到成交）" when reconciled late).
QStringList history_round_row(const RoundView& round, double now_seconds);
// Returns a closed round's slippage: its loss as settled (or measured from the fills) minus the
// loss predicted from the quotes, four decimals; empty while the round is open or unmeasured.
QString slippage_cell(const RoundRecord& r);
// Returns a price in display units (×100, one decimal); empty for none.
QString price_cell(const std::optional<double>& price);
// Returns the price quoted ×100 and, once the chain settled the orders, " → " and the price
// they filled at ×100 (USDT per share, fees included).
QString quote_and_fill(const std::optional<double>& quote, const std::optional<double>& fill);
// Returns the number a cell starts with ("1,234.50 · …" → 1234.5), or nothing for text.
std::optional<double> sort_value(const QString& cell);

// Cumulative volume and loss over time for a chart, in milliseconds since the epoch.
struct ChartLines {
  std::vector<QPointF> volume, loss;
};
// Returns the cumulative lines of `series` from `from` (seconds): a zero point at `from`, then
// for each span a point at its start (the sum before it) and at its end (capped at the last
// trade, `last_trade`, and at `now`), then a flat line to `now`: after a stop the lines stay level.
ChartLines cumulative_lines(const std::vector<FigurePoint>& series, double from, double now, double last_trade);
// Returns where the chart begins: `first_trade` (the first trade in the first span with trading
// in `series`, as the journal has it) or, without it, that span's start; never before
// `range_from`; `range_from` when nothing traded.
double chart_start(const std::vector<FigurePoint>& series, double range_from, std::optional<double> first_trade);
// Returns the moment, to the millisecond, of the first trade within the span [span, span + 900),
// where `traded(from, to)` tells whether the journal has trading in [from, to); nothing when
// the span has none. Asks about 20 times.
std::optional<double> first_trade_in(double span, const std::function<bool(double, double)>& traded);
// As first_trade_in, the moment just after the last trade in [span, min(span + 900, until)).
std::optional<double> last_trade_in(double span, double until, const std::function<bool(double, double)>& traded);

}  // namespace corvantis
