#include "convert/convert.h"

#include "convert/placement.h"
#include "convert/plan.h"
#include "convert/song_end.h"

namespace ddm2it {

result<module> convert_song(std::string_view display_name, const song& source, const waveset& waves,
                            const conversion_options& options, const line_sink& print_line) {
    // The plan comes first, and with it every check: a song that does not fit
    // a module is refused before anything is printed or built.
    result<conversion_plan> plan = build_plan(source, waves, options);
    if (!plan) return plan.error();
    module target = new_module(display_name, *plan, source);
    print_track_lines(*plan, source, waves, print_line);
    const std::int32_t last_row = place_events(target, source, waves, *plan);
    finish_song(target, last_row, plan->channel_total, plan->pattern_rows);
    return target;
}

}  // namespace ddm2it
