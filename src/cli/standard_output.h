// Writing the module to standard output.
#pragma once

#include <cstdint>
#include <span>

namespace ddm2it {

// Writes `bytes` to standard output (descriptor 1), all of them however the
// system splits the writes. Returns 0, or the system's error number.
int write_standard_output(std::span<const std::uint8_t> bytes);

}  // namespace ddm2it
