#pragma once
// What the journal's source files share: the mutex guard, the order row reader, the span of a
// time. Not for use outside journal/.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "journal/order_journal.hpp"

namespace corvantis::journal_db {

inline constexpr double kSpanSeconds = 900;

inline double span_of(double at) { return std::floor(at / kSpanSeconds) * kSpanSeconds; }
inline bool on_span_start(double t) { return t >= 1e17 || span_of(t) == t; }

// Forward migrations: entry i brings the schema from version i to i + 1 (journal_migrations.cpp).
extern const std::vector<const char*> kMigrations;
// The columns read_order reads, in its order.
extern const char* const kOrderColumns;
// Returns the order of the current row of a query that selected kOrderColumns.
JournalOrder read_order(SQLite::Statement& q);
// Binds a number, or NULL for none.
void bind_optional(SQLite::Statement& q, int index, std::optional<double> value);
// Returns `v` with `decimals` digits after the point, for SQL text and CSV.
std::string fixed_text(double v, int decimals);

}  // namespace corvantis::journal_db

namespace corvantis {

// Runs `body` under the journal's mutex; a failure of SQLite is raised as JournalError. When
// `body` changed anything, returns only once the disk holds it (group commit: the mutex is
// free while the write-ahead log is synced).
template <class F>
auto OrderJournal::guarded(const char* what, F&& body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    const int changes_before = db_->getTotalChanges();
    // The call's statements are given back while the lock is still held, however it ends.
    struct Release {
      OrderJournal& journal;
      ~Release() { journal.release_statements(); }
    };
    if constexpr (std::is_void_v<Result>) {
      {
        Release release{*this};
        body();
      }
      make_durable(lock, changes_before, started);
    } else {
      Result result = [&] {
        Release release{*this};
        return body();
      }();
      make_durable(lock, changes_before, started);
      return result;
    }
  } catch (const JournalError&) {
    throw;
  } catch (const std::exception& e) {
    throw JournalError(std::string("订单日志") + what + "失败: " + e.what());
  }
}

}  // namespace corvantis
