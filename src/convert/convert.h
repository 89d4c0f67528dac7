// Turning a song and a waveset into an in-memory module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/module.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

struct convert_outcome {
    std::optional<module> result;  // set when the song fits a module
    std::string refusal;           // why it does not, when `result` is empty
};

// Converts `source`, whose waves come from `waves`, into a module named after
// `display_name`. The per-track lines are appended to `console`; a refused
// song appends none.
convert_outcome convert_song(std::string_view display_name, const song& source, const waveset& waves,
                             std::string& console);

}  // namespace ddm2it
