#include "midi/midi_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/ddm_files.h"
#include "fixtures/field_builders.h"
#include "support/model_builders.h"

namespace ddm2it::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using lines = std::vector<std::string>;
using fixtures::make_track;

// A reader of Standard MIDI Files written for these tests alone: it checks the
// chunk structure and turns every event of a track into a line of text with
// its absolute tick, "130 on 0 60 127", so that expected tracks read as lists.
struct midi_read {
    int format = -1;
    int division = -1;
    std::vector<lines> tracks;
};

// Reads bytes from begin up to, but not including, end and throws when a read would pass end. It
// keeps a reference to the bytes, so they must outlive the cursor.
class midi_cursor {
  public:
    midi_cursor(const bytes& data, std::size_t begin, std::size_t end) : data_(data), at_(begin), end_(end) {}
    bool done() const { return at_ == end_; }
    std::uint8_t byte() {
        if (at_ >= end_) throw std::runtime_error("read past the end of the chunk");
        return data_[at_++];
    }
    std::uint32_t big_endian(int width) {
        std::uint32_t value = 0;
        // Each step moves the earlier bytes up by eight bits: 01 02 gives 0x01, then 0x0102 = 258.
        // A width above 4 would push the first bytes out of the 32 bits.
        for (int i = 0; i < width; ++i) value = (value << 8) | byte();
        return value;
    }
    // Collects seven bits a byte until one has its high bit clear. For 81 00 the value is 1 after
    // the first byte and (1 << 7) | 0 = 128 after the second.
    std::uint32_t quantity() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) return value;
        }
        throw std::runtime_error("variable-length quantity longer than four bytes");
    }
    std::string text(std::size_t n) {
        std::string result;
        for (std::size_t i = 0; i < n; ++i) result += static_cast<char>(byte());
        return result;
    }
    std::size_t position() const { return at_; }
    void skip(std::size_t n) {
        // Comparing with the bytes left, not at_ + n with end_, keeps a huge n from wrapping
        // around; at_ <= end_ holds here, so the subtraction does not wrap either.
        if (n > end_ - at_) throw std::runtime_error("skip past the end");
        at_ += n;
    }

  private:
    const bytes& data_;
    std::size_t at_;
    std::size_t end_;
};

// Each event is a delta time, a status byte and its data; adding up the deltas gives the absolute
// tick put in front of the line. A valid track has one end event, and it is the last thing in the
// chunk.
lines read_track(midi_cursor& in) {
    lines events;
    // 64 bits wide, so that deltas adding up past 32 bits show as a large tick instead of wrapping
    // to a small one.
    std::uint64_t tick = 0;
    bool ended = false;
    while (!in.done()) {
        if (ended) throw std::runtime_error("events after the end of the track");
        tick += in.quantity();
        const std::string at = std::to_string(tick) + " ";
        const std::uint8_t status = in.byte();
        // MIDI lets an event leave out a status equal to the one before. These tests expect each
        // event to carry its own, so a data byte in this place is an error.
        if (status < 0x80) throw std::runtime_error("running status is not expected");
        const int channel = status & 0x0F;
        const std::string ch = std::to_string(channel) + " ";
        switch (status & 0xF0) {
            case 0x80: {
                // The note is read in a statement of its own because the operands of + may be
                // evaluated in any order: two byte() calls in one expression could swap note and
                // velocity.
                const int note = in.byte();
                events.push_back(at + "off " + ch + std::to_string(note) + " " + std::to_string(in.byte()));
                break;
            }
            case 0x90: {
                const int note = in.byte();
                events.push_back(at + "on " + ch + std::to_string(note) + " " + std::to_string(in.byte()));
                break;
            }
            case 0xB0: {
                const int number = in.byte();
                events.push_back(at + "control " + ch + std::to_string(number) + " " +
                                 std::to_string(in.byte()));
                break;
            }
            case 0xC0:
                events.push_back(at + "program " + ch + std::to_string(in.byte()));
                break;
            case 0xF0: {
                // For 0xF0 to 0xFF the low four bits belong to the status and are no channel. Meta
                // events, 0xFF, are the one kind accepted; system exclusive data throws.
                if (status != 0xFF) throw std::runtime_error("unexpected system event");
                const int type = in.byte();
                const std::uint32_t length = in.quantity();
                // The types of fixed size are matched together with their length, so a tempo of,
                // say, two bytes falls through to the throw instead of putting the reader out of
                // step.
                if (type == 0x03) {
                    events.push_back(at + "name " + in.text(length));
                } else if (type == 0x01) {
                    events.push_back(at + "text " + in.text(length));
                } else if (type == 0x21 && length == 1) {
                    events.push_back(at + "port " + std::to_string(in.byte()));
                } else if (type == 0x51 && length == 3) {
                    events.push_back(at + "tempo " + std::to_string(in.big_endian(3)));
                } else if (type == 0x2F && length == 0) {
                    events.push_back(at + "end");
                    ended = true;
                } else {
                    throw std::runtime_error("unexpected meta event " + std::to_string(type));
                }
                break;
            }
            default:
                throw std::runtime_error("unexpected status " + std::to_string(status));
        }
    }
    if (!ended) throw std::runtime_error("track without an end-of-track event");
    return events;
}

// Checks the header, then takes chunks until the bytes run out instead of counting to the header's
// number. Extra chunks or stray bytes at the end are noticed that way, and the count is compared
// afterwards.
midi_read read_midi(const bytes& file) {
    midi_cursor in(file, 0, file.size());
    if (in.text(4) != "MThd" || in.big_endian(4) != 6) throw std::runtime_error("no MThd header of 6 bytes");
    midi_read result;
    result.format = static_cast<int>(in.big_endian(2));
    const std::uint32_t track_count = in.big_endian(2);
    result.division = static_cast<int>(in.big_endian(2));
    while (!in.done()) {
        if (in.text(4) != "MTrk") throw std::runtime_error("chunk other than MTrk");
        const std::uint32_t length = in.big_endian(4);
        const std::size_t begin = in.position();
        // Has to come before the track's cursor is made, which takes its end without checking.
        if (begin + length > file.size()) throw std::runtime_error("track chunk past the end of the file");
        // The track gets a cursor of its own that ends with the chunk, so an event running over
        // the chunk's length throws instead of reading into the next one. The outer cursor does
        // not move meanwhile and skips the chunk afterwards.
        midi_cursor track(file, begin, begin + length);
        result.tracks.push_back(read_track(track));
        in.skip(length);
    }
    if (result.tracks.size() != track_count)
        throw std::runtime_error("track count differs from the header's");
    return result;
}

midi_read midi_of(const song& source, const waveset& waves) {
    const result<byte_buffer> file = write_midi(source, waves);
    if (!file) throw std::runtime_error(file.reason());
    // The file stays within the size the writer allows for before writing.
    if (std::cmp_greater(file->bytes().size(), midi_largest_size(source, waves)))
        throw std::runtime_error("file larger than midi_largest_size");
    return read_midi(bytes(file->bytes().begin(), file->bytes().end()));
}

bytes appended(void (*append)(byte_buffer&, std::uint32_t), std::uint32_t value) {
    byte_buffer buffer = make_buffer();
    append(buffer, value);
    return bytes(buffer.bytes().begin(), buffer.bytes().end());
}

// Values and their variable-length encodings, seven bits a byte with the
// high bit set on every byte but the last, as MIDI files write delta times.
TEST(MidiWriter, VariableLengthQuantitiesMatchTheFormatsExamples) {
    const struct {
        std::uint32_t value;
        bytes encoded;
    } cases[] = {
        {0x00000000, {0x00}},
        {0x00000040, {0x40}},
        {0x0000007F, {0x7F}},
        {0x00000080, {0x81, 0x00}},
        {0x00002000, {0xC0, 0x00}},
        {0x00003FFF, {0xFF, 0x7F}},
        {0x00004000, {0x81, 0x80, 0x00}},
        {0x00100000, {0xC0, 0x80, 0x00}},
        {0x001FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x00200000, {0x81, 0x80, 0x80, 0x00}},
        {0x08000000, {0xC0, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // The values lie on both sides of each change in length: 0x7F fits one byte, 0x80 needs two.
    // 0x2000 is 64 x 128 + 0, hence 0x40 with the high bit set, C0, and then 00.
    for (const auto& c : cases) EXPECT_EQ(appended(append_vlq, c.value), c.encoded) << c.value;
}

TEST(MidiWriter, BigEndianAppendsAndPatches) {
    EXPECT_EQ(appended(append_u16_be, 0x1234), (bytes{0x12, 0x34}));
    EXPECT_EQ(appended(append_u32_be, 0x12345678), (bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(appended(append_u32_be, 6), (bytes{0, 0, 0, 6}));
    // A patch overwrites four written bytes, highest first, and no others.
    byte_buffer buffer = make_buffer();
    for (const int b : {1, 2, 3, 4, 5, 6}) append_byte(buffer, b);
    patch_u32_be(buffer, 1, 0xA1B2C3D4);
    EXPECT_EQ(bytes(buffer.bytes().begin(), buffer.bytes().end()), (bytes{1, 0xA1, 0xB2, 0xC3, 0xD4, 6}));
}

TEST(MidiWriter, NotesVolumesAndPans) {
    const struct {
        int song_note, midi_note;
    } notes[] = {{0, 35}, {25, 60}, {92, 127}, {93, 127}, {127, 127}};
    // The MIDI note is the song's note plus 35, held at 127: 25 gives 60, 92 gives 127 exactly,
    // and 93 would give 128.
    for (const auto& c : notes) {
        EXPECT_EQ(midi_note_of(static_cast<std::uint8_t>(c.song_note)), c.midi_note) << c.song_note;
    }
    const struct {
        int left, right, volume, pan;
    } settings[] = {
        {0, 0, 0, 64},      {255, 255, 127, 64}, {128, 128, 127, 64}, {64, 64, 64, 64}, {255, 0, 127, 0},
        {0, 255, 127, 127}, {1, 0, 0, 63},       {0, 1, 0, 64},       {0, 4, 2, 65},    {4, 0, 2, 63},
        {5, 0, 2, 62},      {100, 90, 95, 61},   {200, 100, 127, 39},
    };
    // The volumes are the mean of both sides, rounded down and held at 127: 100 and 90 give 95.
    // The pans are 64 plus a quarter of right minus left, rounded down and not towards 64: 5 and 0
    // give 62.75, so 62, while 0 and 1 give 64.25, so 64.
    for (const auto& c : settings) {
        const auto left = static_cast<std::uint8_t>(c.left);
        const auto right = static_cast<std::uint8_t>(c.right);
        EXPECT_EQ(midi_volume_of(left, right), c.volume) << c.left << " " << c.right;
        EXPECT_EQ(midi_pan_of(left, right), c.pan) << c.left << " " << c.right;
    }
}

TEST(MidiWriter, ChannelsSkipTenAndEveryFifteenTracksTakeTheNextPort) {
    const struct {
        int track, port, channel;
    } cases[] = {{0, 0, 0},  {8, 0, 8},  {9, 0, 10},  {14, 0, 15},
                 {15, 1, 0}, {23, 1, 8}, {24, 1, 10}, {30, 2, 0}};
    // Fifteen tracks fill a port, and the place within it moves up by one from 9 on. Track 24 is
    // 15 + 9, so port 1 and channel 10; channel 9, counted from 0, is the one General MIDI keeps
    // for percussion.
    for (const auto& c : cases) {
        const midi_place place = midi_place_of(c.track);
        EXPECT_EQ(place.port, c.port) << c.track;
        EXPECT_EQ(place.channel, c.channel) << c.track;
    }
}

TEST(MidiWriter, TrackNamesComeFromTheWaves) {
    const waveset waves = make_waveset({make_wave("lead", 4), make_wave("", 4)});
    EXPECT_EQ(midi_track_name(waves, 0), "lead");
    EXPECT_EQ(midi_track_name(waves, 1), "wave 1");
    EXPECT_EQ(midi_track_name(waves, 2), "missing wave 2");
}

// A song read from its file, so that the zero-length notes are pruned as for
// the module. Times start at 1000: ticks count from the first event.
TEST(MidiWriter, EveryNoteAtItsTickWithTheTracksSettings) {
    fixtures::song_to_write song_fields;
    song_fields.tracks = {
        make_track(0, 8, 100, 60),   // lead
        make_track(3, 8, 50, 50),    // no events
        make_track(2, 8, 255, 255),  // drums: no note-offs
        make_track(1, 8, 0, 255),    // only a zero-length note
        make_track(9, 8, 1, 0),      // a wave the waveset lacks
    };
    song_fields.events = {
        note_on(1000, 0, 25),  note_off(1130, 0, 25), note_on(1130, 0, 30),
        note_off(1250, 0, 30), note_on(1200, 0, 40),  note_off(1200, 0, 40),  // zero-length: pruned
        note_on(1000, 2, 10),  note_on(1060, 2, 10),  note_on(1061, 2, 12),
        note_on(1300, 3, 5),   note_off(1300, 3, 5),  // zero-length: pruned
        note_on(1100, 4, 60),  note_off(1200, 4, 60),
    };
    const auto source = read_song(fixtures::build_song(song_fields));
    ASSERT_TRUE(source) << source.reason();
    const waveset waves = make_waveset({make_wave("lead", 4), make_wave("", 4), make_wave("kick", 4)});

    const midi_read file = midi_of(*source, waves);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 120);
    ASSERT_EQ(file.tracks.size(), 4u);  // the tempo, then song tracks 0, 2 and 4
    // The last event lies 250 units after the first: every track ends there.
    EXPECT_EQ(file.tracks[0], (lines{"0 tempo 1000000", "250 end"}));
    EXPECT_EQ(file.tracks[1],
              (lines{"0 name lead", "0 program 0 0", "0 control 0 7 80", "0 control 0 10 54", "0 on 0 60 127",
                     "130 off 0 60 64", "130 on 0 65 127", "250 off 0 65 64", "250 end"}));
    EXPECT_EQ(file.tracks[2], (lines{"0 name kick", "0 program 1 2", "0 control 1 7 127", "0 control 1 10 64",
                                     "0 on 1 45 127", "1 off 1 45 64", "60 on 1 45 127", "61 off 1 45 64",
                                     "61 on 1 47 127", "62 off 1 47 64", "250 end"}));
    EXPECT_EQ(file.tracks[3], (lines{"0 name missing wave 9", "0 program 2 9", "0 control 2 7 0",
                                     "0 control 2 10 63", "100 on 2 95 127", "200 off 2 95 64", "250 end"}));
}

TEST(MidiWriter, NoteOffsPairWithTheLatestOpenNoteOfTheirMidiNote) {
    const song source = make_song({make_track(0, 0, 0, 0), make_track(0, 0, 0, 0)},
                                  {
                                      note_on(0, 0, 25),
                                      note_on(10, 0, 25),    // struck again: the first ends here
                                      note_off(20, 0, 25),   // ends the second
                                      note_off(30, 0, 25),   // nothing open: left out
                                      note_on(40, 0, 93),    // MIDI 127
                                      note_on(50, 0, 100),   // also MIDI 127: ends the one before
                                      note_off(60, 0, 93),   // ends MIDI 127
                                      note_off(70, 0, 100),  // nothing open: left out
                                      note_on(80, 0, 26),    // never closed: ends with the song
                                      note_on(90, 1, 0),
                                      note_off(100, 1, 0),
                                  });
    const midi_read file = midi_of(source, make_waveset({make_wave("w", 4)}));
    ASSERT_EQ(file.tracks.size(), 3u);
    // Four lines come before the notes here: name, program, volume and pan. A port or a bank
    // select would add another, which this track does not have.
    const lines notes(file.tracks[1].begin() + 4, file.tracks[1].end());
    // The note struck at 80 ends at 100, the time of the last event of the whole song, which is on
    // the other track.
    EXPECT_EQ(notes, (lines{"0 on 0 60 127", "10 off 0 60 64", "10 on 0 60 127", "20 off 0 60 64",
                            "40 on 0 127 127", "50 off 0 127 64", "50 on 0 127 127", "60 off 0 127 64",
                            "80 on 0 61 127", "100 off 0 61 64", "100 end"}));
}

// Songs of random events, many of them struck again while they sound, note-offs
// without note-ons and notes above 92 that share MIDI note 127: whatever the
// song, every note-on of the song is in the file once, at its tick, and on
// every channel each note-on is followed by exactly one note-off before the
// same note starts again.
TEST(MidiWriter, EveryNoteOnOfARandomSongIsPairedWithOneNoteOff) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        fixtures::song_to_write song_fields;
        const auto tracks = 1 + random() % 20;
        for (std::size_t t = 0; t < tracks; ++t) song_fields.tracks.push_back(make_track(0, 0, 0, 0));
        const auto events = random() % 300;
        for (std::size_t i = 0; i < events; ++i) {
            const auto time = static_cast<std::uint32_t>(random() % 500);
            const auto track = static_cast<std::uint8_t>(random() % tracks);
            const auto note =
                static_cast<std::uint8_t>(random() % 4 == 0 ? 90 + random() % 38 : 20 + random() % 4);
            song_fields.events.push_back(random() % 2 == 0 ? note_on(time, track, note)
                                                           : note_off(time, track, note));
        }
        const auto source = read_song(fixtures::build_song(song_fields));
        ASSERT_TRUE(source) << source.reason();
        const midi_read file = midi_of(*source, make_waveset({make_wave("w", 4)}));

        // The song's note-ons as "tick note", and the file's.
        std::multiset<std::string> song_note_ons;
        std::set<int> tracks_with_events;
        std::set<int> tracks_with_note_offs;
        for (std::int32_t i = 0; i < source->event_count; ++i) {
            const note_event& e = source->events[static_cast<std::size_t>(i)];
            tracks_with_events.insert(e.track);
            if (e.on == 0) tracks_with_note_offs.insert(e.track);
            if (e.on == 0) continue;
            song_note_ons.insert(std::to_string(e.track) + " " +
                                 std::to_string(e.time - source->events[0].time) + " " +
                                 std::to_string(std::min(e.note + 35, 127)));
        }
        ASSERT_EQ(file.tracks.size(), tracks_with_events.size() + 1) << "round " << round;
        std::multiset<std::string> file_note_ons;
        auto song_track = tracks_with_events.begin();
        for (std::size_t k = 1; k < file.tracks.size(); ++k, ++song_track) {
            std::map<int, bool> sounding;
            for (const std::string& event : file.tracks[k]) {
                std::istringstream in(event);
                std::string tick, kind;
                int channel = 0, note = 0;
                in >> tick >> kind >> channel >> note;
                if (kind == "on") {
                    EXPECT_FALSE(sounding[note]) << "round " << round << ": " << event;
                    sounding[note] = true;
                    file_note_ons.insert(std::to_string(*song_track) + " " + tick + " " +
                                         std::to_string(note));
                } else if (kind == "off") {
                    EXPECT_TRUE(sounding[note]) << "round " << round << ": " << event;
                    sounding[note] = false;
                }
            }
            for (const auto& [note, on] : sounding)
                EXPECT_FALSE(on) << "round " << round << ": note " << note;
        }
        EXPECT_EQ(file_note_ons, song_note_ons) << "round " << round;

        // Every track, the tempo's too, ends at the song's last event, or a
        // tick later when a track without note-offs strikes a note there (its
        // note-off comes one tick after it).
        std::uint32_t end = 0;
        if (source->event_count > 0) {
            const auto in_order = std::span(source->events).first(static_cast<std::size_t>(source->event_count));
            const std::uint32_t last = in_order.back().time;
            const bool drum_at_end = std::any_of(in_order.begin(), in_order.end(), [&](const note_event& e) {
                return e.on != 0 && e.time == last && !tracks_with_note_offs.contains(e.track);
            });
            end = last - in_order.front().time + (drum_at_end ? 1 : 0);
        }
        for (std::size_t k = 0; k < file.tracks.size(); ++k)
            EXPECT_EQ(file.tracks[k].back(), std::to_string(end) + " end") << "round " << round << ", track " << k;
    }
}

TEST(MidiWriter, TracksPastFifteenGoOnTheNextPort) {
    // 18 tracks, of which track 5 has no events: 17 MIDI tracks besides the
    // tempo. Track t strikes one drum note at tick t; the last ends at 18.
    std::vector<track_to_write> tracks(18, make_track(0, 0, 0, 0));
    std::vector<event_to_write> events;
    for (std::uint8_t t = 0; t < 18; ++t) {
        if (t != 5) events.push_back(note_on(t, t, 25));
    }
    const midi_read file = midi_of(make_song(tracks, events), make_waveset({make_wave("w", 4)}));
    ASSERT_EQ(file.tracks.size(), 18u);
    const int channels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1};
    for (std::size_t k = 0; k < 17; ++k) {
        const lines& track = file.tracks[k + 1];
        // Song track 5 has no MIDI track, so from k = 5 on the song's number is one ahead: k = 16
        // is song track 17, struck at 17 and ended at 18.
        const std::size_t song_track = k < 5 ? k : k + 1;
        const std::string ch = std::to_string(channels[k]);
        lines expected{"0 name w"};
        if (k >= 15) expected.push_back("0 port 1");
        expected.insert(expected.end(),
                        {"0 program " + ch + " 0", "0 control " + ch + " 7 0", "0 control " + ch + " 10 64",
                         std::to_string(song_track) + " on " + ch + " 60 127",
                         std::to_string(song_track + 1) + " off " + ch + " 60 64", "18 end"});
        EXPECT_EQ(track, expected) << "MIDI track " << k + 1;
    }
}

TEST(MidiWriter, WavesFrom128OnSelectTheNextBank) {
    const song source = make_song({make_track(200, 0, 40, 40)}, {note_on(0, 0, 25), note_off(5, 0, 25)});
    const midi_read file = midi_of(source, make_waveset({}));
    ASSERT_EQ(file.tracks.size(), 2u);
    // 200 is 1 x 128 + 72, so bank 1 and program 72. The bank select stands first because it takes
    // effect with the program change that follows it.
    EXPECT_EQ(file.tracks[1],
              (lines{"0 name missing wave 200", "0 control 0 0 1", "0 program 0 72", "0 control 0 7 40",
                     "0 control 0 10 64", "0 on 0 60 127", "5 off 0 60 64", "5 end"}));
}

TEST(MidiWriter, GapsLongerThanADeltaTimeKeepTheirExactTicks) {
    // 0x30000000 ticks is three times the largest delta time and 3 more; the
    // drum's note-off at 0xFFFFFFFF lies past every 32-bit song time.
    const song source =
        make_song({make_track(0, 0, 0, 0), make_track(0, 0, 0, 0)}, {
                                                                        note_on(0, 0, 25),
                                                                        note_on(0, 1, 0),
                                                                        note_off(0x30000000, 0, 25),
                                                                        note_on(0xFFFFFFFE, 1, 0),
                                                                    });
    const midi_read file = midi_of(source, make_waveset({make_wave("w", 4)}));
    ASSERT_EQ(file.tracks.size(), 3u);
    // The gaps are bridged by empty text events: 3 up to the note-off, 13 from
    // there to the end 0xCFFFFFFF ticks later, and 16 on the drum track for the
    // 0xFFFFFFFD ticks between its two notes (16 x 0x0FFFFFFF + 13).
    const auto without_fillers = [](const lines& track, int& fillers) {
        lines kept;
        for (auto event = track.begin() + 4; event != track.end(); ++event) {
            if (event->ends_with(" text ")) {
                ++fillers;
            } else {
                kept.push_back(*event);
            }
        }
        return kept;
    };
    int fillers = 0;
    // 805306368 is 0x30000000. The end lies at 0xFFFFFFFF on both tracks, as the drum's last
    // note-off comes one tick after the last event.
    EXPECT_EQ(without_fillers(file.tracks[1], fillers),
              (lines{"0 on 0 60 127", "805306368 off 0 60 64", "4294967295 end"}));
    EXPECT_EQ(fillers, 16);
    fillers = 0;
    EXPECT_EQ(without_fillers(file.tracks[2], fillers),
              (lines{"0 on 1 35 127", "1 off 1 35 64", "4294967294 on 1 35 127", "4294967295 off 1 35 64",
                     "4294967295 end"}));
    EXPECT_EQ(fillers, 16);
}

TEST(MidiWriter, ASongWithoutEventsHasOnlyTheTempoTrack) {
    const midi_read file = midi_of(make_song({make_track(0, 0, 0, 0)}, {}), make_waveset({}));
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(file.tracks[0], (lines{"0 tempo 1000000", "0 end"}));
}

}  // namespace
}  // namespace ddm2it::testing

namespace ddm2it::testing {
namespace {

TEST(MidiWriter, TheDensestTracksStayWithinTheLargestSize) {
    // 256 drum tracks of waves the waveset lacks (the longest track names),
    // each striking one note every 2^21 ticks (four-byte delta times) and one
    // at 0xFFFFFFFE (a gap of 15 largest delta times): midi_of fails when the
    // file passes midi_largest_size.
    std::vector<track_to_write> tracks(256, make_track(255, 0, 200, 100));
    std::vector<event_to_write> events;
    // Eight strikes a track, 0x01000000 / 0x00200000, with the loop over time on the outside so
    // that the events are in time order.
    for (std::uint32_t time = 0; time < 0x01000000; time += 0x00200000) {
        for (int t = 0; t < 256; ++t) events.push_back(note_on(time, static_cast<std::uint8_t>(t), 100));
    }
    for (int t = 0; t < 256; ++t) events.push_back(note_on(0xFFFFFFFE, static_cast<std::uint8_t>(t), 3));
    const song source = make_song(tracks, events);
    const result<byte_buffer> file = write_midi(source, make_waveset({}));
    ASSERT_TRUE(file.ok());
    const auto size = static_cast<std::int64_t>(file->bytes().size());
    const std::int64_t largest = midi_largest_size(source, make_waveset({}));
    EXPECT_LE(size, largest);
    // Near the file that can be, not a loose guess.
    EXPECT_GE(size * 3, largest * 2) << size << " of " << largest;
    EXPECT_EQ(midi_of(source, make_waveset({})).tracks.size(), 257u);
}

TEST(MidiWriter, ASongWhoseFileCouldPass2GiBFailsBeforeAnythingIsWritten) {
    // Only the counts are looked at: 153,391,690 events could write 14 bytes
    // each, 2,147,483,660 bytes, past the largest buffer of 2^31 - 1.
    song source;
    source.track_count = 1;
    // The event vector stays empty, so the refusal has to come from the count, before an event is
    // read.
    source.event_count = 153'391'690;
    const result<byte_buffer> file = write_midi(source, make_waveset({}));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.reason(), "the MIDI file would pass 2 GiB");
}

}  // namespace
}  // namespace ddm2it::testing
