// The floor the converter is measured against: read the song file and sort its
// events on the playing-order keys with std::sort, and read every byte of the
// waveset, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "input/song.h"

namespace ddm2it::bench {

// The whole file, read with one fread. Throws when it cannot be read.
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

// The file's events decoded from their planar arrays, unpruned and unsorted.
// Throws on a file too short for its counts.
std::vector<note_event> decode_events(std::span<const std::uint8_t> file);

// Time, track, note-offs first, higher note first.
void sort_events(std::vector<note_event>& events);

// read_whole_file, decode_events and sort_events.
std::vector<note_event> floor_run(const std::filesystem::path& song_path);

// read_whole_file and a sum of every byte, so that each one is read.
std::uint64_t floor_read_waveset(const std::filesystem::path& waveset_path);

}  // namespace ddm2it::bench
