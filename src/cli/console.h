// Standard output as the run uses it: the per-track lines and the listing go
// out through stdio's fixed-size buffer as they are made, and a closed pipe or
// a file size limit shows up as a failed write, never as a signal.
#pragma once

#include <cstdio>
#include <string_view>

#include "cli/command_line.h"

namespace ddm2it {

// Puts one of the per-track lines out, given without its newline. They are
// informational: what becomes of them never stops the module from being written.
void put_track_line(std::string_view line);

// Where a single run's messages go: standard error when the module goes to
// standard output, else standard output.
std::FILE* messages_stream(const command_line& line);

// Says that the run of `line` ran out of memory where no step reported it,
// as the step would have, and gives the status: for a listing, the listing's
// failure (status 3, on standard error); otherwise the conversion's
// "Could not convert INPUT: not enough memory" (status 2).
int report_out_of_memory(const command_line& line);

// Watches a listing written to `stream` between its making and finish().
class listing_check {
  public:
    explicit listing_check(std::FILE* stream);
    // Sends what is left of the listing. Gives `status` when all of it went
    // out; otherwise says why on standard error (since standard output is
    // what failed) and gives status 3.
    int finish(int status);

  private:
    std::FILE* stream_;
};

}  // namespace ddm2it
