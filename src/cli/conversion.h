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
// system's or the reader's, for could_not_open. A regular waveset file is
// mapped into memory rather than read, its waves referring into it.
result<loaded_record<waveset>> load_waveset_file(const std::string& path);
result<loaded_record<song>> load_song_file(const std::string& path);

// Whether the waves still hold their file's bytes: not when the waveset file
// was mapped into memory and has shrunk since, some of their bytes reading as
// zeros. What was made from such waves is never put in place; the run fails
// with could_not_open(WAVESET, lost_bytes_reason).
bool waveset_intact(const waveset& waves);

// The status of a failure to write what was made from `waves`: the waveset's
// when they lost bytes (the failure then names the waveset), else the output's.
int write_failure_status(const waveset& waves);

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

// Writes the file of `target`, made from `waves`, at `output_path`, or to
// standard output for "-", once it is made and the waves are found intact
// (else the failure names `waveset_path`). A failure's reason is the whole
// message.
checked write_module_file(const std::string& output_path, const module& target, const waveset& waves,
                          std::string_view waveset_path);

// Lists or converts the one song that `line` names, printing what it must;
// returns the exit status.
int run_single(const command_line& line);

}  // namespace ddm2it
