/*
 * Reduces effect numbers to the envelope presets they select and tabulates that per byte value,
 * along with each track's wave and new-note action, so that making an event's key takes only
 * lookups.
 */
#include "convert/instrument_key.h"

#include <algorithm>

#include "convert/effects.h"

namespace ddm2it {

// Effects 2 and 3 keep their number; 1 has a handler but no preset, so it gives 0, as does 200.
std::uint8_t pitch_selector_of(std::uint8_t fx) {
    const std::uint8_t number = effective_fx(fx);
    return pitch_envelopes[number] != nullptr ? number : 0;
}

std::uint8_t volume_selector_of(std::uint8_t fx) {
    const std::uint8_t number = effective_fx(fx);
    return volume_envelopes[number] != nullptr ? number : 0;
}

key_indexer::key_indexer(const song& source, const conversion_plan& plan) {
    for (std::size_t track = 0; track < std::min(plan.track_mode.size(), byte_values); ++track) {
        tracks_[track] = {source.track_wave[track],
                          static_cast<std::uint8_t>(new_note_action_of(plan.track_mode[track]))};
    }
    for (std::size_t fx = 0; fx < byte_values; ++fx) {
        pitch_selector_[fx] = pitch_selector_of(static_cast<std::uint8_t>(fx));
        volume_selector_[fx] = volume_selector_of(static_cast<std::uint8_t>(fx));
    }
}

}  // namespace ddm2it
