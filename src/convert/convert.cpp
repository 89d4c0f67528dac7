#include "convert/convert.h"

#include "convert/conversion_passes.h"

namespace ddm2it {

convert_outcome convert_song(std::string_view display_name, const song& source, const waveset& waves,
                             std::string& console) {
    // The plan comes first, and with it every check: a song that does not fit
    // a module is refused before anything is printed or built.
    if (std::string reason = check_events(source); !reason.empty()) return {std::nullopt, reason};

    conversion_plan plan;
    plan.speed = song_speed(source);
    const std::span<const note_event> events = events_of(source);
    plan.first_time = events.empty() ? 0 : events.front().time;
    classify_tracks(plan, source);
    if (std::string reason = check_waves(plan, source, waves); !reason.empty()) return {std::nullopt, reason};
    if (std::string reason = check_rows(plan, source); !reason.empty()) return {std::nullopt, reason};
    count_polyphony(plan, source, waves);
    if (std::string reason = check_capacity(plan, source, waves); !reason.empty()) {
        return {std::nullopt, reason};
    }

    module result = new_module(display_name, plan.speed);
    lay_out_channels(plan, source, waves, result, console);
    const std::int32_t last_row = place_events(result, source, waves, plan);
    finish_song(result, last_row, plan.channel_total);
    return {std::move(result), {}};
}

}  // namespace ddm2it
