// The instrument an event plays: one per combination of wave and envelope
// presets. Placement makes an instrument for each key on its first use, and
// the fit checks count the keys beforehand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/song.h"

namespace ddm2it {

// Wave indices a track can name: one per byte value.
inline constexpr std::size_t wave_index_count = 256;
inline constexpr std::size_t envelope_selector_count = 9;  // 0 (none) to 8

// The envelope selector of an effect number: the number itself when it
// selects a preset, else 0 (none). Numbers above 8 count as none.
std::uint8_t pitch_selector_of(std::uint8_t fx);
std::uint8_t volume_selector_of(std::uint8_t fx);

struct instrument_key {
    std::size_t wave = 0;
    std::size_t volume_selector = 0;
    std::size_t pitch_selector = 0;

    // Every key has its own index below instrument_key_count.
    std::size_t index() const {
        return (wave * envelope_selector_count + volume_selector) * envelope_selector_count + pitch_selector;
    }

    friend bool operator==(const instrument_key&, const instrument_key&) = default;
};

inline constexpr std::size_t instrument_key_count =
    wave_index_count * envelope_selector_count * envelope_selector_count;

// The keys of a song's events: the event's track gives the wave, its effect
// numbers the selectors, which are looked up once for every byte value.
class key_indexer {
  public:
    explicit key_indexer(const song& source);

    instrument_key key_of(const note_event& event) const {
        return {source_.track_wave[event.track], volume_selector_[event.volume_fx],
                pitch_selector_[event.pitch_fx]};
    }

  private:
    static constexpr std::size_t byte_values = 256;
    const song& source_;
    std::array<std::uint8_t, byte_values> pitch_selector_{};
    std::array<std::uint8_t, byte_values> volume_selector_{};
};

}  // namespace ddm2it
