// How the program starts: the arguments as the system's shell or Explorer
// hands them over, made into the command line the driver reads, and the
// status the process ends with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/system.h"

namespace ddm2it {

// The files and folders a file argument's pattern matches (none: no pattern,
// or no match), as pattern_matches (system/system.h) gives them.
using pattern_matcher = std::function<std::vector<std::string>(const std::string&)>;

// `arguments` (the program's own path first) with the habits of the system's
// command line applied to its file names: each pattern replaced by the
// names it matches, or left as typed when it matches none; "/?" made the
// help option. Options and their values stay as they are.
std::vector<std::string> with_shell_habits(std::vector<std::string> arguments,
                                           const command_line_habits& habits, const pattern_matcher& matches);

// Whether `arguments` (the program's own path first) are Explorer's: the
// paths of the files and folders dropped on the program, each absolute, or
// none at all for a double-click.
bool are_explorer_arguments(const std::vector<std::string>& arguments);

// The command line that converts what was dropped on the program in
// Explorer: every file a song and every folder's songs, in batch mode, each
// module beside its song with its folder's waveset.
std::vector<std::string> explorer_command_line(const std::vector<std::string>& arguments);

// What the program prints in a console of its own when started with no
// file: how to give it songs.
inline constexpr const char* explorer_help =
    "ddm2it converts Dorvel's Digital Music songs (*.mus) into Impulse Tracker\n"
    "modules (*.it).\n"
    "\n"
    "Drop songs, or folders of songs, on ddm2it.exe in Explorer: each module is\n"
    "written beside its song, with the waveset waves.wst of the song's folder.\n"
    "\n"
    "From cmd or PowerShell, \"ddm2it --help\" shows every option.\n";

// What the program asks before its own console closes.
inline constexpr const char* explorer_close_prompt = "\nPress any key to close this window.\n";

// Runs the program on the system's arguments (the program's own path first)
// and gives the status the process ends with.
int run_program(std::vector<std::string> arguments);

}  // namespace ddm2it
