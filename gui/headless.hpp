#pragma once
// Headless mode: trading without a window, for servers without a display.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvantis {

struct HeadlessOptions {
  double spread = 0.1;   // --spread
  double amount = 10.0;  // --amount
  double interval = 1.0; // --interval
  double scan = 2.0;     // --scan
  double max_loss_account = 0;  // --max-loss-account (0: off)
  double max_loss_total = 0;    // --max-loss-total (0: off)
  double volume_target = 0;     // --volume-target (0: off)
  double sell_floor = 5;        // --sell-floor: percent below the buy price a sell may go (0: off)
  bool paper = false;           // --paper: paper trading on the live books (window and headless)
  bool quiet = false;           // --quiet: no HTTP request trace
  bool verbose = false;         // --verbose: request bodies (signed orders) in the trace
  bool demo = false;            // on the simulated exchange (not a flag: no exchange configured)
  std::vector<std::string> start_notes;  // said after the first log line (files moved at start)
  double config_poll_seconds = 3;        // how often config.json is checked for a change
  std::optional<int> status_port;           // --status-port (0: no status page); none: the setting, else (headless) a free port
  std::optional<std::string> status_listen; // --status-listen: the address the status page listens on
  bool status_control = false;  // --status-control: a control token for this run
  std::optional<std::string> log_file;  // --log-file: the log also into this file, a new one each day
  int log_keep_days = 14;               // --log-keep-days: the days of log files kept
  std::set<std::string> given;  // the settings given as flags (their kept names)
};

// Returns `options` with each setting not given as a flag taken from `kept` when it is there.
HeadlessOptions with_kept_settings(HeadlessOptions options, const std::map<std::string, double>& kept);

struct CommandLine {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool check = false;  // --check: check every account, print the table and exit
  std::optional<std::string> export_csv;  // --export-csv FILE
  std::optional<std::string> backup_journal;  // --backup-journal FILE
  HeadlessOptions options;
};

// Returns the parsed command line. Raises std::invalid_argument with a message for the user
// for an unknown flag or a value that is not a number.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Writes the order journal beside `config_path` as CSV (UTF-8 with a byte-order mark, one row
// per order with its fills and round) to `file`. Returns the exit code: 0, or 1 after a line on
// standard error when the journal cannot be read or the file cannot be written.
int export_journal_csv(const std::filesystem::path& config_path, const std::string& file);

// Writes a consistent copy of the order journal beside `config_path` to `file` through SQLite's
// online backup (a running program may keep writing). Returns the exit code: 0, or 1 after a
// line on standard error.
int backup_journal(const std::filesystem::path& config_path, const std::string& file);

// Returns the text of --help, naming the program as it was started (`corvantis` when
// installed, `main` from a build).
std::string help_text(const std::string& program = "corvantis");
// Returns "Corvantis {version}" and the line of what it is. Raises nothing.
std::string version_text();
// Returns every flag parse_command_line accepts (besides "-h").
std::vector<std::string> command_line_flags();

// Loads the accounts, starts the scanner and trading, writes the log and a status every 10 s
// to standard output. The first SIGINT, SIGTERM or SIGHUP stops trading and waits until every
// worker has sold its holding and ended; a second one lists what is held and exits at once.
// Returns the exit code (gui/exit_codes.hpp): kExitNothingToTrade, after one ERROR line with the
// cause, when no account can trade; kExitLeftHeld when a stop left shares held or orders
// unsettled; kExitFailure when trading stopped by itself; else kExitOk.
int run_headless(const HeadlessOptions& options);

}  // namespace corvantis
