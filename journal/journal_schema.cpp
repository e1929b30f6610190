// The journal's file: opening it and migrating its schema forward, the shared row reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <fstream>
#include <sstream>
#include <thread>
#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include "exchange/file_output.hpp"
#include "exchange/file_reading.hpp"
#include "journal/high_water.hpp"
#include "journal/journal_db.hpp"

namespace corvantis {

namespace {

// Makes the file exist with mode 0600 before SQLite opens it; SQLite gives its -wal and -shm
// files the same mode.
void prepare_file(const std::filesystem::path& path) {
  // A symlink in the journal's place is refused: its mode would be set, and its target written.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ELOOP)
    throw JournalError("订单日志 " + path.string() + " 是一个符号链接，不予使用：请改为普通文件（或指向其真实位置的配置目录）");
  if (fd < 0) throw JournalError("无法打开订单日志 " + path.string() + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw JournalError("订单日志 " + path.string() + " 不是普通文件，不予使用");
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

namespace journal_db {

const char* const kOrderColumns =
    "id, COALESCE(round_id, 0), account, side, token_id, title, direction, maker_amount, price, salt, created_at, state, "
    "COALESCE(order_id, ''), COALESCE(answer, ''), executed, final, checked_at, checks, next_check_at, "
    "COALESCE(settled_shares, '0'), COALESCE(settled_usdt, '0'), COALESCE(digest, ''), COALESCE(settled_fee, '0')";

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
  o.settled_shares = parse_decimal_integer(q.getColumn(19).getString());
  o.settled_usdt = parse_decimal_integer(q.getColumn(20).getString());
  o.digest = q.getColumn(21).getString();
  o.settled_fee = parse_decimal_integer(q.getColumn(22).getString());
  return o;
}

void bind_optional(SQLite::Statement& q, int index, std::optional<double> value) {
  if (value) q.bind(index, *value);
  else q.bind(index);
}

std::string fixed_text(double v, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << v;
  return out.str();
}

}  // namespace journal_db

std::filesystem::path journal_path_for(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "journal.sqlite";
}

int OrderJournal::schema_version() { return static_cast<int>(journal_db::kMigrations.size()); }

OrderJournal::OrderJournal(const std::filesystem::path& path) : path_(path) {
  prepare_file(path);
  // SQLite opens its companions by name and follows links: a linked -wal would be written
  // elsewhere and lost with its target.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path companion = path.string() + suffix;
    if (const std::string kind = non_regular_kind(companion); kind == "符号链接")
      throw JournalError("订单日志的 " + std::string(suffix + 1) + " 文件 " + companion.string() +
                         " 是一个符号链接，不予使用（写入会落到链接所指之处）：请把链接换成它所指的文件本身");
    else if (!kind.empty())
      throw JournalError("订单日志的 " + std::string(suffix + 1) + " 文件 " + companion.string() + " 是" + kind +
                         "，不是普通文件，不予使用");
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) device_ = st.st_dev, inode_ = st.st_ino, had_content_ = st.st_size > 0;
  try {
    db_ = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->setBusyTimeout(5000);
    db_->exec("PRAGMA journal_mode=WAL");
    // Commits reach the disk through the journal's own sync of the log (group commit): no
    // write returns before that sync.
    db_->exec("PRAGMA synchronous=NORMAL");
    db_->exec("PRAGMA foreign_keys=ON");
    migrate();
    if (const int error = sync_write_ahead_log(false))
      throw JournalError(std::string("订单日志写入磁盘失败: ") + std::strerror(error));
  } catch (const JournalError&) {
    throw;
  } catch (const std::exception& e) {
    throw JournalError("无法打开订单日志 " + path.string() + ": " + e.what());
  }
}

OrderJournal::~OrderJournal() {
  // What the write-ahead log holds goes into the main file on every exit that ends here.
  try {
    checkpoint();
  } catch (const std::exception&) {
  }
}

void OrderJournal::migrate() {
  int version = db_->execAndGet("PRAGMA user_version").getInt();
  // A journal that once held orders is never silently made anew: its tables gone (a lost
  // write-ahead log, a file replaced) means its holdings are unknown.
  const std::filesystem::path in_use = path_.string() + ".in-use";
  std::error_code ec;
  if (const std::string kind = non_regular_kind(in_use); !kind.empty())
    throw JournalError("订单日志的记录文件 " + in_use.string() + " 是" + kind + "，不予使用：请删除它（程序会新建普通文件）");
  if (version == 0 && !std::filesystem::exists(in_use, ec) && had_content_)
    start_warning_ = "⚠️ 订单日志 " + path_.string() + " 曾写入过，但它的数据表和记录文件 " + in_use.string() +
                     " 都不见了（多半是 journal.sqlite-wal 和 journal.sqlite.in-use 在程序异常退出后被删除）："
                     "本次从空日志开始，此前的订单和持仓不在其中。请停止交易并退出程序，从备份恢复（--backup-journal "
                     "所写的副本，复制为 " + path_.string() + "），并在交易所网页核对各账户的持仓";
  if (version == 0 && std::filesystem::exists(in_use, ec))
    throw JournalError("订单日志 " + path_.string() + " 的数据表不见了，而这个目录的订单日志曾有记录（" + in_use.string() +
                       "）；为免遗忘持仓，不会新建空日志。请从备份恢复（--backup-journal 所写的副本），或确认后删除这两个文件");
  if (version > schema_version())
    throw JournalError("订单日志的版本 (" + std::to_string(version) + ") 比本程序新，请使用新版程序");
  for (; version < schema_version(); ++version) {
    SQLite::Transaction t(*db_);
    db_->exec(journal_db::kMigrations[static_cast<std::size_t>(version)]);
    db_->exec("PRAGMA user_version=" + std::to_string(version + 1));
    t.commit();
  }
  check_high_water(in_use);
}

void OrderJournal::check_high_water(const std::filesystem::path& mark_file) {
  SQLite::Statement q(*db_, "SELECT COALESCE(MAX(id), 0), COUNT(*) FROM orders");
  q.executeStep();
  const HighWater found{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
  // Orders are never deleted: a journal with fewer orders, or an older newest one, than its mark
  // lost what its write-ahead log held (deleted or damaged after a crash). Its next order would
  // reuse an old id and its holdings would be forgotten.
  mark_file_ = std::make_unique<HighWaterFile>(mark_file);
  if (auto mark = mark_file_->read(); mark && (mark->last_order_id > found.last_order_id || mark->orders > found.orders))
    throw JournalError("订单日志 " + path_.string() + " 比它的记录落后：应有 " + std::to_string(mark->orders) +
                       " 笔订单（最新编号 " + std::to_string(mark->last_order_id) + "），日志中只有 " +
                       std::to_string(found.orders) + " 笔（最新编号 " + std::to_string(found.last_order_id) +
                       "）。多半是 journal.sqlite-wal 在程序异常退出后被删除或损坏，之后的订单和持仓已丢失。"
                       "请从备份恢复（--backup-journal 所写的副本），并在交易所网页核对各账户的持仓；"
                       "若确认要使用这份较旧的日志，删除 " + mark_file.string() + " 后再启动");
  mark_ = written_mark_ = found;
  mark_file_->write(mark_);
}

struct OrderJournal::Prepared {
  SQLite::Statement statement;
  const char* sql;
  bool in_use = false;
};

namespace {
// Statements of one text kept between calls; a call that uses one text more often (a loop over
// rounds or transfers) prepares the others for itself, so that no call leaves more behind.
constexpr std::size_t kKeptPerText = 2;
}  // namespace

SQLite::Statement& OrderJournal::reuse(const char* sql) {
  auto& kept = prepared_[sql];
  Prepared* free = nullptr;
  for (auto& p : kept)
    if (!p->in_use) free = p.get();
  if (free == nullptr) free = kept.emplace_back(std::make_unique<Prepared>(Prepared{SQLite::Statement(*db_, sql), sql})).get();
  free->in_use = true;
  in_use_.push_back(free);
  return free->statement;
}

void OrderJournal::release_statements() noexcept {
  std::vector<const char*> texts;
  for (Prepared* p : in_use_) {
    texts.push_back(p->sql);
    p->statement.tryReset();
    try {
      p->statement.clearBindings();
    } catch (const std::exception&) {
    }
    p->in_use = false;
  }
  in_use_.clear();
  for (const char* sql : texts)
    if (auto it = prepared_.find(sql); it != prepared_.end() && it->second.size() > kKeptPerText)
      it->second.resize(kKeptPerText);
}

void OrderJournal::advance_mark(const HighWater& mark) {
  std::lock_guard lock(mark_mutex_);
  if (mark.last_order_id <= written_mark_.last_order_id) return;
  written_mark_ = mark;
  mark_file_->write(mark);
}

void OrderJournal::make_durable(std::unique_lock<std::mutex>& lock, int changes_before,
                                std::chrono::steady_clock::time_point started) {
  // A write that changed nothing (a read, an update that matched no row) has nothing to wait for.
  if (db_->getTotalChanges() == changes_before) return;
  const std::uint64_t commit = commits_.fetch_add(1) + 1;
  const auto now = std::chrono::steady_clock::now();
  const auto since = std::min<std::chrono::steady_clock::duration>(now - last_commit_at_, 10 * kGatherWindow);
  const bool crowded = std::this_thread::get_id() != last_writer_ && since < 2 * kGatherWindow;
  crowded_ = crowded_ * 0.95 + (crowded ? 0.05 : 0);
  commit_interval_ = commit_interval_ * 0.9 + std::chrono::duration<double>(since).count() * 0.1;
  last_writer_ = std::this_thread::get_id(), last_commit_at_ = now;
  // Long enough for about two more commits to come, never longer than the window.
  const double wait = crowded_ > 0.5 ? std::min(2 * commit_interval_, std::chrono::duration<double>(kGatherWindow).count()) : 0;
  gather_ns_.store(static_cast<std::int64_t>(wait * 1e9), std::memory_order_relaxed);
  lock.unlock();
  await_durable(commit);
  write_latency_.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void OrderJournal::await_durable(std::uint64_t commit) {
  std::unique_lock lock(sync_mutex_);
  while (synced_ < commit) {
    if (syncing_) {
      synced_cv_.wait(lock);
      continue;
    }
    // This writer syncs for all: every commit counted so far has been written to the log.
    syncing_ = true;
    if (const std::int64_t gather = gather_ns_.load(std::memory_order_relaxed); gather > 0) {
      // Others commit meanwhile and wait for this sync instead of making their own.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::nanoseconds(gather));
      lock.lock();
    }
    const std::uint64_t covers = commits_.load();
    lock.unlock();
    const int error = sync_write_ahead_log(true);
    if (!error) syncs_.fetch_add(1);
    lock.lock();
    syncing_ = false;
    if (!error) synced_ = std::max(synced_, covers);
    synced_cv_.notify_all();
    if (error) throw JournalError(std::string("订单日志写入磁盘失败: ") + std::strerror(error));
  }
}

int OrderJournal::sync_write_ahead_log(bool after_commit) {
  // Opened by name for each sync: the log SQLite writes now. A log gone after a commit (deleted
  // by hand) cannot be synced: that commit is not known to be on disk.
  const std::string log = path_.string() + "-wal";
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && !after_commit ? 0 : errno;
  const int result = ::fdatasync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

void OrderJournal::checkpoint() {
  guarded("写入", [&] { db_->exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

bool OrderJournal::files_intact() const {
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return false;
  return ::stat((path_.string() + "-wal").c_str(), &st) == 0;
}

std::vector<KeptFile> OrderJournal::own_files(std::vector<KeptFile> also) const {
  for (const std::string suffix : {"", "-wal", "-shm", "-journal", ".in-use"})
    also.push_back({path_.string() + suffix, "订单日志文件"});
  return also;
}

void OrderJournal::backup_to(const std::filesystem::path& file, const std::vector<KeptFile>& kept) {
  // The copy replaces its target only when whole: never one of the journal's own files (or
  // another kept file) by any name, never through a symlink.
  try {
    replace_file_with(file, own_files(kept), [&](const std::filesystem::path& temp) {
      guarded("备份", [&] {
        SQLite::Database copy(temp.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Backup backup(copy, *db_);
        backup.executeStep(-1);
      });
    });
  } catch (const JournalError&) {
    throw;
  } catch (const std::exception& e) {
    throw JournalError(std::string("备份失败: ") + e.what());
  }
}

}  // namespace corvantis
