#include "journal/order_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <map>
#include <fstream>
#include <sstream>

namespace corvantis {
namespace {

// Forward migrations: entry i brings the schema from version i to i + 1.
const std::vector<const char*> kMigrations = {
    R"sql(
CREATE TABLE rounds(
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  buy_amount_usdt REAL NOT NULL,
  predicted_loss REAL NOT NULL,
  started_at REAL NOT NULL,
  buy_filled_at REAL,
  closed_at REAL,
  state TEXT NOT NULL
);
CREATE INDEX rounds_by_account ON rounds(account, token_id, state);
CREATE INDEX rounds_by_fill ON rounds(buy_filled_at);
CREATE INDEX rounds_by_close ON rounds(closed_at);
CREATE TABLE orders(
  id INTEGER PRIMARY KEY,
  round_id INTEGER REFERENCES rounds(id),
  account TEXT NOT NULL,
  side TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  maker_amount TEXT NOT NULL,
  price REAL NOT NULL,
  salt TEXT NOT NULL,
  created_at REAL NOT NULL,
  state TEXT NOT NULL,
  order_id TEXT,
  answer TEXT,
  executed TEXT NOT NULL DEFAULT '0',
  final INTEGER NOT NULL DEFAULT 0,
  checked_at REAL,
  checks INTEGER NOT NULL DEFAULT 0,
  next_check_at REAL
);
CREATE INDEX orders_due ON orders(next_check_at) WHERE next_check_at IS NOT NULL;
CREATE INDEX orders_by_account ON orders(account, token_id, side);
CREATE INDEX orders_by_state ON orders(state) WHERE state IN ('sending', 'unknown');
CREATE INDEX orders_by_time ON orders(created_at);
CREATE TABLE holdings(
  account TEXT NOT NULL,
  token_id TEXT NOT NULL,
  title TEXT NOT NULL,
  direction TEXT NOT NULL,
  amount TEXT NOT NULL,
  PRIMARY KEY(account, token_id)
);
)sql",
    // Figures in spans of 15 minutes, kept with every fill and close, so that history and limits
    // read a few thousand rows instead of every round. Local midnights fall on span starts.
    R"sql(
CREATE TABLE figure_spans(
  account TEXT NOT NULL,
  span INTEGER NOT NULL,
  volume REAL NOT NULL,
  trades INTEGER NOT NULL,
  loss REAL NOT NULL,
  PRIMARY KEY(account, span)
) WITHOUT ROWID;
CREATE INDEX figure_spans_by_time ON figure_spans(span, volume, trades, loss);
CREATE INDEX orders_by_round ON orders(round_id);
INSERT INTO figure_spans(account, span, volume, trades, loss)
  SELECT account, s, SUM(v), SUM(n), SUM(l) FROM (
    SELECT account, CAST(buy_filled_at / 900 AS INTEGER) * 900 AS s, buy_amount_usdt AS v, 0 AS n, predicted_loss AS l
      FROM rounds WHERE buy_filled_at IS NOT NULL
    UNION ALL
    SELECT account, CAST(closed_at / 900 AS INTEGER) * 900, buy_amount_usdt, 1, 0
      FROM rounds WHERE state='closed' AND buy_filled_at IS NOT NULL)
  GROUP BY account, s;
)sql",
};

constexpr double kSpanSeconds = 900;

double span_of(double at) { return std::floor(at / kSpanSeconds) * kSpanSeconds; }
bool on_span_start(double t) { return t >= 1e17 || span_of(t) == t; }

const char* kOrderColumns =
    "id, COALESCE(round_id, 0), account, side, token_id, title, direction, maker_amount, price, salt, created_at, state, "
    "COALESCE(order_id, ''), COALESCE(answer, ''), executed, final, checked_at, checks, next_check_at";

JournalOrder read_order(SQLite::Statement& q) {
  JournalOrder o;
  o.id = q.getColumn(0).getInt64();
  o.round_id = q.getColumn(1).getInt64();
  o.account = q.getColumn(2).getString();
  o.side = q.getColumn(3).getString();
  o.token_id = q.getColumn(4).getString();
  o.title = q.getColumn(5).getString();
  o.direction = q.getColumn(6).getString();
  o.maker_amount = parse_decimal_integer(q.getColumn(7).getString());
  o.price = q.getColumn(8).getDouble();
  o.salt = q.getColumn(9).getString();
  o.created_at = q.getColumn(10).getDouble();
  o.state = q.getColumn(11).getString();
  o.order_id = q.getColumn(12).getString();
  o.answer = q.getColumn(13).getString();
  o.executed = parse_decimal_integer(q.getColumn(14).getString());
  o.final = q.getColumn(15).getInt() != 0;
  if (!q.getColumn(16).isNull()) o.checked_at = q.getColumn(16).getDouble();
  o.checks = q.getColumn(17).getInt();
  if (!q.getColumn(18).isNull()) o.next_check_at = q.getColumn(18).getDouble();
  return o;
}

void bind_optional(SQLite::Statement& q, int index, std::optional<double> value) {
  if (value) q.bind(index, *value);
  else q.bind(index);
}

// Makes the file exist with mode 0600 before SQLite opens it; SQLite gives its -wal and -shm
// files the same mode.
void prepare_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw JournalError("无法打开订单日志 " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
}

std::string fixed_text(double v, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << v;
  return out.str();
}

std::string local_time_text(double seconds) {
  std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string units_text(const BigInt& base_units) {
  const BigInt unit("1000000000000000000");
  BigInt magnitude = base_units < 0 ? BigInt(-base_units) : base_units;
  std::string frac = decimal_text(BigInt(magnitude % unit));
  frac = std::string(18 - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string text = (base_units < 0 ? "-" : "") + decimal_text(BigInt(magnitude / unit));
  return frac.empty() ? text : text + "." + frac;
}

}  // namespace

void write_csv_file(OrderJournal& journal, const std::filesystem::path& file, double from, double to) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("无法写入 " + file.string());
  out << "\xEF\xBB\xBF";
  journal.export_csv(out, from, to);
  out.flush();
  if (!out) throw std::runtime_error("无法写入 " + file.string());
}

std::filesystem::path journal_path_for(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "journal.sqlite";
}

std::string csv_field(const std::string& text) {
  bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

int OrderJournal::schema_version() { return static_cast<int>(kMigrations.size()); }

template <class F>
auto OrderJournal::guarded(const char* what, F&& body) -> decltype(body()) {
  std::lock_guard lock(mutex_);
  try {
    return body();
  } catch (const JournalError&) {
    throw;
  } catch (const std::exception& e) {
    throw JournalError(std::string("订单日志") + what + "失败: " + e.what());
  }
}

OrderJournal::OrderJournal(const std::filesystem::path& path) {
  prepare_file(path);
  try {
    db_ = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->setBusyTimeout(5000);
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=FULL");
    db_->exec("PRAGMA foreign_keys=ON");
    migrate();
  } catch (const JournalError&) {
    throw;
  } catch (const std::exception& e) {
    throw JournalError("无法打开订单日志 " + path.string() + ": " + e.what());
  }
}

OrderJournal::~OrderJournal() = default;

void OrderJournal::migrate() {
  int version = db_->execAndGet("PRAGMA user_version").getInt();
  if (version > schema_version())
    throw JournalError("订单日志的版本 (" + std::to_string(version) + ") 比本程序新，请使用新版程序");
  for (; version < schema_version(); ++version) {
    SQLite::Transaction t(*db_);
    db_->exec(kMigrations[static_cast<std::size_t>(version)]);
    db_->exec("PRAGMA user_version=" + std::to_string(version + 1));
    t.commit();
  }
}

std::int64_t OrderJournal::begin_round(const std::string& account, const std::string& token_id, const std::string& title,
                                       const std::string& direction, double buy_amount_usdt, double predicted_loss,
                                       double at) {
  return guarded("写入", [&] {
    SQLite::Statement q(*db_,
                        "INSERT INTO rounds(account, token_id, title, direction, buy_amount_usdt, predicted_loss, started_at, "
                        "state) VALUES(?, ?, ?, ?, ?, ?, ?, 'open')");
    q.bind(1, account), q.bind(2, token_id), q.bind(3, title), q.bind(4, direction);
    q.bind(5, buy_amount_usdt), q.bind(6, predicted_loss), q.bind(7, at);
    q.exec();
    return db_->getLastInsertRowid();
  });
}

void OrderJournal::round_unfilled(std::int64_t round_id, double at) {
  guarded("写入", [&] {
    SQLite::Statement q(*db_, "UPDATE rounds SET state='unfilled', closed_at=? WHERE id=? AND buy_filled_at IS NULL");
    q.bind(1, at), q.bind(2, round_id);
    q.exec();
  });
}

std::int64_t OrderJournal::record_order(const OrderIntent& o) {
  return guarded("写入", [&] {
    SQLite::Statement q(*db_,
                        "INSERT INTO orders(round_id, account, side, token_id, title, direction, maker_amount, price, salt, "
                        "created_at, state) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'sending')");
    if (o.round_id) q.bind(1, o.round_id);
    else q.bind(1);
    q.bind(2, o.account), q.bind(3, o.side), q.bind(4, o.token_id), q.bind(5, o.title), q.bind(6, o.direction);
    q.bind(7, decimal_text(o.maker_amount)), q.bind(8, o.price), q.bind(9, std::to_string(o.salt)), q.bind(10, o.at);
    q.exec();
    return db_->getLastInsertRowid();
  });
}

void OrderJournal::order_placed(std::int64_t id, const std::string& order_id, double at) {
  guarded("写入", [&] {
    SQLite::Statement q(*db_, "UPDATE orders SET state='placed', order_id=?, checked_at=? WHERE id=?");
    q.bind(1, order_id), q.bind(2, at), q.bind(3, id);
    q.exec();
  });
}

void OrderJournal::order_refused(std::int64_t id, const std::string& answer, double at) {
  guarded("写入", [&] {
    SQLite::Statement q(*db_, "UPDATE orders SET state='refused', answer=?, final=1, checked_at=? WHERE id=?");
    q.bind(1, answer), q.bind(2, at), q.bind(3, id);
    q.exec();
  });
}

void OrderJournal::order_unknown(std::int64_t id, double at) {
  guarded("写入", [&] {
    SQLite::Statement q(*db_, "UPDATE orders SET state='unknown', checked_at=? WHERE id=?");
    q.bind(1, at), q.bind(2, id);
    q.exec();
  });
}

BigInt OrderJournal::holding_locked(const std::string& account, const std::string& token_id) {
  SQLite::Statement q(*db_, "SELECT amount FROM holdings WHERE account=? AND token_id=?");
  q.bind(1, account), q.bind(2, token_id);
  return q.executeStep() ? parse_decimal_integer(q.getColumn(0).getString()) : BigInt(0);
}

bool OrderJournal::buy_unconfirmed_locked(const std::string& account, const std::string& token_id) {
  SQLite::Statement q(*db_,
                      "SELECT 1 FROM orders WHERE account=? AND token_id=? AND side='BUY' AND state='placed' AND "
                      "next_check_at IS NOT NULL LIMIT 1");
  q.bind(1, account), q.bind(2, token_id);
  return q.executeStep();
}

void OrderJournal::set_holding_locked(const std::string& account, const std::string& token_id, const std::string& title,
                                      const std::string& direction, const BigInt& amount) {
  SQLite::Statement q(*db_,
                      "INSERT INTO holdings(account, token_id, title, direction, amount) VALUES(?, ?, ?, ?, ?) "
                      "ON CONFLICT(account, token_id) DO UPDATE SET amount=excluded.amount, title=excluded.title, "
                      "direction=excluded.direction");
  q.bind(1, account), q.bind(2, token_id), q.bind(3, title), q.bind(4, direction), q.bind(5, decimal_text(amount));
  q.exec();
}

void OrderJournal::add_figures_locked(const std::string& account, double at, double volume, long long trades, double loss) {
  SQLite::Statement q(*db_,
                      "INSERT INTO figure_spans(account, span, volume, trades, loss) VALUES(?, ?, ?, ?, ?) "
                      "ON CONFLICT(account, span) DO UPDATE SET volume=volume+excluded.volume, "
                      "trades=trades+excluded.trades, loss=loss+excluded.loss");
  q.bind(1, account), q.bind(2, static_cast<std::int64_t>(span_of(at))), q.bind(3, volume);
  q.bind(4, static_cast<std::int64_t>(trades)), q.bind(5, loss);
  q.exec();
}

ObserveResult OrderJournal::observe(std::int64_t id, const BigInt& executed, bool final, double at,
                                    std::optional<double> next_check_at, bool counts_as_check) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    SQLite::Statement read(*db_,
                           "SELECT o.account, o.side, o.token_id, o.title, o.direction, o.executed, COALESCE(o.round_id, 0), "
                           "r.buy_filled_at IS NULL, COALESCE(r.buy_amount_usdt, 0), COALESCE(r.predicted_loss, 0) "
                           "FROM orders o LEFT JOIN rounds r ON r.id = o.round_id WHERE o.id=?");
    read.bind(1, id);
    if (!read.executeStep()) throw JournalError("订单日志中没有编号 " + std::to_string(id) + " 的订单");
    const std::string account = read.getColumn(0).getString(), side = read.getColumn(1).getString();
    const std::string token = read.getColumn(2).getString(), title = read.getColumn(3).getString();
    const std::string direction = read.getColumn(4).getString();
    const BigInt known = parse_decimal_integer(read.getColumn(5).getString());
    const std::int64_t round_id = read.getColumn(6).getInt64();
    const bool round_unfilled = read.getColumn(7).getInt() != 0;
    ObserveResult result;
    result.buy_amount_usdt = read.getColumn(8).getDouble();
    result.predicted_loss = read.getColumn(9).getDouble();
    read.reset();

    SQLite::Statement update(*db_,
                             "UPDATE orders SET executed=?, final=MAX(final, ?), checked_at=?, next_check_at=?, "
                             "checks=checks+? WHERE id=?");
    const BigInt kept = executed > known ? executed : known;
    update.bind(1, decimal_text(kept)), update.bind(2, final ? 1 : 0), update.bind(3, at);
    bind_optional(update, 4, final ? std::nullopt : next_check_at);
    update.bind(5, counts_as_check ? 1 : 0), update.bind(6, id);
    update.exec();

    if (executed > known) {
      result.increase = executed - known;
      BigInt amount = holding_locked(account, token);
      // May go below zero for a while: a sell can be confirmed before the buy fill that covered it.
      amount += side == "BUY" ? result.increase : BigInt(-result.increase);
      if (amount < 0 && !buy_unconfirmed_locked(account, token)) amount = 0;
      set_holding_locked(account, token, title, direction, amount);
      if (side == "BUY" && round_id && round_unfilled) {
        result.first_buy_fill = true;
        SQLite::Statement r(*db_, "UPDATE rounds SET buy_filled_at=?, closed_at=NULL, state='open' WHERE id=?");
        r.bind(1, at), r.bind(2, round_id);
        r.exec();
        add_figures_locked(account, at, result.buy_amount_usdt, 0, result.predicted_loss);
      }
    }
    if (final && side == "BUY" && holding_locked(account, token) < 0 && !buy_unconfirmed_locked(account, token))
      set_holding_locked(account, token, title, direction, 0);  // the last buy that could cover the deficit is done
    t.commit();
    return result;
  });
}

void OrderJournal::schedule(std::int64_t id, std::optional<double> next_check_at, double at, bool counts_as_check) {
  guarded("写入", [&] {
    SQLite::Statement q(*db_, "UPDATE orders SET next_check_at=?, checked_at=?, checks=checks+? WHERE id=?");
    bind_optional(q, 1, next_check_at);
    q.bind(2, at), q.bind(3, counts_as_check ? 1 : 0), q.bind(4, id);
    q.exec();
  });
}

std::vector<ClosedRound> OrderJournal::close_position(const std::string& account, const std::string& token_id,
                                                      const BigInt& write_off, double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    const BigInt held = holding_locked(account, token_id);
    if (held > write_off) return std::vector<ClosedRound>{};
    // The dust is written off; a deficit stays only while a buy that may cover it is unconfirmed.
    if (held > 0 || !buy_unconfirmed_locked(account, token_id)) {
      SQLite::Statement zero(*db_, "UPDATE holdings SET amount='0' WHERE account=? AND token_id=?");
      zero.bind(1, account), zero.bind(2, token_id);
      zero.exec();
    }
    std::vector<ClosedRound> closed;
    SQLite::Statement open(*db_,
                           "SELECT id, buy_amount_usdt FROM rounds WHERE account=? AND token_id=? AND state='open' "
                           "AND buy_filled_at IS NOT NULL ORDER BY id");
    open.bind(1, account), open.bind(2, token_id);
    while (open.executeStep()) closed.push_back({open.getColumn(0).getInt64(), open.getColumn(1).getDouble()});
    SQLite::Statement close(*db_, "UPDATE rounds SET state='closed', closed_at=? WHERE id=?");
    for (const ClosedRound& r : closed) {
      close.bind(1, at), close.bind(2, r.id);
      close.exec();
      close.reset();
      add_figures_locked(account, at, r.buy_amount_usdt, 1, 0);
    }
    t.commit();
    return closed;
  });
}

std::vector<JournalOrder> OrderJournal::settle_interrupted(double at) {
  return guarded("写入", [&] {
    SQLite::Transaction t(*db_);
    std::vector<JournalOrder> out;
    {
      SQLite::Statement q(*db_, std::string("SELECT ") + kOrderColumns + " FROM orders WHERE state='sending' ORDER BY id");
      while (q.executeStep()) out.push_back(read_order(q));
    }
    SQLite::Statement u(*db_, "UPDATE orders SET state='unknown', checked_at=? WHERE state='sending'");
    u.bind(1, at);
    u.exec();
    t.commit();
    for (JournalOrder& o : out) o.state = kOrderUnknown;
    return out;
  });
}

BigInt OrderJournal::holding(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&] { return holding_locked(account, token_id); });
}

std::vector<Holding> OrderJournal::holdings(const std::string& account, const BigInt& min_amount) {
  return guarded("读取", [&] {
    SQLite::Statement q(*db_,
                        "SELECT account, token_id, title, direction, amount FROM holdings WHERE amount <> '0' AND "
                        "(?1 = '' OR account = ?1) ORDER BY account, token_id");
    q.bind(1, account);
    std::vector<Holding> out;
    while (q.executeStep()) {
      Holding h{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                q.getColumn(3).getString(), parse_decimal_integer(q.getColumn(4).getString())};
      if (h.amount > min_amount) out.push_back(std::move(h));
    }
    return out;
  });
}

std::vector<JournalOrder> OrderJournal::select_orders(const std::string& where, const std::vector<std::string>& args) {
  return guarded("读取", [&] {
    SQLite::Statement q(*db_, std::string("SELECT ") + kOrderColumns + " FROM orders WHERE " + where + " ORDER BY id");
    for (std::size_t i = 0; i < args.size(); ++i) q.bind(static_cast<int>(i + 1), args[i]);
    std::vector<JournalOrder> out;
    while (q.executeStep()) out.push_back(read_order(q));
    return out;
  });
}

std::vector<JournalOrder> OrderJournal::unconfirmed(const std::string& account, const std::string& token_id,
                                                    const std::string& side, double since) {
  return select_orders(
      "next_check_at IS NOT NULL AND state='placed' AND (?1 = '' OR account = ?1) AND (?2 = '' OR token_id = ?2) AND "
      "(?3 = '' OR side = ?3) AND created_at >= CAST(?4 AS REAL)",
      {account, token_id, side, fixed_text(since, 6)});
}

std::int64_t OrderJournal::open_round(const std::string& account, const std::string& token_id) {
  return guarded("读取", [&] {
    SQLite::Statement q(*db_,
                        "SELECT id FROM rounds WHERE account=? AND token_id=? AND state='open' AND buy_filled_at IS NOT NULL "
                        "ORDER BY id DESC LIMIT 1");
    q.bind(1, account), q.bind(2, token_id);
    return q.executeStep() ? q.getColumn(0).getInt64() : std::int64_t{0};
  });
}

std::vector<JournalOrder> OrderJournal::due(double now) {
  return guarded("读取", [&] {
    SQLite::Statement q(*db_, std::string("SELECT ") + kOrderColumns +
                                  " FROM orders WHERE next_check_at IS NOT NULL AND next_check_at <= ? ORDER BY next_check_at");
    q.bind(1, now);
    std::vector<JournalOrder> out;
    while (q.executeStep()) out.push_back(read_order(q));
    return out;
  });
}

std::vector<JournalOrder> OrderJournal::unknown_orders(const std::string& account) {
  return select_orders("state='unknown' AND (?1 = '' OR account = ?1)", {account});
}

JournalOrder OrderJournal::order(std::int64_t id) {
  auto found = select_orders("id = CAST(?1 AS INTEGER)", {std::to_string(id)});
  if (found.empty()) throw JournalError("订单日志中没有编号 " + std::to_string(id) + " 的订单");
  return found.front();
}

Figures OrderJournal::figures(const std::string& account, double from, double to) {
  std::map<std::string, Figures> by_account = figures_by_account(from, to, account);
  Figures total;
  for (const auto& [a, f] : by_account) total.volume += f.volume, total.trades += f.trades, total.loss += f.loss;
  return total;
}

std::map<std::string, Figures> OrderJournal::figures_by_account(double from, double to, const std::string& account) {
  return guarded("读取", [&] {
    std::map<std::string, Figures> out;
    // Whole spans are summed from the span table; any other range is counted round by round.
    const bool spans = on_span_start(from) && on_span_start(to);
    // Each form lets SQLite walk one index in order: the account's rows, every row in account
    // order (all time), or the rows of a time range.
    const std::string span_query =
        std::string("SELECT account, SUM(volume), SUM(trades), SUM(loss) FROM figure_spans WHERE ?1 = ?1 ") +
        (!account.empty() ? "AND account = ?1 AND span >= ?2 AND span < ?3" :
         from <= 0 && to >= 1e17 ? "AND ?2 = ?2 AND ?3 = ?3" : "AND span >= ?2 AND span < ?3") + " GROUP BY account";
    SQLite::Statement q(*db_, spans ? span_query.c_str() :
        "SELECT account, "
        " COALESCE(SUM(CASE WHEN buy_filled_at >= ?2 AND buy_filled_at < ?3 THEN buy_amount_usdt ELSE 0 END), 0)"
        " + COALESCE(SUM(CASE WHEN state='closed' AND closed_at >= ?2 AND closed_at < ?3 THEN buy_amount_usdt ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN state='closed' AND closed_at >= ?2 AND closed_at < ?3 THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN buy_filled_at >= ?2 AND buy_filled_at < ?3 THEN predicted_loss ELSE 0 END), 0)"
        " FROM rounds WHERE (?1 = '' OR account = ?1) AND buy_filled_at IS NOT NULL GROUP BY account");
    q.bind(1, account), q.bind(2, from), q.bind(3, to);
    while (q.executeStep())
      out[q.getColumn(0).getString()] = Figures{q.getColumn(1).getDouble(), q.getColumn(2).getInt64(), q.getColumn(3).getDouble()};
    return out;
  });
}

std::vector<FigurePoint> OrderJournal::figure_series(const std::string& account, double from, double to) {
  return guarded("读取", [&] {
    std::vector<FigurePoint> out;
    SQLite::Statement q(*db_,
                        account.empty() ?
                        "SELECT span, SUM(volume), SUM(trades), SUM(loss) FROM figure_spans "
                        "WHERE ?1 = ?1 AND span >= ?2 AND span < ?3 GROUP BY span ORDER BY span" :
                        "SELECT span, volume, trades, loss FROM figure_spans "
                        "WHERE account = ?1 AND span >= ?2 AND span < ?3 ORDER BY span");
    q.bind(1, account), q.bind(2, span_of(from)), q.bind(3, to);
    while (q.executeStep())
      out.push_back({q.getColumn(0).getDouble(),
                     Figures{q.getColumn(1).getDouble(), q.getColumn(2).getInt64(), q.getColumn(3).getDouble()}});
    return out;
  });
}

std::vector<RoundRecord> OrderJournal::recent_rounds(std::size_t limit) {
  return guarded("读取", [&] {
    std::vector<RoundRecord> out;
    SQLite::Statement q(*db_,
        "SELECT r.id, r.account, r.title, r.direction, r.started_at, r.buy_filled_at, r.closed_at, r.state, "
        " r.buy_amount_usdt, r.predicted_loss,"
        " (SELECT price FROM orders WHERE round_id = r.id AND side = 'BUY' ORDER BY id LIMIT 1),"
        " (SELECT executed FROM orders WHERE round_id = r.id AND side = 'BUY' ORDER BY id LIMIT 1),"
        " (SELECT price FROM orders WHERE round_id = r.id AND side = 'SELL' ORDER BY id DESC LIMIT 1)"
        " FROM rounds r WHERE r.buy_filled_at IS NOT NULL ORDER BY r.id DESC LIMIT ?");
    q.bind(1, static_cast<std::int64_t>(limit));
    while (q.executeStep()) {
      RoundRecord r;
      r.id = q.getColumn(0).getInt64();
      r.account = q.getColumn(1).getString();
      r.title = q.getColumn(2).getString();
      r.direction = q.getColumn(3).getString();
      r.started_at = q.getColumn(4).getDouble();
      r.buy_filled_at = q.getColumn(5).getDouble();
      if (!q.getColumn(6).isNull()) r.closed_at = q.getColumn(6).getDouble();
      r.closed = q.getColumn(7).getString() == "closed";
      r.buy_amount_usdt = q.getColumn(8).getDouble();
      r.predicted_loss = q.getColumn(9).getDouble();
      if (!q.getColumn(10).isNull()) r.buy_price = q.getColumn(10).getDouble();
      if (!q.getColumn(11).isNull()) r.quantity = parse_decimal_integer(q.getColumn(11).getString());
      if (!q.getColumn(12).isNull()) r.sell_price = q.getColumn(12).getDouble();
      out.push_back(std::move(r));
    }
    return out;
  });
}

void OrderJournal::export_csv(std::ostream& out, double from, double to) {
  guarded("读取", [&] {
    out << "order,time,account,side,market,direction,token_id,maker_amount,price,salt,state,exchange_order_id,"
           "executed,final,last_checked,round,round_state,round_amount_usdt,round_predicted_loss,answer\r\n";
    SQLite::Statement q(*db_,
                        "SELECT o.id, o.created_at, o.account, o.side, o.title, o.direction, o.token_id, o.maker_amount, "
                        "o.price, o.salt, o.state, COALESCE(o.order_id, ''), o.executed, o.final, o.checked_at, "
                        "COALESCE(o.round_id, ''), COALESCE(r.state, ''), r.buy_amount_usdt, r.predicted_loss, "
                        "COALESCE(o.answer, '') FROM orders o LEFT JOIN rounds r ON r.id = o.round_id "
                        "WHERE o.created_at >= ? AND o.created_at < ? ORDER BY o.id");
    q.bind(1, from), q.bind(2, to);
    while (q.executeStep()) {
      std::vector<std::string> f = {
          q.getColumn(0).getString(),
          local_time_text(q.getColumn(1).getDouble()),
          q.getColumn(2).getString(),
          q.getColumn(3).getString(),
          q.getColumn(4).getString(),
          q.getColumn(5).getString(),
          q.getColumn(6).getString(),
          units_text(parse_decimal_integer(q.getColumn(7).getString())),
          fixed_text(q.getColumn(8).getDouble(), 4),
          q.getColumn(9).getString(),
          q.getColumn(10).getString(),
          q.getColumn(11).getString(),
          units_text(parse_decimal_integer(q.getColumn(12).getString())),
          q.getColumn(13).getInt() ? "yes" : "no",
          q.getColumn(14).isNull() ? "" : local_time_text(q.getColumn(14).getDouble()),
          q.getColumn(15).getString(),
          q.getColumn(16).getString(),
          q.getColumn(17).isNull() ? "" : fixed_text(q.getColumn(17).getDouble(), 2),
          q.getColumn(18).isNull() ? "" : fixed_text(q.getColumn(18).getDouble(), 4),
          q.getColumn(19).getString(),
      };
      for (std::size_t i = 0; i < f.size(); ++i) out << (i ? "," : "") << csv_field(f[i]);
      out << "\r\n";
    }
    if (!out) throw JournalError("写入 CSV 失败");
  });
}

}  // namespace corvantis
