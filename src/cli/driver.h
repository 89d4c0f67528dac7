// The program's entry point: the command line, then the work it asks for.
#pragma once

#include "cli/paths.h"

namespace ddm2it {

// Runs the program with the given command line; returns the exit status.
int run_driver(int argc, const char* const* argv);

}  // namespace ddm2it
