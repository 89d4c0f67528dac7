// The separate steps of the reader and of the conversion, each prepared
// untimed and then run alone, so the benchmark can time them one by one.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it::bench {

struct stage_timer {
    std::string name;
    // Reader steps: the input of the step, made from the song file's bytes.
    std::function<std::any(std::span<const std::uint8_t>)> prepare;
    // Conversion steps: the input of the step, made from a loaded song.
    std::function<std::any(const song&, const waveset&)> prepare_conversion;
    // The step itself, on what prepare made.
    std::function<void(std::any&)> run;
};

std::vector<stage_timer> reader_stages();
std::vector<stage_timer> conversion_stages();

}  // namespace ddm2it::bench
