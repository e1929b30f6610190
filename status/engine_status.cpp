#include "status/engine_status.hpp"

#include <cmath>
#include <sstream>

#include "engine/loss_rate.hpp"
#include "engine/paper_mode.hpp"
#include "exchange/run_metrics.hpp"
#include "status/run_state.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kMarketsShown = 20;
constexpr std::size_t kListedAtMost = 500;  // held, set aside and unconfirmed rows each
constexpr std::size_t kLogLinesShown = 200;

double system_wall() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The measured loss per 10,000 U of volume: null before any volume.
json loss_per_10k(const Figures& f) {
  const std::optional<double> rate = LossRate{f.volume, f.measured_loss}.per_10k();
  return rate && std::isfinite(*rate) ? json(*rate) : json(nullptr);
}

json figures_json(const Figures& f) {
  return {{"volume", f.volume},
          {"rounds", f.trades},
          {"loss", f.loss},
          {"measured_loss", f.measured_loss},
          {"loss_per_10k", loss_per_10k(f)}};
}

// An account the journal doesn't mention gets zero figures, so new accounts need no special case.
Figures figures_of(const std::map<std::string, Figures>& by_account, const std::string& key) {
  auto it = by_account.find(key);
  return it == by_account.end() ? Figures{} : it->second;
}

Figures sum_of(const std::map<std::string, Figures>& by_account) {
  Figures total;
  for (const auto& [key, f] : by_account) {
    total.volume += f.volume;
    total.trades += f.trades;
    total.loss += f.loss;
    total.measured_loss += f.measured_loss;
  }
  return total;
}

// JSON has no NaN or infinity. Null also lets the page tell an unknown value from a real zero.
json number_or_null(const std::optional<double>& v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); }

// Prometheus label values: backslash, double quote and line feed escaped.
std::string label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string number(double v) {
  // Prometheus expects these exact spellings, while streams print NaN and infinity in their own
  // way.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::ostringstream out;
  // The classic locale guarantees a decimal point and no digit grouping, whatever locale the
  // process uses. With ten digits 1234567.891 prints in full, and 0.1 + 0.2 prints as 0.3.
  out.imbue(std::locale::classic());
  out.precision(10);
  out << v;
  return out.str();
}

void histogram(std::string& out, const std::string& name, const std::string& help, const LatencyHistogram::Reading& r) {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " histogram\n";
  // Prometheus buckets are cumulative, while the reading counts each bucket by itself. Counts of
  // 3, 2 and 0 with a total of 6 are written as 3, 5 and 5, then 6 for +Inf, which includes the
  // one value above the last bound.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < LatencyHistogram::kBounds.size(); ++i) {
    cumulative += r.counts[i];
    out += name + "_bucket{le=\"" + number(LatencyHistogram::kBounds[i]) + "\"} " + std::to_string(cumulative) + "\n";
  }
  out += name + "_bucket{le=\"+Inf\"} " + std::to_string(r.count) + "\n";
  out += name + "_sum " + number(r.sum_seconds) + "\n" + name + "_count " + std::to_string(r.count) + "\n";
}

// Writes the header of a metric; it belongs once before all samples of that name, so callers with
// several samples call it outside their loop.
void family(std::string& out, const std::string& name, const std::string& type, const std::string& help) {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

namespace {

// How far the local clock is ahead of the chain, rounded to the second; null before it is known.
json clock_json(const std::optional<double>& ahead) {
  if (!ahead) return nullptr;
  return std::round(*ahead);
}

}  // namespace

EngineStatus::EngineStatus(BotEngine& engine, const StatusLog& log, std::function<double()> wall_now, bool paper)
    : engine_(engine), log_(log), wall_now_(wall_now ? std::move(wall_now) : system_wall), paper_(paper) {}

std::shared_ptr<const EngineStatus::JournalFigures> EngineStatus::journal_figures() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (figures_ && now - figures_at_ < std::chrono::seconds(1)) return figures_;
  auto fresh = std::make_shared<JournalFigures>();
  fresh->midnight = local_midnight(wall_now_());
  try {
    if (std::shared_ptr<OrderJournal> journal = engine_.journal()) {
      fresh->today = journal->figures_by_account(fresh->midnight, 1e18);
      fresh->all_time = journal->figures_by_account(0, 1e18);
      fresh->set_aside = journal->set_aside_holdings();
      fresh->unconfirmed = journal->unconfirmed();
      for (JournalOrder& o : journal->unknown_orders()) fresh->unconfirmed.push_back(std::move(o));
      fresh->series = journal->figure_series("", fresh->midnight - 6 * 86400.0, 1e18);
      for (const auto& account : engine_.registered_accounts()) {
        const std::shared_ptr<AccountConfig> cfg = account->config.load();
        const std::string key = account_key(cfg->eoa_address.value_or(""));
        for (const auto& [token, shares] : journal->shares_of_others(key, lower(cfg->proxy_wallet_address.value_or(""))))
          if (shares > 0 && fresh->of_others.size() < kListedAtMost) fresh->of_others.push_back({key, token, "", "", shares});
      }
      fresh->readable = true;
    }
  } catch (const std::exception&) {
    // The journal's failure is in the log already; the page says the journal is not readable.
  }
  figures_ = std::move(fresh);
  figures_at_ = now;
  return figures_;
}

std::map<std::string, std::string> EngineStatus::notes() const {
  std::map<std::string, std::string> out;
  // Keyed by account_key, the form in which journal rows name their account. emplace keeps the
  // first note if two accounts share a key.
  for (const AccountView& v : engine_.account_views()) out.emplace(account_key(v.eoa_address), v.note);
  return out;
}

json EngineStatus::status() {
  const RunPicture run = run_picture(engine_);
  auto figures = journal_figures();
  return {{"state", paper_ ? std::string(kPaperLabel) + " · " + status_text(run) : status_text(run)},
          {"mode", paper_ ? kPaperLabel : "实盘"},
          {"paper", paper_},
          {"trading", run.trading},
          {"live_workers", run.live_workers},
          {"accounts", engine_.account_count()},
          {"trading_accounts", run.trading ? run.enabled - run.paused : 0},
          {"paused_accounts", run.paused},
          {"scanner", engine_.scanner_running()},
          {"markets", engine_.market_cache()->size()},
          {"journal_readable", figures->readable},
          {"today", figures_json(sum_of(figures->today))},
          {"all_time", figures_json(sum_of(figures->all_time))},
          {"clock_ahead_s", clock_json(engine_.chain().clock_ahead_s())},
          {"now", wall_now_()}};
}

json EngineStatus::accounts() {
  auto figures = journal_figures();
  const auto flags = engine_.account_status_map();
  const auto limits = engine_.daily_limits().states();
  const auto balances = engine_.chain().views();
  const auto held = engine_.holdings_snapshot();
  const bool trading = engine_.trading_running();
  const int live = engine_.live_workers();
  std::map<std::string, int> set_aside;
  for (const SetAside& s : figures->set_aside) ++set_aside[s.account];
  json rows = json::array();
  // Every account of the file, with its state; a proxy is named by its type only (its address
  // is not the page's to show).
  const std::vector<AccountStanding> standings = engine_.account_standings();
  std::map<std::string, const AccountStanding*> standing_of;
  for (const AccountStanding& a : standings) standing_of.emplace(account_key(a.eoa_address), &a);
  for (const AccountView& v : engine_.account_views()) {
    const std::string key = account_key(v.eoa_address);
    const AccountFlag flag = account_flag(*flags, v.eoa_address);
    auto standing = standing_of.find(key);
    const bool blocked = standing != standing_of.end() && standing->second->state == AccountStanding::State::Blocked;
    auto limit = limits.find(v.eoa_address);
    const LimitState limited = limit == limits.end() ? LimitState::None : limit->second;
    std::string state;
    if (flag == AccountFlag::Removed) state = "已删除";
    else if (blocked) state = standing_text(*standing->second, trading);
    else if (flag == AccountFlag::Disabled) state = "已停用";
    else if (trading && limited == LimitState::LossCapReached) state = "已暂停 (已达上限)";
    else if (trading && limited == LimitState::TargetReached) state = "已暂停 (已达目标)";
    else if (trading) state = "交易中";
    else if (live > 0) state = "停止中";
    else state = "未交易";
    if (set_aside.count(key)) state += "，有搁置持仓";
    auto balance = balances.find(key);
    auto holding = held->find(key);
    rows.push_back({{"note", v.note},
                    {"address", v.eoa_address},
                    {"state", state},
                    {"enabled", flag == AccountFlag::Enabled},
                    {"today", figures_json(figures_of(figures->today, key))},
                    {"all_time", figures_json(figures_of(figures->all_time, key))},
                    {"run", {{"volume", v.stats.volume}, {"rounds", v.stats.trades}, {"loss", v.stats.total_loss}}},
                    {"balance_usdt", balance == balances.end() ? json(nullptr) : number_or_null(balance->second.usdt)},
                    {"share_value", balance == balances.end() ? json(nullptr) : number_or_null(balance->second.share_value)},
                    {"holding_shares", holding == held->end() ? 0.0 : base_units_to_double(holding->second)},
                    {"proxy", standing == standing_of.end() ? "" : standing->second->proxy_type}});
  }
  for (const AccountStanding& a : standings) {
    if (a.state != AccountStanding::State::NotLoaded && a.state != AccountStanding::State::CredentialsFailed) continue;
    rows.push_back({{"note", a.note},
                    {"address", a.eoa_address},
                    {"state", standing_text(a, trading)},
                    {"enabled", false},
                    {"today", figures_json(Figures{})},
                    {"all_time", figures_json(Figures{})},
                    {"run", {{"volume", 0.0}, {"rounds", 0}, {"loss", 0.0}}},
                    {"balance_usdt", nullptr},
                    {"share_value", nullptr},
                    {"holding_shares", 0.0},
                    {"proxy", a.proxy_type}});
  }
  return {{"accounts", std::move(rows)}};
}

json EngineStatus::holdings() {
  auto figures = journal_figures();
  const auto names = notes();
  auto note_of = [&](const std::string& key) {
    auto it = names.find(key);
    return it == names.end() ? key : it->second;
  };
  auto market_of = [](const std::string& title, const std::string& token_id) {
    return title.empty() ? "token " + token_id.substr(0, 12) : title;
  };
  json held = json::array(), aside = json::array(), unconfirmed = json::array();
  const auto holdings = engine_.holding_list();  // one snapshot for the whole answer
  for (const Holding& h : *holdings) {
    if (held.size() >= kListedAtMost) break;
    held.push_back({{"account", note_of(h.account)}, {"address", h.account}, {"market", market_of(h.title, h.token_id)},
                    {"direction", h.direction}, {"token_id", h.token_id}, {"shares", base_units_to_double(h.amount)}});
  }
  for (const SetAside& s : figures->set_aside) {
    if (aside.size() >= kListedAtMost) break;
    std::string title;
    for (const Holding& h : *holdings)
      if (h.account == s.account && h.token_id == s.token_id) title = h.title;
    aside.push_back({{"account", note_of(s.account)}, {"market", market_of(title, s.token_id)}, {"token_id", s.token_id},
                     {"reason", s.reason}, {"at", s.at}});
  }
  for (const JournalOrder& o : figures->unconfirmed) {
    if (unconfirmed.size() >= kListedAtMost) break;
    unconfirmed.push_back({{"account", note_of(o.account)}, {"market", market_of(o.title, o.token_id)},
                           {"direction", o.direction}, {"side", o.side}, {"state", o.state},
                           {"amount", base_units_to_double(o.maker_amount)}, {"unit", o.side == "BUY" ? "U" : "份"},
                           {"created_at", o.created_at}, {"order_key", o.digest}});
  }
  // Shares the wallets hold from trades this program did not make: shown, never sold by it
  // unless the user adopts them (the control's 接管并卖出).
  json others = json::array();
  for (const Holding& h : figures->of_others)
    others.push_back({{"account", note_of(h.account)}, {"address", h.account}, {"token_id", h.token_id},
                      {"shares", base_units_to_double(h.amount)}, {"note", "非本程序的成交"}});
  return {{"held", std::move(held)}, {"set_aside", std::move(aside)}, {"unconfirmed", std::move(unconfirmed)},
          {"not_ours", std::move(others)}};
}

json EngineStatus::markets() {
  auto ranking = engine_.market_cache();
  json rows = json::array();
  // Shows the head of the ranking in its own order. "ranked" still gives the full size, so the
  // page can say how many were left out.
  for (std::size_t i = 0; i < ranking->size() && i < kMarketsShown; ++i) {
    const MarketEntry& e = (*ranking)[i];
    rows.push_back({{"title", e.title.value_or("")}, {"direction", e.direction}, {"token_id", e.token_id},
                    {"bid", e.bid_p}, {"ask", e.ask_p}, {"spread", e.spread}, {"loss", e.loss_usdt}, {"valid", e.valid}});
  }
  return {{"markets", std::move(rows)}, {"ranked", ranking->size()}};
}

json EngineStatus::chart() {
  auto figures = journal_figures();
  json points = json::array();
  for (const FigurePoint& p : figures->series)
    points.push_back({{"at", p.at}, {"volume", p.figures.volume}, {"loss", p.figures.loss},
                      {"measured_loss", p.figures.measured_loss}});
  // Midnight is the one the series was read with, so it matches the points even when the day has
  // just changed; "now" is read fresh.
  return {{"midnight", figures->midnight}, {"now", wall_now_()}, {"points", std::move(points)}};
}

json EngineStatus::log(std::uint64_t after) {
  json lines = json::array();
  for (const StatusLogLine& l : log_.after(after, kLogLinesShown))
    lines.push_back({{"seq", l.seq}, {"at", l.at}, {"level", l.level}, {"message", l.message}});
  // "next" is the cursor for the caller's following request and never falls below `after`: with
  // 120 asked and 150 the last line it is 150, and with nothing new it stays there.
  return {{"lines", std::move(lines)}, {"next", std::max(after, log_.last_seq())}};
}

std::string EngineStatus::metrics() {
  auto figures = journal_figures();
  const auto balances = engine_.chain().views();
  const auto held = engine_.holdings_snapshot();
  std::string out;
  family(out, "corvantis_trading", "gauge", "1 while trading runs.");
  out += "corvantis_trading " + std::to_string(engine_.trading_running() ? 1 : 0) + "\n";
  family(out, "corvantis_live_workers", "gauge", "Trade workers that have not ended.");
  out += "corvantis_live_workers " + std::to_string(engine_.live_workers()) + "\n";
  family(out, "corvantis_accounts", "gauge", "Registered accounts.");
  out += "corvantis_accounts " + std::to_string(engine_.account_count()) + "\n";
  // Account figures missing from a failed reading come out as zero; this gauge tells them from
  // real zeros.
  family(out, "corvantis_journal_readable", "gauge", "1 when the order journal could be read.");
  out += "corvantis_journal_readable " + std::to_string(figures->readable ? 1 : 0) + "\n";

  struct Row {
    std::string labels, key;
  };
  // The label text is built once per account, so an account carries identical labels in all
  // families and its series can be joined. Notes and addresses are escaped because a quote or line
  // feed would break the line.
  std::vector<Row> rows;
  for (const AccountView& v : engine_.account_views())
    rows.push_back({"account=\"" + label(v.note) + "\",address=\"" + label(v.eoa_address) + "\"", account_key(v.eoa_address)});
  // Writes one family with a sample for each account. When `value` returns nothing, that account's
  // line is left out, but the family's header stays.
  auto per_account = [&](const std::string& name, const std::string& type, const std::string& help,
                         const std::function<std::optional<double>(const std::string& key)>& value) {
    family(out, name, type, help);
    for (const Row& r : rows)
      if (auto v = value(r.key)) out += name + "{" + r.labels + "} " + number(*v) + "\n";
  };
  per_account("corvantis_account_volume_usdt_total", "counter", "Volume traded, all time (USDT).",
              [&](const std::string& k) { return figures_of(figures->all_time, k).volume; });
  per_account("corvantis_account_rounds_total", "counter", "Rounds whose buy filled, all time.",
              [&](const std::string& k) { return static_cast<double>(figures_of(figures->all_time, k).trades); });
  per_account("corvantis_account_loss_usdt_total", "counter", "Loss measured from fills and settlements, all time (USDT).",
              [&](const std::string& k) { return figures_of(figures->all_time, k).measured_loss; });
  per_account("corvantis_account_predicted_loss_usdt_total", "counter", "Loss predicted from the book, all time (USDT).",
              [&](const std::string& k) { return figures_of(figures->all_time, k).loss; });
  per_account("corvantis_account_today_volume_usdt", "gauge", "Volume traded since local midnight (USDT).",
              [&](const std::string& k) { return figures_of(figures->today, k).volume; });
  per_account("corvantis_account_today_loss_usdt", "gauge", "Loss measured since local midnight (USDT).",
              [&](const std::string& k) { return figures_of(figures->today, k).measured_loss; });
  per_account("corvantis_account_balance_usdt", "gauge", "The wallet's USDT as last read on the chain.",
              [&](const std::string& k) -> std::optional<double> {
                auto b = balances.find(k);
                // An unread balance gives no sample, since a 0 would look like an empty wallet.
                // Holdings below do the opposite: an account missing from the snapshot holds
                // nothing, so 0 is correct.
                return b == balances.end() ? std::nullopt : b->second.usdt;
              });
  per_account("corvantis_account_holding_shares", "gauge", "Outcome shares held, as the journal says.",
              [&](const std::string& k) -> std::optional<double> {
                auto h = held->find(k);
                return h == held->end() ? 0.0 : base_units_to_double(h->second);
              });

  const RequestCounts requests = request_counts();
  family(out, "corvantis_http_requests_total", "counter", "HTTP request attempts (exchange, market data, chain).");
  out += "corvantis_http_requests_total " + std::to_string(requests.requests) + "\n";
  family(out, "corvantis_http_request_failures_total", "counter", "Failed HTTP request attempts by cause.");
  // Walks the failure kinds by their numeric value and writes causes with a zero count too, so
  // each series exists before its first failure.
  for (std::size_t i = 0; i < kRequestFailureKinds; ++i)
    out += std::string("corvantis_http_request_failures_total{cause=\"") + failure_label(static_cast<RequestFailure>(i)) +
           "\"} " + std::to_string(requests.failures[i]) + "\n";
  // The cached reading holds no journal, so it is asked for again here and may be null even after
  // a good reading. In that case the whole family is left out.
  if (std::shared_ptr<OrderJournal> journal = figures->readable ? engine_.journal() : nullptr)
    histogram(out, "corvantis_journal_write_seconds", "From a journal write's call to the disk holding it.",
              journal->write_latency());
  histogram(out, "corvantis_scan_pass_seconds", "Duration of the market scanner's passes.", engine_.scanner().pass_seconds());
  return out;
}

}  // namespace corvantis
