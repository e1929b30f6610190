#pragma once
// The order journal as CSV, for spreadsheet programs.
#include <filesystem>
#include <functional>
#include <string>

#include "journal/order_journal.hpp"

namespace corvantis {

// Writes the orders created in [from, to) to `file` as CSV with a UTF-8 BOM, so that
// spreadsheet programs read the Chinese text: through a temporary file beside it, renamed onto
// it when whole. `note_of` names each account (by its key) beside its address; without it the
// note is empty. Raises JournalError when the journal cannot be read and std::runtime_error
// when the file cannot be written, or is one of the journal's own files or of `kept` by any
// name, or a symlink. `after` writes what follows the orders in the same file (a summary), and
// raises as it may.
using NoteOf = std::function<std::string(const std::string& account)>;
void write_csv_file(OrderJournal& journal, const std::filesystem::path& file, double from = 0, double to = 1e18,
                    const std::vector<KeptFile>& kept = {}, const NoteOf& note_of = {},
                    const std::function<void(std::ostream&)>& after = {});

// Returns `text` as one CSV field: control and direction characters shown as "�"; a leading
// "'" when it would begin with "=", "+", "-" or "@" and is not a number (a spreadsheet would
// run it as a formula); quoted, with quotes doubled, when it holds a comma, a quote or
// leading/trailing blanks; unchanged otherwise.
std::string csv_field(const std::string& text);

}  // namespace corvantis
