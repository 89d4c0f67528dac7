#include "convert/instrument_key.h"

#include "convert/effects.h"

namespace ddm2it {

std::uint8_t pitch_selector_of(std::uint8_t fx) {
    const std::uint8_t number = effective_fx(fx);
    return pitch_envelopes[number] != nullptr ? number : 0;
}

std::uint8_t volume_selector_of(std::uint8_t fx) {
    const std::uint8_t number = effective_fx(fx);
    return volume_envelopes[number] != nullptr ? number : 0;
}

key_indexer::key_indexer(const song& source, const conversion_plan& plan) : source_(source), plan_(plan) {
    for (std::size_t fx = 0; fx < byte_values; ++fx) {
        pitch_selector_[fx] = pitch_selector_of(static_cast<std::uint8_t>(fx));
        volume_selector_[fx] = volume_selector_of(static_cast<std::uint8_t>(fx));
    }
}

}  // namespace ddm2it
