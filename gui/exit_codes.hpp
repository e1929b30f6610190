#pragma once
// The program's exit codes, one meaning each; --help, the README and the user's guide list them.
#include <string>

namespace corvantis {

// Ended as asked: every worker ended, nothing held, every order of the run settled.
inline constexpr int kExitOk = 0;
// A failure during the run: the order journal could not be opened or written, trading could
// not start or stopped by itself on an error, an export or backup failed.
inline constexpr int kExitFailure = 1;
// The command line or a setting is not valid, or the program could not start (the demo
// exchange, the configuration folder's lock, the exchange's origins).
inline constexpr int kExitBadStart = 2;
// Another program uses the same configuration folder.
inline constexpr int kExitOtherInstance = 3;
// Headless with no account that can trade: no config.json, a file that does not parse, every
// account refused, or the CA bundle missing. Nothing was traded.
inline constexpr int kExitNothingToTrade = 4;
// Stopped with shares still held or orders not yet settled: they stay in the journal and are
// sold (or settled) first at the next start.
inline constexpr int kExitLeftHeld = 5;
// Started for the window where there is no display.
inline constexpr int kExitNoDisplay = 6;
// A second stop signal ended the program at once, with nothing held (with shares held it is
// kExitLeftHeld): 128 + the signal's number, as shells report it.
inline constexpr int kExitInterruptedBase = 128;

// Returns the table of exit codes for --help, one code a line, indented as the flags are.
std::string exit_code_help();

}  // namespace corvantis
