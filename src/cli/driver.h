// The command-line driver: argument scan, loading, listing or conversion, and
// writing the module file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "input/song.h"

namespace ddm2it {

// Runs the program with the given command line; returns the exit status.
int run_driver(int argc, const char* const* argv);

// The output path for an input path given without one: the extension of the
// last path component replaced by ".it", or ".it" appended.
std::string derive_output_path(std::string_view input_path);

// Prints the song's events in use, one "%8d %4d %4d %4d %4d %4d %4d %4d\n" line
// each: time (signed), note, track, on, aux_a, pitch_fx, volume_fx, aux_b.
void list_events(const song& source, std::FILE* out);

// The last component of `path`.
std::string_view display_name_of(std::string_view path);

}  // namespace ddm2it
