/*
 * Builds two lists of timed steps, one for reading a song file and one for converting a loaded
 * song. Each step has a preparation, which runs the earlier work and packs the result in a
 * std::any, and a run function, which takes that same object back out by reference and does only
 * its own work. A failure during preparation is thrown as a std::runtime_error. Reader steps start
 * from the file's bytes, conversion steps from a song and a waveset. Both kinds keep views or
 * pointers to what they were given, so that input must outlive the run.
 */
#include "stage_access.h"

#include <stdexcept>

#include "convert/fit_checks.h"
#include "convert/module.h"
#include "convert/placement.h"
#include "convert/plan.h"
#include "convert/song_end.h"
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

// Decodes the file and moves the events out of the local result, so a large song is not copied. A
// file that cannot be read throws with the reader's reason.
reader_state reader_input(std::span<const std::uint8_t> file) {
    byte_source source = memory_source(file);
    byte_reader bytes(source);
    result<song> stored = read_stored_song(bytes);
    if (!stored) throw std::runtime_error(stored.reason());
    return {stored->track_count, std::move(stored->events)};
}

// Serves both as the timed body of the prune step and as preparation for the sort step.
void find_pruned(reader_state& state) {
    if (const checked pruned = prune_zero_length_notes(state.events, state.track_count); !pruned) {
        throw std::runtime_error(pruned.reason());
    }
}

// Casting to a reference gives the object held in the std::any itself, so steps change it in place
// and the timing includes no copy. Another held type throws std::bad_any_cast.
reader_state& reader(std::any& state) {
    return std::any_cast<reader_state&>(state);
}

// The conversion as far as it has gone.
struct conversion_state {
    // Both pointers are borrowed from the caller of prepare_conversion.
    const song* source = nullptr;
    const waveset* waves = nullptr;
    conversion_plan plan;
    module target;
    std::string console;
    checked outcome;  // kept, so the checks' work is not optimised away
    // Stays -1 until place_events has run; finish_song needs the real value.
    std::int32_t last_row = -1;
};

// How far a stage's input goes through convert_song before the stage runs
// (the generated songs fit, so the plan is always made).
enum class prepared { loaded, planned, built, placed };

// The run member is a plain function pointer, so the lambdas in the table cannot capture and must
// reach everything through the state.
struct named_step {
    const char* name;
    prepared input;
    void (*run)(conversion_state&);
};

// The levels are cumulative and follow the enum's order: planned stops after build_plan, built
// adds new_module, and placed also runs place_events and stores its last row.
void prepare(conversion_state& s, prepared input) {
    if (input == prepared::loaded) return;
    result<conversion_plan> plan = build_plan(*s.source, *s.waves, {});
    if (!plan) throw std::runtime_error("generated song does not fit: " + plan.reason());
    s.plan = std::move(*plan);
    if (input == prepared::planned) return;
    s.target = new_module("bench", s.plan, *s.source);
    if (input == prepared::built) return;
    s.last_row = place_events(s.target, *s.source, *s.waves, s.plan);
}

// The steps of convert_song, each on the input convert_song gives it; the
// steps of the plan are run again on a finished plan, which gives them the
// same work.
const std::vector<named_step>& steps() {
    // Built on the first call and then kept, so the indexes captured in conversion_stages stay
    // valid.
    static const std::vector<named_step> all{
        {"  build_plan (checks, speed, modes, polyphony, layout)", prepared::loaded,
         [](conversion_state& s) {
             // The plan goes into a local and is destroyed within the run; only the success or the
             // error is kept in the outcome.
             result<conversion_plan> plan = build_plan(*s.source, *s.waves, {});
             s.outcome = plan ? checked{} : checked{plan.error()};
         }},
        {"    check_events", prepared::loaded,
         [](conversion_state& s) { s.outcome = check_events(*s.source); }},
        {"    classify_tracks", prepared::planned,
         [](conversion_state& s) { classify_tracks(s.plan, *s.source); }},
        {"    check_waves, check_rows", prepared::planned,
         [](conversion_state& s) {
             s.outcome = check_waves(s.plan, *s.source, *s.waves);
             // Runs only when check_waves passed, so an earlier failure is not overwritten.
             if (s.outcome) s.outcome = check_rows(s.plan, *s.source);
         }},
        {"    count_polyphony", prepared::planned,
         [](conversion_state& s) { count_polyphony(s.plan, *s.source, *s.waves); }},
        {"    check_capacity", prepared::planned,
         [](conversion_state& s) { s.outcome = check_capacity(s.plan, *s.source, *s.waves); }},
        {"  new_module, print_track_lines", prepared::planned,
         [](conversion_state& s) {
             s.target = new_module("bench", s.plan, *s.source);
             print_track_lines(s.plan, *s.source, *s.waves, append_lines_to(s.console));
         }},
        {"  place_events", prepared::built,
         [](conversion_state& s) { s.last_row = place_events(s.target, *s.source, *s.waves, s.plan); }},
        {"  finish_song", prepared::placed,
         [](conversion_state& s) {
             finish_song(s.target, s.last_row, s.plan.channel_total, s.plan.pattern_rows);
         }},
    };
    return all;
}

}  // namespace

std::vector<stage_timer> reader_stages() {
    std::vector<stage_timer> stages;
    // Preparation stores only the span, because the decoding itself is what this step times.
    stages.push_back({"  read_stored_song (read the file as stored)",
                      [](std::span<const std::uint8_t> file) { return std::any(file); }, nullptr,
                      [](std::any& state) {
                          const auto file = std::any_cast<std::span<const std::uint8_t>>(state);
                          const reader_state decoded = reader_input(file);
                          // The empty asm claims to use the events pointer and to touch memory, so
                          // the compiler must treat the decoded events as needed.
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
                          // Sorts the held events in place, so a second run on the same state
                          // would start from sorted input; prepare again before each timing.
                          reader_state& s = reader(state);
                          sort_events(s.events);
                      }});
    return stages;
}

std::vector<stage_timer> conversion_stages() {
    std::vector<stage_timer> stages;
    for (std::size_t k = 0; k < steps().size(); ++k) {
        // The null second field is the reader's prepare; conversion steps fill prepare_conversion
        // instead, and reader steps do the reverse.
        stages.push_back({steps()[k].name, nullptr,
                          [k](const song& source, const waveset& waves) {
                              conversion_state state;
                              state.source = &source;
                              state.waves = &waves;
                              prepare(state, steps()[k].input);
                              return std::any(std::move(state));
                          },
                          [k](std::any& state) { steps()[k].run(std::any_cast<conversion_state&>(state)); }});
    }
    return stages;
}

}  // namespace ddm2it::bench
