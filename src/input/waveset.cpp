#include "input/waveset.h"

namespace ddm2it {

std::optional<waveset> read_waveset(std::span<const std::uint8_t>, std::string& error) {
    error = "not built yet";
    return std::nullopt;
}

}  // namespace ddm2it
