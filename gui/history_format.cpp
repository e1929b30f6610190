#include "gui/history_format.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "gui/monitor_format.hpp"

namespace corvantis {
namespace {

// Numbers as the monitor, the log and the status page write them ("12345.67", no thousands
// separators); a figure that rounds to zero is "0.0000", never "-0.0000".
QString number(double v, int decimals) {
  if (std::abs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  return QString::number(v, 'f', decimals);
}

// The history counts the loss measured from the fills of closed rounds.
QString per_hundred(const Figures& f) { return f.volume > 0 ? number(f.measured_loss / f.volume * 100, 4) : "-"; }

BigInt held_shares(const AccountJournalView& view) {
  BigInt sum = 0;
  for (const Holding& h : view.holdings) sum += h.amount;
  return sum;
}

// Zero or less gives an empty cell, not "0.0000".
QString shares_cell(const BigInt& base_units) {
  return base_units > 0 ? number(base_units_to_double(base_units), 4) : QString();
}

QString market_of(const Holding& h) {
  QString market = QString::fromStdString(h.title.empty() ? "token " + h.token_id.substr(0, 12) : h.title);
  if (!h.direction.empty()) market += " (" + QString::fromStdString(h.direction) + ")";
  return market;
}

QStringList figure_cells(const Figures& f) {
  // Volume with two decimals and losses with three, as in the monitor's table.
  return {number(f.volume, 2), number(f.trades, 0), number(f.measured_loss, 3), per_hundred(f)};
}

}  // namespace

QString history_holdings_cell(const AccountJournalView& view) {
  std::vector<const Holding*> held;
  for (const Holding& h : view.holdings)
    if (h.amount > 0) held.push_back(&h);
  if (held.empty()) return {};
  // The amount sums every holding, while only the first one held is named.
  QString cell = shares_cell(held_shares(view)) + " · " + market_of(*held.front());
  if (held.size() > 1) cell += QString(" 等 %1 个市场").arg(held.size());
  return cell;
}

QString price_cell(const std::optional<double>& price) { return price ? number(*price * 100, 1) : QString(); }

QString quote_and_fill(const std::optional<double>& quote, const std::optional<double>& fill) {
  // A quote of 0.512 alone gives "51.2"; with a fill of 0.5134 it gives "51.2 → 51.34", which
  // sort_value still reads as 51.2.
  if (!fill) return price_cell(quote);
  return price_cell(quote) + " → " + number(*fill * 100, 2);
}

QStringList history_account_row(const AccountJournalView& view) {
  return QStringList{QString::fromStdString(view.note)} + figure_cells(view.today) + figure_cells(view.all_time) +
         QStringList{history_holdings_cell(view)};
}

// Loss per 100 is worked out from the sums, not averaged over accounts: a loss of 1 on 100 and 1
// on 300 gives 2 / 400 × 100 = 0.5.
QStringList history_totals_row(const std::vector<AccountJournalView>& views) {
  Figures today, all_time;
  BigInt held = 0;
  for (const AccountJournalView& v : views) {
    today.volume += v.today.volume, today.trades += v.today.trades, today.measured_loss += v.today.measured_loss;
    all_time.volume += v.all_time.volume, all_time.trades += v.all_time.trades,
        all_time.measured_loss += v.all_time.measured_loss;
    held += held_shares(v);
  }
  return QStringList{"合计"} + figure_cells(today) + figure_cells(all_time) + QStringList{shares_cell(held)};
}

QString slippage_cell(const RoundRecord& r) {
  const std::optional<double> loss = r.chain_loss ? r.chain_loss : r.measured_loss;
  if (!r.closed || !loss) return {};
  return number(*loss - r.predicted_loss, 4);
}

QStringList history_round_row(const RoundView& view, double now_seconds) {
  const RoundRecord& r = view.round;
  const double end = r.closed_at.value_or(now_seconds);
  QString state = r.closed ? "完成" : "未完成";
  if (view.late) state += "（迟到成交）";
  // Today's rounds by their time alone; older ones with their day.
  const QDateTime started = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(r.started_at * 1000));
  const bool today = started.date() == QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now_seconds * 1000)).date();
  return {started.toString(today ? "HH:mm:ss" : "MM-dd HH:mm"),
          QString::fromStdString(view.note),
          QString::fromStdString(r.title),
          QString::fromStdString(r.direction),
          quote_and_fill(r.buy_price, r.buy_fill_price),
          r.closed ? quote_and_fill(r.sell_price, r.sell_fill_price) : QString(),  // a round still open has no sell price yet
          shares_cell(r.quantity),
          number(r.chain_loss.value_or(r.measured_loss.value_or(r.predicted_loss)), 4),
          slippage_cell(r),
          QString::fromStdString(duration_text(static_cast<long long>(std::max(0.0, end - r.started_at)))),
          state};
}

std::optional<double> sort_value(const QString& cell) {
  QString text = cell.section(' ', 0, 0);
  text.remove(',');
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (ok) return v;
  return std::nullopt;
}

// Needs `series` in time order: nothing is sorted here, and the sums run on from span to span.
ChartLines cumulative_lines(const std::vector<FigurePoint>& series, double from, double now, double last_trade) {
  ChartLines lines;
  double volume = 0, loss = 0;
  lines.volume.emplace_back(from * 1000, 0);
  lines.loss.emplace_back(from * 1000, 0);
  for (const FigurePoint& p : series) {
    // Flat up to the span's start, rising across it: quiet hours show as quiet.
    const double start = std::max(p.at, from) * 1000;
    // Adjoining spans share a point; only a gap adds one, at the old sum, to keep the line level.
    if (start > lines.volume.back().x()) {
      lines.volume.emplace_back(start, volume);
      lines.loss.emplace_back(start, loss);
    }
    volume += p.figures.volume;
    loss += p.figures.measured_loss;
    // A span lasts 900 s. With p.at 1800, last_trade 2000 and now 2500 it ends at 2000; the outer
    // max keeps the end from falling before p.at.
    const double end = std::max(p.at, std::min({p.at + 900, now, std::max(last_trade, p.at)})) * 1000;
    lines.volume.emplace_back(end, volume);
    lines.loss.emplace_back(end, loss);
  }
  if (now * 1000 > lines.volume.back().x()) {
    lines.volume.emplace_back(now * 1000, volume);
    lines.loss.emplace_back(now * 1000, loss);
  }
  return lines;
}

double chart_start(const std::vector<FigurePoint>& series, double range_from, std::optional<double> first_trade) {
  for (const FigurePoint& p : series) {
    if (p.figures.volume <= 0 && p.figures.trades <= 0) continue;
    return std::max(range_from, first_trade.value_or(p.at));
  }
  return range_from;
}

std::optional<double> first_trade_in(double span, const std::function<bool(double, double)>& traded) {
  double low = span, high = span + 900;  // trading in [span, high), none in [span, low)
  if (!traded(span, high)) return std::nullopt;
  while (high - low > 0.001) {
    const double middle = (low + high) / 2;
    (traded(span, middle) ? high : low) = middle;
  }
  return low;
}

std::optional<double> last_trade_in(double span, double until, const std::function<bool(double, double)>& traded) {
  const double end = std::min(span + 900, until);
  double low = span, high = end;  // trading in [low, end), none in [high, end)
  if (end <= span || !traded(span, end)) return std::nullopt;
  while (high - low > 0.001) {
    const double middle = (low + high) / 2;
    (traded(middle, end) ? low : high) = middle;
  }
  return high;
}

}  // namespace corvantis
