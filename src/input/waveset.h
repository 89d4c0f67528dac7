// The waveset file: named 8-bit unsigned waveforms with a loop and a tuning value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ddm2it {

struct wave {
    std::string name;                // at most 16 characters
    std::vector<std::uint8_t> data;  // `length` bytes, 8-bit unsigned
    std::int32_t length = 0;
    std::int32_t loop_start = 0;
    std::int32_t loop_length = 0;  // 0: no loop
    std::int32_t loop_end = 0;     // loop_start + loop_length (saturated at INT32_MAX)
    std::int32_t finetune = 0;
};

struct waveset {
    std::int32_t wave_count = 0;  // == waves.size(); 0 when the file's count is 0 or less
    std::vector<wave> waves;
};

// Reads a whole waveset file held in memory. A damaged file fails with a short
// reason ("file is truncated", ...).
result<waveset> read_waveset(std::span<const std::uint8_t> file);

}  // namespace ddm2it
