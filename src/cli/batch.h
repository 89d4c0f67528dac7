// Batch mode: every file name is a song, each converted to its own module
// (or listed), one line per song in the order given; a directory stands for
// the songs below it, in path order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "convert/module.h"

namespace ddm2it {

// Converts or lists every song of `line` (a batch command line) and prints
// what it must; returns the exit status: 0, or the status of the first song
// that failed.
int run_batch(const command_line& line, std::string_view program_name);

// The rows the module plays: every row of each pattern in the order list, up
// to and including a row with a pattern break.
std::int64_t rows_played(const module& target);

// The time that `rows` rows of `speed` ticks last at 64 ticks a second, to
// the nearest second: "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(std::int64_t rows, std::int32_t speed);

// "3 patterns, 8 channels, 6 samples, 10 instruments, 0:24".
std::string summary_of(const module& target);

}  // namespace ddm2it
