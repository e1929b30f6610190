#pragma once
// The journal's high-water mark: the newest order id and the number of orders, kept in a small
// file beside the journal (outside its write-ahead log). A journal found behind its mark lost
// writes between runs (a write-ahead log deleted or damaged after a crash) and is not used.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvantis {

struct HighWater {
  std::int64_t last_order_id = 0;
  std::int64_t orders = 0;
};

// The mark's file, kept open: each write is one pwrite of the same length in place.
// Not thread-safe: the journal writes it under its own lock.
class HighWaterFile {
 public:
  // Opens or creates `file` (mode 0600, never through a symlink). A file that cannot be opened
  // for another reason leaves the mark unkept: reads return none and writes false. Raises
  // JournalError when `file` is a symlink or not a regular file.
  explicit HighWaterFile(const std::filesystem::path& file);
  ~HighWaterFile();
  HighWaterFile(const HighWaterFile&) = delete;
  HighWaterFile& operator=(const HighWaterFile&) = delete;

  // Returns the mark in the file; none when it holds no mark (a marker written by an older
  // version, an empty file, one that cannot be read). Raises nothing.
  std::optional<HighWater> read() const;
  // Writes `mark`. Returns whether it was written. Raises nothing.
  bool write(const HighWater& mark);

 private:
  int fd_ = -1;
};

}  // namespace corvantis
