#pragma once
// What a thread per account costs in memory. glibc's malloc keeps a cache of freed blocks in
// each thread (its tcache); a thousand workers, each mostly waiting, keep about 75 MB there that
// no other thread can use. The process starts with that cache turned off, through glibc's
// tunables, which are read only when a program starts.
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

}  // namespace corvantis
