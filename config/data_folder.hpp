#pragma once
// The one folder that holds a user's data (config.json, the order journal), and the move of
// what older versions kept beside the executable.
#include <filesystem>
#include <string>
#include <vector>

namespace corvantis {

// The files of the order journal, in the order they are moved: the journal, its write-ahead log
// and shared memory, its rollback journal and its record of having held orders.
std::vector<std::string> journal_file_names();

// Moves config.json and the order journal (with its companion files) from `from`, where an
// older version kept them beside its executable, into `to`, once: only when `to` holds neither
// config.json nor a journal, and no other program holds `from`'s lock. Every moved file keeps
// its mode; a folder on another file system is copied and the copy synced before the original
// goes. Returns the lines to tell the user (what moved, or why it stayed); none when `from`
// holds nothing or is `to`. Raises nothing.
std::vector<std::string> move_legacy_data(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis
