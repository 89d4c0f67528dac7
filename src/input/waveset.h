// The waveset file: named 8-bit unsigned waveforms with a loop and a tuning value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "input/byte_reader.h"

namespace ddm2it {

// Sample bytes that waves refer into: for a waveset read from a file, its
// whole data area, held once for all its waves, and with it whatever holds
// its bytes (a copy of them, or the file mapped into memory).
using wave_storage = std::shared_ptr<const std::span<const std::uint8_t>>;

struct wave {
    std::string name;                    // at most 16 characters
    std::span<const std::uint8_t> data;  // `length` bytes, 8-bit unsigned, inside `storage`
    wave_storage storage;                // kept alive with every wave that refers into it
    std::int32_t length = 0;
    std::int32_t loop_start = 0;
    std::int32_t loop_length = 0;  // 0: no loop
    std::int32_t loop_end = 0;     // loop_start + loop_length (saturated at INT32_MAX)
    std::int32_t finetune = 0;
};

// Gives `w` the sample bytes `bytes`, held by the wave alone: for waves made
// in code rather than read from a file. `length` is left as it is.
void set_wave_data(wave& w, std::vector<std::uint8_t> bytes);

struct waveset {
    std::int32_t wave_count = 0;  // == waves.size(); 0 when the file's count is 0 or less
    std::vector<wave> waves;
};

// Reads a waveset file, only as far as its counts and lengths reach. A
// damaged file fails with a short reason ("file is truncated", ...), a file
// that cannot be read with the system's reason.
result<waveset> read_waveset(byte_source& file);
// The same, of a file held in memory.
result<waveset> read_waveset(std::span<const std::uint8_t> file);
// The same, of a whole file held in memory for as long as `keeper` lives (a
// file mapped into memory): the waves refer into `file` itself rather than a
// copy of their data, and the loops' first bytes are copied there past the
// loops' ends. Reads, checks and fails exactly as the others do.
result<waveset> read_waveset_in_place(std::span<std::uint8_t> file, std::shared_ptr<const void> keeper);

}  // namespace ddm2it
