// Batch mode: every file name is a song, each converted to its own module
// (or listed), one line per song in the order given; a directory stands for
// the songs below it, in path order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace ddm2it {

// Converts or lists every song of `line` (a batch command line) and prints
// what it must; returns the exit status: 0, or the status of the first song
// that failed.
int run_batch(const command_line& line, std::string_view program_name);

}  // namespace ddm2it
