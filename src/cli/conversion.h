// One song: loading its files, listing its events or converting it, and
// writing the module. The steps are shared by single and batch conversions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/input_file.h"
#include "cli/mapped_file.h"
#include "common/names.h"  // could_not_open and the other messages
#include "common/result.h"
#include "ddm2it/ddm2it.h"

namespace ddm2it {

// Frees what the library gave.
struct library_free {
    void operator()(ddm2it_waveset* waveset) const { ddm2it_waveset_free(waveset); }
    void operator()(ddm2it_song* song) const { ddm2it_song_free(song); }
    void operator()(ddm2it_output* output) const { ddm2it_output_free(output); }
};
using output_handle = std::unique_ptr<ddm2it_output, library_free>;

// A waveset read from a file, with the file it came from: where the file was
// mapped into memory, its waves refer into the mapping, which lives as long
// as they do.
struct loaded_waveset {
    std::shared_ptr<mapped_file> mapping;  // empty for a waveset read through its source
    std::unique_ptr<ddm2it_waveset, library_free> handle;
    file_identity identity;
};

// A song read from a file, with the file it came from.
struct loaded_song {
    std::unique_ptr<ddm2it_song, library_free> handle;
    file_identity identity;
};

// Read the file at `path`, as far as its counts reach, and decode it. A
// failure's reason is the whole "Could not open PATH: reason" message. A
// regular waveset file is mapped into memory rather than read, its waves
// referring into it.
result<loaded_waveset> load_waveset_file(const std::string& path);
result<loaded_song> load_song_file(const std::string& path);

// Whether the waves still hold their file's bytes: not when the waveset file
// was mapped into memory and has shrunk since, some of their bytes reading as
// zeros. What was made from such waves is never put in place; the run fails
// with could_not_open(WAVESET, lost_bytes_reason).
bool waveset_intact(const loaded_waveset& waves);

// The status of a failure to write what was made from `waves`: the waveset's
// when they lost bytes (the failure then names the waveset), else the output's.
int write_failure_status(const loaded_waveset& waves);

// Where the library reports running out of memory in a call that the
// program lets end the run as any other lack of memory does: raises
// std::bad_alloc for such an output (or none at all), else gives it back.
ddm2it_output* unless_out_of_memory(ddm2it_output* output);

// Lists the song's events to `out`, as they are made. Only running out of
// memory stops a listing: it raises std::bad_alloc, as writing to a stdio
// stream's buffer would.
void list_to(std::FILE* out, const loaded_song& source);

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

// The module of a loaded song, made by the library in pieces (its waves must
// outlive it); the per-track lines go to `track_lines` (none when it is
// null) as they are made. Its status is DDM2IT_OK, or DDM2IT_OUTPUT_FAILED
// for a module that could not be laid out, which write_module_file reports. A
// failure's reason is the whole "Could not convert" message; running out of
// memory raises std::bad_alloc.
result<output_handle> convert_loaded(const loaded_song& source, const loaded_waveset& waves,
                                     std::int32_t pattern_rows, ddm2it_text_callback track_lines);

// Writes the module file of `converted`, made from `waves`, at `output_path`,
// or to standard output for "-", once it is made and the waves are found
// intact (else the failure names `waveset_path`). A failure's reason is the
// whole message.
checked write_module_file(const std::string& output_path, ddm2it_output& converted,
                          const loaded_waveset& waves, std::string_view waveset_path);

// Lists or converts the one song that `line` names, printing what it must;
// returns the exit status.
int run_single(const command_line& line);

}  // namespace ddm2it
