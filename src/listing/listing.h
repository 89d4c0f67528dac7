// Listing mode: the song's events as text, one line each.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include "input/song.h"

namespace ddm2it {

// Prints the song's events in use, one "%8d %4d %4d %4d %4d %4d %4d %4d\n" line
// each: time (signed), note, track, on, aux_a, pitch_fx, volume_fx, aux_b.
void list_events(const song& source, std::FILE* out);

// The same lines handed to `write` a large block of whole lines at a time.
void list_events(const song& source, const std::function<void(std::string_view block)>& write);

}  // namespace ddm2it
