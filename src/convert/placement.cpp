#include "convert/placement.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <limits>
#include <vector>

#include "convert/effects.h"
#include "convert/instrument_key.h"
#include "convert/sample_instrument.h"
#include "convert/song_rows.h"
#include "convert/timing.h"

namespace ddm2it {

namespace {

// A channel that holds no note; every song note is 0 or more.
constexpr std::int32_t no_note = -1;
constexpr std::int32_t free_channel = -1;

struct channel_state {
    std::int32_t note = no_note;
    std::int32_t start_row = free_channel;
    std::uint32_t end_row = 0;  // 0: none
    effect_handler handler = nullptr;
    // The command the handler wrote on the note's own row, which it writes
    // again on each later row of its span (effects.h).
    std::uint8_t effect_command = 0;

    void release() {
        start_row = free_channel;
        end_row = 0;
        handler = nullptr;
    }
};

// A set of channels, one bit each, visited in channel order.
class channel_set {
  public:
    void add(std::size_t c) { bits_ |= bit_of(c); }

    void drop(std::size_t c) { bits_ &= ~bit_of(c); }

    void clear() { bits_ = 0; }

    bool empty() const { return bits_ == 0; }

    // `visit` may drop the channel it is given.
    template <typename Visit>
    void for_each(Visit visit) {
        for (std::uint64_t bits = bits_; bits != 0; bits &= bits - 1) {
            visit(static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }

  private:
    // A module has at most max_channels channels, one bit each.
    static_assert(max_channels <= 64);
    static std::uint64_t bit_of(std::size_t c) { return std::uint64_t{1} << c; }

    std::uint64_t bits_ = 0;
};

std::uint8_t cell_note_of(std::uint8_t song_note) {
    return static_cast<std::uint8_t>(std::min(song_note + module_note_offset, int{highest_note}));
}

// Everything placement keeps from one event to the next.
struct placement {
    placement(module& target_module, const song& song_source, const waveset& song_waves,
              const conversion_plan& conversion)
        : target(target_module),
          source(song_source),
          waves(song_waves),
          plan(conversion),
          channels(static_cast<std::size_t>(conversion.channel_total)),
          rows_with_effects(effect_rows(conversion.speed)),
          rows(conversion),
          ends(conversion, song_source, song_waves),
          keys(song_source, conversion) {}

    module& target;
    const song& source;
    const waveset& waves;
    const conversion_plan& plan;
    std::vector<channel_state> channels;
    // The channels whose handler can still write, so that the effect pass
    // visits only those. A channel is in the set from the start of its note
    // while it has a handler, and leaves it once the handler is spent
    // (effect_rows), keeping the handler itself: a handler writes nothing on
    // the rows after that, so calling it there would change no cell, and the
    // channel's next note puts it back.
    channel_set handled;
    // The channels of `handled` whose note started on the row of the event
    // before, that is on their handler's first row.
    channel_set started;
    const std::int32_t rows_with_effects;  // effect_rows at the plan's speed
    // 0 = not made yet, else the 1-based number of the sample or instrument.
    std::vector<std::uint8_t> sample_of_wave = std::vector<std::uint8_t>(wave_index_count, 0);
    std::vector<std::uint8_t> instrument_of_key = std::vector<std::uint8_t>(instrument_key_count, 0);
    std::int32_t last_pattern = -1;
    std::int32_t effect_row = 0;  // the first row whose effects have not run
    // The rows below this one have their patterns.
    std::int64_t rows_opened = 0;
    // The cells of the row of the event before, found again only when the
    // row changes: finding a row takes a division, and most events share
    // their row with the one before.
    std::int32_t cells_row = -1;
    cell* cells_of_row = nullptr;
    row_counter rows;
    const note_ends ends;
    const key_indexer keys;
};

// The channels of an event's track: first to last - 1.
struct channel_run {
    std::size_t first = 0;
    std::size_t last = 0;
};

channel_run channels_of(const placement& state, std::size_t track) {
    const auto first = static_cast<std::size_t>(state.plan.track_first_channel[track]);
    return {first, first + static_cast<std::size_t>(state.plan.track_channels[track])};
}

// Every row up to `row` gets its pattern, also rows no event reaches.
void open_patterns_to(placement& state, std::int32_t row) {
    if (row < state.rows_opened) return;
    for (; state.last_pattern < row / state.plan.pattern_rows; ++state.last_pattern) {
        state.target.patterns.push_back(new_pattern(state.plan.pattern_rows, state.plan.channel_total));
        ++state.target.pattern_count;
    }
    state.rows_opened = std::int64_t{state.last_pattern + 1} * state.plan.pattern_rows;
}

// The cells of the event's row, whose pattern is open.
cell* cells_of(placement& state, std::int32_t row) {
    if (row != state.cells_row) {
        state.cells_row = row;
        state.cells_of_row = row_cells(state.target, state.plan.pattern_rows, row);
    }
    return state.cells_of_row;
}

// Effects run on the rows before `row`, with the channels as they stand
// before the event on it. Rows reached while no handler can write are
// skipped: there the pass would write nothing. On a note's own row its
// channel's handler is called on the note's cell, and on each later row of
// its span the command it wrote there is stored again (effects.h).
// The channels on their note's own row are those in `started`, which holds
// any only on the first row the pass reaches: notes start on their event's
// row, and the pass reaches that row once the events on it are placed,
// before any later row. Their handlers run first; the store of the
// remembered command that every channel then gets writes on them the byte
// just written, which changes nothing. So the loop over the channels has no
// branch that follows the song's notes.
void run_effects_to(placement& state, std::int32_t row) {
    channel_state* const channels = state.channels.data();
    for (; state.effect_row < row && !state.handled.empty(); ++state.effect_row) {
        const std::int32_t effect_row = state.effect_row;
        cell* const cells = row_cells(state.target, state.plan.pattern_rows, effect_row);
        state.started.for_each([&](std::size_t c) {
            channels[c].handler(cells[c], 0, state.plan.speed);
            channels[c].effect_command = cells[c].command;
        });
        state.started.clear();
        // The channels whose note started on `last_start` or before write
        // their last row here (rows since start + 1 >= effect_rows).
        const std::int32_t last_start = effect_row + 1 - state.rows_with_effects;
        state.handled.for_each([&](std::size_t c) {
            cells[c].command = channels[c].effect_command;
            if (channels[c].start_row <= last_start) state.handled.drop(c);
        });
    }
    state.effect_row = std::max(state.effect_row, row);
}

// The number of the instrument for the event's key, made on first use (by a
// note-off too), with its wave's sample before it.
std::uint8_t instrument_for(placement& state, const note_event& event) {
    const instrument_key key = state.keys.key_of(event);
    std::uint8_t& instrument_number = state.instrument_of_key[key.index()];
    if (instrument_number != 0) return instrument_number;
    const wave& sound = state.waves.waves[key.wave];
    std::uint8_t& sample_number = state.sample_of_wave[key.wave];
    module& target = state.target;
    if (sample_number == 0) {
        target.samples.push_back(make_sample(sound));
        sample_number = static_cast<std::uint8_t>(++target.sample_count);
    }
    const envelope_presets presets{volume_envelopes[key.volume_selector], nullptr,
                                   pitch_envelopes[key.pitch_selector]};
    target.instruments.push_back(
        make_instrument(sound.name, sample_number, static_cast<std::int32_t>(key.new_note_action), &presets));
    instrument_number = static_cast<std::uint8_t>(++target.instrument_count);
    return instrument_number;
}

// The channel's note ends; its handler goes with it.
void release_channel(placement& state, std::size_t c) {
    state.channels[c].release();
    state.handled.drop(c);
    state.started.drop(c);
}

// A note-off cuts the lowest channel of its track that holds its note. The
// channel is found by selecting, not by a branch per channel (which channel
// holds a note follows the song's notes): from the last channel down, each
// one that holds the note replaces the one found before.
void place_note_off(placement& state, const note_event& event, channel_run run, cell* cells) {
    std::size_t holder = run.last;
    for (std::size_t c = run.last; c-- > run.first;) holder = state.channels[c].note == event.note ? c : holder;
    if (holder == run.last) return;
    release_channel(state, holder);
    state.channels[holder].note = no_note;
    cells[holder] = cell{note_cut, 0, 0, 0, 0};
}

// The channel for a note-on, found in one pass over the track's channels: the
// lowest finished one, which is released (at most one per note-on); the
// lowest that holds this note; and the one whose note started earliest, the
// released one counting as free (a free channel first, the lowest on ties).
std::size_t channel_for_note_on(placement& state, const note_event& event, channel_run run,
                                std::int32_t row) {
    std::size_t released = run.last;
    std::size_t same_note = run.last;
    std::size_t earliest = run.last;
    std::int32_t earliest_start = std::numeric_limits<std::int32_t>::max();  // above every start
    // Each choice is made by selecting a value, not by a branch: which
    // channel a test picks follows the song's notes, in no order that a
    // branch predictor could learn.
    for (std::size_t c = run.first; c < run.last; ++c) {
        const channel_state& candidate = state.channels[c];
        const bool finished =
            (candidate.end_row != 0) & (candidate.end_row <= static_cast<std::uint32_t>(row));
        const bool release_this = (released == run.last) & finished;
        released = release_this ? c : released;
        same_note = ((same_note == run.last) & (candidate.note == event.note)) ? c : same_note;
        const std::int32_t start = release_this ? free_channel : candidate.start_row;
        const bool earlier = start < earliest_start;
        earliest = earlier ? c : earliest;
        earliest_start = earlier ? start : earliest_start;
    }
    if (released != run.last) release_channel(state, released);
    return same_note != run.last ? same_note : earliest;
}

// The note starts on `chosen`: a note without a handler of its own goes on
// with the one the channel has.
void start_note(placement& state, std::size_t chosen, const note_event& event, std::int32_t row,
                std::uint8_t instrument, cell* cells) {
    channel_state& channel = state.channels[chosen];
    channel.start_row = row;
    channel.end_row = state.ends.end_row(event.track, static_cast<std::uint32_t>(row));
    channel.note = event.note;
    if (const effect_handler handler = handler_for(event.pitch_fx, event.volume_fx); handler != nullptr) {
        channel.handler = handler;
    }
    // A channel without a handler is in neither set.
    if (channel.handler != nullptr) {
        state.handled.add(chosen);
        state.started.add(chosen);
    }
    cells[chosen] = cell{cell_note_of(event.note), instrument, 0, 0, 0};
}

}  // namespace

std::int32_t place_events(module& target, const song& source, const waveset& waves,
                          const conversion_plan& plan) {
    // The plan's checks hold a song to the channels a module has.
    assert(plan.channel_total <= max_channels);
    placement state(target, source, waves, plan);
    std::int32_t row = -1;
    for (const note_event& event : events_of(source)) {
        row = static_cast<std::int32_t>(state.rows.row_of(event.time));
        open_patterns_to(state, row);
        run_effects_to(state, row);
        const std::uint8_t instrument = instrument_for(state, event);
        const channel_run run = channels_of(state, event.track);
        if (run.first == run.last) continue;
        cell* cells = cells_of(state, row);
        if (event.on == 0) {
            place_note_off(state, event, run, cells);
        } else {
            const std::size_t chosen = channel_for_note_on(state, event, run, row);
            start_note(state, chosen, event, row, instrument, cells);
        }
    }
    return row;
}

}  // namespace ddm2it
