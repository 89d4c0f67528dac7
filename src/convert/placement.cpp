#include "convert/placement.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <array>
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

    bool has(std::size_t c) const { return (bits_ & bit_of(c)) != 0; }

    // The lowest channel of the set that is also in `among`; `none` if there
    // is none.
    std::size_t lowest(std::uint64_t among) const {
        const std::uint64_t found = bits_ & among;
        return found == 0 ? none : static_cast<std::size_t>(std::countr_zero(found));
    }

    static constexpr std::size_t none = 64;

    // `visit` may drop the channel it is given.
    template <typename Visit>
    void for_each(Visit visit) {
        for (std::uint64_t bits = bits_; bits != 0; bits &= bits - 1) {
            visit(static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }

    // A module has at most max_channels channels, one bit each.
    static_assert(max_channels <= 64);
    static std::uint64_t bit_of(std::size_t c) { return std::uint64_t{1} << c; }

  private:
    std::uint64_t bits_ = 0;
};

std::uint8_t cell_note_of(std::uint8_t song_note) {
    return static_cast<std::uint8_t>(std::min(song_note + module_note_offset, int{highest_note}));
}

// No channel: a note that no channel of its track holds.
constexpr std::uint8_t no_channel = 0xFF;

// What placement keeps per track so that no event looks at every channel of
// its track.
//
// The rows of the events never go down, so a note that starts later never
// starts earlier than one before it, and as all notes of a track last the
// same number of rows (note_ends), never ends earlier either. The busy
// channels of a track are kept in a list in the order their notes started:
// the finished ones are a front part of the list (but for notes that never
// end, and notes of 0 rows on row 0, whose end row 0 marks no end), and the
// ones whose note started earliest are the front of the list.
struct track_channels {
    std::uint64_t mask = 0;  // the track's channels, one bit each
    // The busy channels whose note started on `earliest_row`, the earliest
    // start of the track's busy channels; empty when it is to be found again
    // from the front of the list.
    std::uint64_t earliest = 0;
    std::int32_t earliest_row = 0;
    // The first channel of the list not yet found finished; the list's end
    // when there is none.
    std::uint16_t unchecked = 0;
    // The channel that holds each note (its `note`), no_channel for none.
    // A note-on of a note goes to the channel that holds it, if any, so no
    // two channels of a track hold one note.
    std::array<std::uint8_t, 256> holder{};
};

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
          keys(song_source, conversion) {
        const std::size_t channel_count = channels.size();
        next.resize(channel_count + conversion.track_channels.size());
        previous.resize(next.size());
        tracks.resize(conversion.track_channels.size());
        for (std::size_t track = 0; track < tracks.size(); ++track) {
            const auto first = static_cast<std::size_t>(conversion.track_first_channel[track]);
            const auto count = static_cast<std::size_t>(conversion.track_channels[track]);
            track_channels& own = tracks[track];
            own.mask = count == 0 ? 0 : (~std::uint64_t{0} >> (64 - count)) << first;
            own.holder.fill(no_channel);
            const std::uint16_t end = list_end(track);
            own.unchecked = end;
            next[end] = end;
            previous[end] = end;
        }
        for (std::size_t c = 0; c < channel_count; ++c) vacant.add(c);
    }

    // The node that ends the list of a track's busy channels (the nodes
    // below channel_total are the channels).
    std::uint16_t list_end(std::size_t track) const {
        return static_cast<std::uint16_t>(channels.size() + track);
    }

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
    // The channels that hold no sounding note (start_row free_channel).
    channel_set vacant;
    // The busy channels whose note was found finished (end row reached); a
    // channel leaves the set when it leaves its track's list of busy ones.
    channel_set finished;
    std::vector<track_channels> tracks;
    // The lists of the tracks' busy channels, in the order their notes
    // started, linked through these; each track's list begins and ends at
    // its list_end.
    std::vector<std::uint16_t> next;
    std::vector<std::uint16_t> previous;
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

// The channel joins the back of its track's list of busy channels, its note
// having started on `row`, the latest start of the track.
void add_busy(placement& state, track_channels& track, std::size_t track_index, std::size_t c,
              std::int32_t row) {
    const std::uint16_t end = state.list_end(track_index);
    const auto node = static_cast<std::uint16_t>(c);
    const std::uint16_t last = state.previous[end];
    state.next[last] = node;
    state.previous[node] = last;
    state.next[node] = end;
    state.previous[end] = node;
    if (track.unchecked == end) track.unchecked = node;
    if (track.earliest != 0 && row == track.earliest_row) track.earliest |= channel_set::bit_of(c);
    state.vacant.drop(c);
}

// The channel leaves its track's list of busy channels and is free.
void drop_busy(placement& state, track_channels& track, std::size_t c) {
    const std::uint16_t before = state.previous[c];
    const std::uint16_t after = state.next[c];
    state.next[before] = after;
    state.previous[after] = before;
    if (track.unchecked == c) track.unchecked = after;
    track.earliest &= ~channel_set::bit_of(c);
    state.finished.drop(c);
    state.vacant.add(c);
}

// The channel's note ends; its handler goes with it.
void release_channel(placement& state, track_channels& track, std::size_t c) {
    if (!state.vacant.has(c)) drop_busy(state, track, c);
    state.channels[c].release();
    state.handled.drop(c);
    state.started.drop(c);
}

// Finds the busy channels of the track whose notes have finished by `row`:
// from the first one not found yet on, in the order their notes started,
// until one that has not.
void find_finished(placement& state, track_channels& track, std::size_t track_index, std::uint32_t row) {
    const std::uint16_t end = state.list_end(track_index);
    std::uint16_t c = track.unchecked;
    for (; c != end; c = state.next[c]) {
        const std::uint32_t end_row = state.channels[c].end_row;
        if (end_row > row) break;
        // End row 0 marks no end: such a note, of 0 rows on row 0, started
        // before every other.
        if (end_row != 0) state.finished.add(c);
    }
    track.unchecked = c;
}

// The busy channel of the track whose note started earliest, the lowest on
// ties. The track has busy channels.
std::size_t earliest_busy(placement& state, track_channels& track, std::size_t track_index) {
    if (track.earliest == 0) {
        const std::uint16_t end = state.list_end(track_index);
        const std::uint16_t front = state.next[end];
        track.earliest_row = state.channels[front].start_row;
        for (std::uint16_t c = front; c != end && state.channels[c].start_row == track.earliest_row;
             c = state.next[c]) {
            track.earliest |= channel_set::bit_of(c);
        }
    }
    return static_cast<std::size_t>(std::countr_zero(track.earliest));
}

// A note-off cuts the channel of its track that holds its note, if any.
void place_note_off(placement& state, const note_event& event, track_channels& track, cell* cells) {
    const std::uint8_t holder = track.holder[event.note];
    if (holder == no_channel) return;
    release_channel(state, track, holder);
    state.channels[holder].note = no_note;
    track.holder[event.note] = no_channel;
    cells[holder] = cell{note_cut, 0, 0, 0, 0};
}

// The channel for a note-on: first the lowest finished channel of the track
// is released (at most one per note-on); then the channel that holds this
// note, else the lowest free one, else the one whose note started earliest
// (the lowest on ties).
std::size_t channel_for_note_on(placement& state, const note_event& event, track_channels& track,
                                std::size_t track_index, std::int32_t row) {
    find_finished(state, track, track_index, static_cast<std::uint32_t>(row));
    if (const std::size_t done = state.finished.lowest(track.mask); done != channel_set::none) {
        release_channel(state, track, done);
    }
    if (const std::uint8_t holder = track.holder[event.note]; holder != no_channel) return holder;
    if (const std::size_t open = state.vacant.lowest(track.mask); open != channel_set::none) return open;
    return earliest_busy(state, track, track_index);
}

// The note starts on `chosen`: a note without a handler of its own goes on
// with the one the channel has.
void start_note(placement& state, std::size_t chosen, const note_event& event, track_channels& track,
                std::size_t track_index, std::int32_t row, std::uint8_t instrument, cell* cells) {
    channel_state& channel = state.channels[chosen];
    if (!state.vacant.has(chosen)) drop_busy(state, track, chosen);
    if (channel.note != no_note) track.holder[static_cast<std::size_t>(channel.note)] = no_channel;
    track.holder[event.note] = static_cast<std::uint8_t>(chosen);
    channel.start_row = row;
    channel.end_row = state.ends.end_row(event.track, static_cast<std::uint32_t>(row));
    channel.note = event.note;
    add_busy(state, track, track_index, chosen, row);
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
        track_channels& track = state.tracks[event.track];
        if (track.mask == 0) continue;
        cell* cells = cells_of(state, row);
        if (event.on == 0) {
            place_note_off(state, event, track, cells);
        } else {
            const std::size_t chosen = channel_for_note_on(state, event, track, event.track, row);
            start_note(state, chosen, event, track, event.track, row, instrument, cells);
        }
    }
    return row;
}

}  // namespace ddm2it
