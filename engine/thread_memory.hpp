#pragma once
// What a thread per account costs in memory. glibc's malloc keeps a cache of freed blocks in
// each thread (its tcache); a thousand workers, each mostly waiting, keep about 75 MB there that
// no other thread can use. The process starts with that cache turned off, through glibc's
// tunables, which are read only when a program starts. What the threads freed stays in
// malloc's arenas, as pages the process keeps, until it is handed back: a run of hours hands it
// back every few minutes.
#include <optional>
#include <string>

namespace corvantis {

// Returns the GLIBC_TUNABLES value that turns the per-thread cache off, keeping what `current`
// (the variable's value, or null when unset) sets; nothing when `current` already says how
// large that cache is. Raises nothing.
std::optional<std::string> tunables_without_thread_cache(const char* current);

// Starts this program again, with the same arguments, under tunables_without_thread_cache,
// unless it already runs under them. Returns only when nothing needs doing or the restart
// failed (the program then goes on as it is). Raises nothing. Call first in main, before any
// thread starts.
void restart_without_thread_cache(char** argv);

// How often a long run hands freed memory back (release_free_memory).
inline constexpr int kReleaseEverySeconds = 300;

// Hands the free pages of every malloc arena back to the system (glibc's malloc_trim), so that
// the process's resident memory follows what it holds. Returns whether any was handed back
// (false where the C library cannot). Raises nothing. Takes a few milliseconds; call it from
// a timer, not from a hot path.
bool release_free_memory();

}  // namespace corvantis
