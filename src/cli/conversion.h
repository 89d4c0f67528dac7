// One song: loading its files, listing its events or converting it, and
// writing the module. The steps are shared by single and batch conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/input_file.h"
#include "common/result.h"
#include "convert/module.h"
#include "convert/options.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// A record read from a file, with the file it came from.
template <typename Record>
struct loaded_record {
    Record record;
    file_identity identity;
};

// The message for a song whose conversion ran out of memory.
std::string not_enough_memory(std::string_view input_path);

// The message for a file that cannot be used: "Could not open PATH: REASON".
std::string could_not_open(std::string_view path, std::string_view reason);

// Read the file at `path`, as far as its counts reach, and decode it. A failure's reason is the
// system's or the reader's, for could_not_open.
result<loaded_record<waveset>> load_waveset_file(const std::string& path);
result<loaded_record<song>> load_song_file(const std::string& path);

// Two paths name one file: the same file when both exist, else the same
// absolute path.
bool same_file(const std::string& a, const std::string& b);

// Whether `path` names one of the files in `inputs` (an output that would
// overwrite an input).
bool names_an_input(const std::string& path, std::span<const file_identity> inputs);

// Whether a file written beside the module (the MIDI file, an exported wave)
// may go to `path`: it names none of `inputs`, nor the module's output
// `module_path` (when there is one). A failure's reason is the whole
// "Could not open PATH: reason" message.
checked check_side_file(const std::string& path, std::span<const file_identity> inputs,
                        const std::optional<std::string>& module_path);

// The module of a loaded song, whose input path is `input_path`; the per-track
// lines go to `track_lines` as they are made. A failure's reason is the whole
// "Could not convert" message.
result<module> convert_loaded(std::string_view input_path, const song& source, const waveset& waves,
                              std::int32_t pattern_rows, const line_sink& track_lines);

// Writes the file of `target` at `output_path`, or to standard output for
// "-". A failure's reason is the whole message.
checked write_module_file(const std::string& output_path, const module& target);

// Lists or converts the one song that `line` names, printing what it must;
// returns the exit status.
int run_single(const command_line& line);

}  // namespace ddm2it
