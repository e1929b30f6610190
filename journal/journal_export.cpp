// The journal's CSV export.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <set>

#include "exchange/file_output.hpp"

#include "exchange/text_util.hpp"
#include "journal/journal_export.hpp"
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_db.hpp"

namespace corvantis {
using namespace journal_db;

namespace {

// Turns the journal's orders into CSV, for a stream or a file. write_csv_file prepares the file
// and hands its stream to OrderJournal::export_csv, which reads orders by ascending id in batches,
// one guarded call each, and writes a batch once that call has returned. Times and base-unit
// amounts become text while the batch is read; csv_field treats each value as it is written. The
// last id read carries the export from one batch to the next.
std::string local_time_text(double seconds) {
  std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// One unit is 10^18 base units. Integer arithmetic keeps every digit, which a double could not:
// 1500000000000000000 splits into 1 and 500000000000000000, and dropping the trailing zeros gives
// "1.5".
std::string units_text(const BigInt& base_units) {
  const BigInt unit("1000000000000000000");
  // The sign is put back at the end, since the whole part of -0.5 is 0 and cannot carry it.
  BigInt magnitude = base_units < 0 ? BigInt(-base_units) : base_units;
  std::string frac = decimal_text(BigInt(magnitude % unit));
  // The remainder loses its leading zeros as a number: for 1.05 units it has 17 digits, and
  // unpadded it would read as "1.5".
  frac = std::string(18 - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string text = (base_units < 0 ? "-" : "") + decimal_text(BigInt(magnitude / unit));
  return frac.empty() ? text : text + "." + frac;
}

}  // namespace

void write_csv_file(OrderJournal& journal, const std::filesystem::path& file, double from, double to,
                    const std::vector<KeptFile>& kept, const NoteOf& note_of,
                    const std::function<void(std::ostream&)>& after) {
  // Every order of every account: the user's alone (0600), as the journal's backups. Written
  // beside the target and renamed onto it, never onto a kept file.
  write_output_file(file, journal.own_files(kept), [&](std::ostream& out) {
    out << "\xEF\xBB\xBF";
    journal.export_csv(out, from, to, note_of);
    if (after) after(out);
  });
}

std::string csv_field(const std::string& raw) {
  // A spreadsheet runs a cell that begins with one of these as a formula: it is written as text.
  std::string text = visible_text(raw);
  // Numbers are exempt, so a loss of "-0.35" stays a number. The apostrophe goes in before the
  // quoting, so "=1,2" ends up as an apostrophe and the text inside one pair of quotes.
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos && !parse_double(text))
    text.insert(0, "'");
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

void OrderJournal::export_csv(std::ostream& out, double from, double to, const std::function<std::string(const std::string&)>& note_of) {
  // The round's columns (round_*) are written on the round's first order only; round_chain_loss
  // is the settled loss to the base unit where the journal has it.
  out << "order,time,account,account_note,side,market,direction,token_id,maker_amount,price,salt,state,exchange_order_id,"
         "executed,final,last_checked,round,round_state,round_amount_usdt,round_predicted_loss,answer,round_measured_loss,round_chain_loss,"
         "settled_shares,settled_usdt,fill_price,round_slippage,order_key,settled_fee\r\n";
  std::set<std::string> rounds_written;
  // Read in batches under the journal's lock; the file is written with the lock released, so a
  // slow disk never holds up the workers' journal writes.
  constexpr std::int64_t kBatch = 2000;
  std::int64_t after = 0;
  for (;;) {
    std::vector<std::vector<std::string>> rows = guarded("读取", [&] {
      std::vector<std::vector<std::string>> batch;
      SQLite::Statement& q = reuse("SELECT o.id, o.created_at, o.account, o.side, o.title, o.direction, o.token_id, o.maker_amount, "
                          "o.price, o.salt, o.state, COALESCE(o.order_id, ''), o.executed, o.final, o.checked_at, "
                          "COALESCE(o.round_id, ''), COALESCE(r.state, ''), r.buy_amount_usdt, r.predicted_loss, "
                          "COALESCE(o.answer, ''), r.measured_loss, r.chain_loss, o.settled_shares, o.settled_usdt, COALESCE(o.digest, ''), "
                          "o.settled_fee, r.settled_loss "
                          "FROM orders o LEFT JOIN rounds r ON r.id = o.round_id "
                          "WHERE o.id > ? AND o.created_at >= ? AND o.created_at < ? ORDER BY o.id LIMIT ?");
      q.bind(1, after), q.bind(2, from), q.bind(3, to), q.bind(4, kBatch);
      while (q.executeStep()) {
        after = q.getColumn(0).getInt64();
        batch.push_back({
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
            q.getColumn(20).isNull() ? "" : fixed_text(q.getColumn(20).getDouble(), 4),
            q.getColumn(21).isNull() ? "" : fixed_text(q.getColumn(21).getDouble(), 4),
        });
        // What the chain settled: shares, USDT (fees included), the price they make, and the
        // round's settled loss beyond the one the quotes predicted.
        std::vector<std::string>& row = batch.back();
        const bool settled = !q.getColumn(22).isNull();
        const BigInt shares = settled ? parse_decimal_integer(q.getColumn(22).getString()) : BigInt(0);
        const BigInt usdt = settled ? parse_decimal_integer(q.getColumn(23).getString()) : BigInt(0);
        row.push_back(settled ? units_text(shares) : "");
        row.push_back(settled ? units_text(usdt) : "");
        row.push_back(shares > 0 ? fixed_text(usdt.convert_to<double>() / shares.convert_to<double>(), 6) : "");
        row.push_back(q.getColumn(21).isNull() || q.getColumn(18).isNull()
                          ? ""
                          : fixed_text(q.getColumn(21).getDouble() - q.getColumn(18).getDouble(), 4));
        row.push_back(q.getColumn(24).getString());
        row.push_back(q.getColumn(25).isNull() ? "" : units_text(parse_decimal_integer(q.getColumn(25).getString())));
        if (!q.getColumn(26).isNull()) row[21] = units_text(parse_decimal_integer(q.getColumn(26).getString()));
      }
      return batch;
    });
    for (std::vector<std::string> f : rows) {
      // The round's figures once per round, on its first order's row.
      if (!f[15].empty() && !rounds_written.insert(f[15]).second)
        for (std::size_t i : {16u, 17u, 18u, 20u, 21u, 25u}) f[i].clear();
      f.insert(f.begin() + 3, note_of ? note_of(f[2]) : std::string());
      for (std::size_t i = 0; i < f.size(); ++i) out << (i ? "," : "") << csv_field(f[i]);
      out << "\r\n";
    }
    if (!out) throw JournalError("写入 CSV 失败");
    if (static_cast<std::int64_t>(rows.size()) < kBatch) return;
  }
}

}  // namespace corvantis
