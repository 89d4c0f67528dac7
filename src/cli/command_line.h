// The command-line grammar: options and file names, read left to right.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ddm2it {

inline constexpr const char* default_waveset_path = "waves.wst";

// What a command line asks for.
struct command_line {
    std::string waveset_path = default_waveset_path;
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
    bool listing = false;
};

// Reads `arguments` (those after the program's own path). A command line that
// cannot run fails with the text to print before the usage text: an error
// line and a blank line, or nothing.
result<command_line> scan_command_line(std::span<const std::string_view> arguments);

// The usage text that command-line errors end with.
void print_usage(std::string_view program_name, std::FILE* out);

}  // namespace ddm2it
