#pragma once
// The paper journal as CSV: the columns of --export-csv after a first column that marks every
// row as paper trading's.
#include <filesystem>
#include <string>

namespace corvantis {

// Puts a first column into the CSV file written by write_csv_file: `heading` on its first line
// (after the byte-order mark), `mark` on every other. Raises std::runtime_error when the file
// cannot be read or written.
void mark_csv_rows(const std::filesystem::path& file, const std::string& heading, const std::string& mark);

// Writes paper trading's journal beside `config_path` as CSV to `file`, every row marked
// "模拟盘". Returns the exit code: 0, or 1 after a line on standard error.
int export_paper_journal_csv(const std::filesystem::path& config_path, const std::string& file);

}  // namespace corvantis
