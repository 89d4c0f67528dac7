#include "stage_access.h"

#include <stdexcept>

#include "convert/conversion_passes.h"
#include "convert/module.h"
#include "input/byte_reader.h"
#include "input/song_steps.h"
#include "input/sort_events.h"

namespace ddm2it::bench {

namespace {

// The reader's input: the file's events in file order.
struct reader_state {
    std::int32_t track_count = 0;
    std::vector<note_event> events;
};

reader_state reader_input(std::span<const std::uint8_t> file) {
    byte_source source = memory_source(file);
    byte_reader bytes(source);
    result<song> stored = read_stored_song(bytes);
    if (!stored) throw std::runtime_error(stored.reason());
    return {stored->track_count, std::move(stored->events)};
}

void find_pruned(reader_state& state) {
    if (const checked pruned = prune_zero_length_notes(state.events, state.track_count); !pruned) {
        throw std::runtime_error(pruned.reason());
    }
}

reader_state& reader(std::any& state) {
    return std::any_cast<reader_state&>(state);
}

// The conversion as far as it has gone.
struct conversion_state {
    const song* source = nullptr;
    const waveset* waves = nullptr;
    conversion_plan plan;
    module target;
    std::string console;
    std::string reason;  // kept, so the checks' work is not optimised away
    std::int32_t last_row = -1;
};

// The steps of convert_song, in its order, without the refusals (the
// generated songs fit).
using conversion_step = void (*)(conversion_state&);

struct named_step {
    const char* name;
    conversion_step run;
};

const std::vector<named_step>& steps() {
    static const std::vector<named_step> all{
        {"  check_events", [](conversion_state& s) { s.reason = check_events(*s.source); }},
        {"  speed, classify_tracks",
         [](conversion_state& s) {
             s.plan.speed = song_speed(*s.source);
             const auto events = events_of(*s.source);
             s.plan.first_time = events.empty() ? 0 : events.front().time;
             classify_tracks(s.plan, *s.source);
         }},
        {"  check_waves, check_rows",
         [](conversion_state& s) {
             s.reason = check_waves(s.plan, *s.source, *s.waves);
             s.reason += check_rows(s.plan, *s.source);
         }},
        {"  count_polyphony", [](conversion_state& s) { count_polyphony(s.plan, *s.source, *s.waves); }},
        {"  check_capacity",
         [](conversion_state& s) { s.reason = check_capacity(s.plan, *s.source, *s.waves); }},
        {"  new_module, lay_out_channels",
         [](conversion_state& s) {
             s.target = new_module("bench", s.plan.speed);
             lay_out_channels(s.plan, *s.source, *s.waves, s.target, s.console);
         }},
        {"  place_events",
         [](conversion_state& s) { s.last_row = place_events(s.target, *s.source, *s.waves, s.plan); }},
        {"  finish_song",
         [](conversion_state& s) { finish_song(s.target, s.last_row, s.plan.channel_total); }},
    };
    return all;
}

}  // namespace

std::vector<stage_timer> reader_stages() {
    std::vector<stage_timer> stages;
    stages.push_back({"  read_stored_song (read the file as stored)",
                      [](std::span<const std::uint8_t> file) { return std::any(file); }, nullptr,
                      [](std::any& state) {
                          const auto file = std::any_cast<std::span<const std::uint8_t>>(state);
                          const reader_state decoded = reader_input(file);
                          asm volatile("" : : "g"(decoded.events.data()) : "memory");
                      }});
    stages.push_back({"  prune_zero_length_notes (check, prune)",
                      [](std::span<const std::uint8_t> file) { return std::any(reader_input(file)); },
                      nullptr, [](std::any& state) { find_pruned(reader(state)); }});
    stages.push_back({"  sort_events",
                      [](std::span<const std::uint8_t> file) {
                          reader_state state = reader_input(file);
                          find_pruned(state);
                          return std::any(std::move(state));
                      },
                      nullptr,
                      [](std::any& state) {
                          reader_state& s = reader(state);
                          sort_events(s.events);
                      }});
    return stages;
}

std::vector<stage_timer> conversion_stages() {
    std::vector<stage_timer> stages;
    for (std::size_t k = 0; k < steps().size(); ++k) {
        stages.push_back({steps()[k].name, nullptr,
                          [k](const song& source, const waveset& waves) {
                              conversion_state state;
                              state.source = &source;
                              state.waves = &waves;
                              for (std::size_t i = 0; i < k; ++i) steps()[i].run(state);
                              return std::any(std::move(state));
                          },
                          [k](std::any& state) { steps()[k].run(std::any_cast<conversion_state&>(state)); }});
    }
    return stages;
}

}  // namespace ddm2it::bench
