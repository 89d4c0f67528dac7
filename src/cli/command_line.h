// The command-line grammar: options and file names, read left to right.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ddm2it {

inline constexpr const char* default_waveset_path = "waves.wst";

// The output path that stands for standard output.
inline constexpr std::string_view standard_output_path = "-";

// What the run does: the work the command line names, or only the help or
// the version.
enum class run_action { work, help, version };

// What a command line asks for.
struct command_line {
    run_action action = run_action::work;
    std::string waveset_path = default_waveset_path;
    bool waveset_given = false;  // -w was given (in batch mode, else each song's own)
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
    bool listing = false;
    bool quiet = false;
    std::int32_t rows_per_pattern = 0;     // 0: chosen from the song's length
    std::optional<std::string> midi_path;  // -m: the song's MIDI file (with -b: their directory)
    // -e: the directory that gets every wave as a WAV file and a SoundFont bank.
    std::optional<std::string> wave_export_directory;
    // Batch mode: every file name is a song, or a directory of songs.
    bool batch = false;
    std::vector<std::string> songs;
    std::optional<std::string> directory;
    bool no_clobber = false;
    std::int32_t jobs = 0;  // 0: one per processor
};

// Reads `arguments` (those after the program's own path). A command line that
// cannot run fails with the text to print before the usage text: an error
// line and a blank line, or nothing.
result<command_line> scan_command_line(std::span<const std::string_view> arguments);

// What an argument is on the command line.
enum class argument_role {
    option,          // an option, its value, "--" or a lone "-"
    file_name,       // a file name among the options
    file_name_only,  // any argument after "--"
};

// The role of each of `arguments` (those after the program's own path).
std::vector<argument_role> argument_roles(std::span<const std::string_view> arguments);

// The usage text, with every option: what --help prints, and what a
// command-line error ends with.
void print_usage(std::string_view program_name, std::FILE* out);

}  // namespace ddm2it
