// Turning a song and a waveset into an in-memory module.
#pragma once

#include <string_view>

#include "common/result.h"
#include "convert/module.h"
#include "convert/options.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it {

// Converts `source`, whose waves come from `waves`, into a module named after
// `display_name`, or says why the song does not fit a module. The per-track
// lines go to `print_line` once every check has passed, so a refused song
// prints none.
result<module> convert_song(std::string_view display_name, const song& source, const waveset& waves,
                            const conversion_options& options, const line_sink& print_line);

}  // namespace ddm2it
