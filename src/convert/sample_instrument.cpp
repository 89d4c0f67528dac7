#include "convert/sample_instrument.h"

#include <algorithm>
#include <cstddef>

namespace ddm2it {

namespace {

constexpr std::int32_t finetune_bias = 748;
constexpr double c5_speed_per_unit = 11.042002354656024;  // 0x1.615815527348ap+3
constexpr std::int32_t full_volume_sample = 64;
constexpr std::int32_t full_volume_instrument = 128;
constexpr std::int32_t no_pan = 128;  // bit 7 set: the instrument sets no pan
constexpr std::int32_t default_envelope_last_tick = 100;
constexpr std::int32_t full_envelope_volume = 64;

envelope default_envelope(std::int32_t value) {
    envelope result;
    result.node_count = 2;
    result.node_tick[0] = 0;
    result.node_value[0] = value;
    result.node_tick[1] = default_envelope_last_tick;
    result.node_value[1] = value;
    return result;
}

}  // namespace

std::int32_t c5_speed_of(std::int32_t finetune) {
    // The sum wraps as 32-bit arithmetic does. A rate of 0 or less, or one
    // above the range, leaves some players hanging or refusing the module,
    // and others playing the sample silent.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(finetune) +
                                               static_cast<std::uint32_t>(finetune_bias));
    const double rate = static_cast<double>(sum) * c5_speed_per_unit;
    if (rate < lowest_c5_speed) return lowest_c5_speed;
    if (rate > highest_c5_speed) return highest_c5_speed;
    return static_cast<std::int32_t>(rate);
}

module_sample make_sample(const wave& source) {
    module_sample sample;
    sample.flags = sample_flag_present;

    set_text(sample.name, source.name);
    sample.global_volume = full_volume_sample;
    sample.default_volume = full_volume_sample;
    sample.c5_speed = c5_speed_of(source.finetune);

    // The sample shares the wave's points where the wave holds them, as they
    // are, unsigned: the writer makes them signed as it copies them into the
    // file, the one copy they need. The length always matches the data.
    const auto count = std::min(static_cast<std::size_t>(std::max(source.length, 0)), source.data.size());
    sample.length = static_cast<std::int32_t>(count);
    sample.data = shared_bytes(source.data.first(count), source.storage);

    // The loop is taken over where it starts inside the data; its end is cut
    // to the data's end, and a loop left empty is no loop.
    if (source.loop_length != 0 && source.loop_start >= 0 && source.loop_start < sample.length) {
        const std::int32_t end = std::min(source.loop_end, sample.length);
        if (end > source.loop_start) {
            sample.flags = sample_flag_present | sample_flag_loop;
            sample.loop_begin = source.loop_start;
            sample.loop_end = end;
        }
    }
    return sample;
}

module_instrument make_instrument(std::string_view name, std::int32_t sample_number,
                                  std::int32_t new_note_action, const envelope_presets* presets) {
    module_instrument instrument;
    instrument.global_volume = full_volume_instrument;
    instrument.pitch_pan_center = c5_note;
    for (std::int32_t key = 0; key < keyboard_keys; ++key) {
        instrument.keyboard_note[static_cast<std::size_t>(key)] = key;
        instrument.keyboard_sample[static_cast<std::size_t>(key)] = sample_number;
    }
    instrument.new_note_action = new_note_action;
    set_text(instrument.name, name);
    instrument.default_pan = no_pan;

    const envelope_presets none;
    const envelope_presets& chosen = presets != nullptr ? *presets : none;
    instrument.volume_envelope =
        chosen.volume != nullptr ? *chosen.volume : default_envelope(full_envelope_volume);
    instrument.panning_envelope = chosen.panning != nullptr ? *chosen.panning : default_envelope(0);
    instrument.pitch_envelope = chosen.pitch != nullptr ? *chosen.pitch : default_envelope(0);
    return instrument;
}

}  // namespace ddm2it
