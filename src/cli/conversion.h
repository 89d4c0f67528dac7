// One song: loading its files, listing its events or converting it, and
// writing the module.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/input_file.h"
#include "common/result.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// A record read from a file, with the file it came from.
template <typename Record>
struct loaded_record {
    Record record;
    file_identity identity;
};

// The message for a file that cannot be used: "Could not open PATH: REASON".
std::string could_not_open(std::string_view path, std::string_view reason);

// Read the file at `path` whole and decode it. A failure's reason is the whole
// message, without its newline.
result<loaded_record<waveset>> load_waveset_file(const std::string& path);
result<loaded_record<song>> load_song_file(const std::string& path);

// Lists or converts the one song that `line` names, printing what it must;
// returns the exit status.
int run_single(const command_line& line);

}  // namespace ddm2it
