// The instrument an event plays: one per combination of wave, envelope
// presets and new-note action. Placement makes an instrument for each key on
// its first use, and the fit checks count the keys beforehand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/plan.h"
#include "input/song.h"

namespace ddm2it {

// Wave indices a track can name: one per byte value.
inline constexpr std::size_t wave_index_count = 256;
inline constexpr std::size_t envelope_selector_count = 9;  // 0 (none) to 8
inline constexpr std::size_t new_note_action_count = 2;    // cut or continue

// The new-note action of a track's instruments: on a track without note-offs
// a note rings out when the next one starts, on any other the next note cuts
// it.
constexpr std::int32_t new_note_action_of(std::uint8_t track_mode) {
    return track_mode == track_mode_note_ons ? new_note_action_continue : new_note_action_cut;
}

// The envelope selector of an effect number: the number itself when it
// selects a preset, else 0 (none). Numbers above 8 count as none.
std::uint8_t pitch_selector_of(std::uint8_t fx);
std::uint8_t volume_selector_of(std::uint8_t fx);

struct instrument_key {
    std::size_t wave = 0;
    std::size_t volume_selector = 0;
    std::size_t pitch_selector = 0;
    std::size_t new_note_action = 0;

    // Every key has its own index below instrument_key_count.
    std::size_t index() const {
        return ((new_note_action * wave_index_count + wave) * envelope_selector_count + volume_selector) *
                   envelope_selector_count +
               pitch_selector;
    }

    friend bool operator==(const instrument_key&, const instrument_key&) = default;
};

inline constexpr std::size_t instrument_key_count =
    new_note_action_count * wave_index_count * envelope_selector_count * envelope_selector_count;

// The keys of a song's events: the event's track gives the wave and, through
// its mode in the plan, the new-note action; its effect numbers give the
// selectors. Both are looked up once, for every track and every byte value.
class key_indexer {
  public:
    key_indexer(const song& source, const conversion_plan& plan);

    instrument_key key_of(const note_event& event) const {
        const track_part& track = tracks_[event.track];
        return {track.wave, volume_selector_[event.volume_fx], pitch_selector_[event.pitch_fx], track.action};
    }

  private:
    static constexpr std::size_t byte_values = 256;
    struct track_part {
        std::uint8_t wave = 0;
        std::uint8_t action = 0;
    };
    // Tracks with events only; events name tracks 0 to 255.
    std::array<track_part, byte_values> tracks_{};
    std::array<std::uint8_t, byte_values> pitch_selector_{};
    std::array<std::uint8_t, byte_values> volume_selector_{};
};

}  // namespace ddm2it
