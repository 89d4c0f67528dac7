// Writing the module to standard output.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"

namespace ddm2it {

// Writes `bytes` to standard output (descriptor 1), all of them however the
// system splits the writes. A failure's reason is the system's message text.
checked write_standard_output(std::span<const std::uint8_t> bytes);

}  // namespace ddm2it
