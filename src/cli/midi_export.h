// The song's MIDI file beside its module (-m): where it goes and writing it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/input_file.h"
#include "common/result.h"
#include "ddm2it/ddm2it.h"

namespace ddm2it {

// In batch mode a song's MIDI file is DIR/PLACE.mid, PLACE being the song's
// path below the directory argument it was found under (its file name for a
// song named as a file) without its extension; an empty DIR is the current
// directory.
std::string midi_path_in(std::string_view directory, std::string_view song_below);

// Writes the MIDI file of `source` at `path`, replacing a file there only once
// the new one is written in full, and only a MIDI file (or an empty one).
// Refused when `path` names one of `inputs` or the module's output
// `module_path` (when there is one). A failure's
// reason is the whole "Could not open PATH: reason" message.
checked write_midi_file(const std::string& path, const ddm2it_song& source, const ddm2it_waveset& waves,
                        std::span<const file_identity> inputs,
                        const std::optional<std::string>& module_path = std::nullopt);

}  // namespace ddm2it
