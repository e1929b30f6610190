#pragma once
// Writing a file the user asked for (an export, a backup, a saved log): never onto a file the
// program must keep, never through a symlink, never truncated in place.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace corvantis {

// A file no output may replace, with what it is ("订单日志", "配置文件"...).
struct KeptFile {
  std::filesystem::path path;
  std::string what;
};

// Raises std::runtime_error, naming the fault, when `target` is one of `kept` by any name (the
// same path once resolved, or the same file by device and inode, so a symlink or a hard link
// is caught), is a symlink, or is there but not a regular file. Returns otherwise.
void refuse_output_target(const std::filesystem::path& target, const std::vector<KeptFile>& kept);

// Makes `target` (mode 0600) from what `produce` writes to a new temporary file beside it, then
// renames that file onto `target`: a failure leaves `target` as it was and no temporary behind.
// Checks `target` by refuse_output_target first. Raises std::runtime_error when it is refused
// or cannot be written, and whatever `produce` raises.
void replace_file_with(const std::filesystem::path& target, const std::vector<KeptFile>& kept,
                       const std::function<void(const std::filesystem::path& temporary)>& produce);

// As replace_file_with, for text written to a stream.
void write_output_file(const std::filesystem::path& target, const std::vector<KeptFile>& kept,
                       const std::function<void(std::ostream&)>& fill);

}  // namespace corvantis
