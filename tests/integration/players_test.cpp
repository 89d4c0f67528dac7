// Every module we write, opened by two independent players: libopenmpt and
// libxmp must load it cleanly and see exactly the module the converter built.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "fixtures/ddm_files.h"
#include "input/song.h"
#include "input/waveset.h"
#include "integration/player_songs.h"
#include "integration/player_views.h"
#include "integration/reader_numbering.h"
#include "support/run_program.h"
#include "writer/module_writer.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

// Names the case in test output instead of dumping its bytes.
void PrintTo(const player_song& s, std::ostream* out) {
    *out << s.name;
}

namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed afterwards.
struct scratch_directory {
    fs::path path;
    scratch_directory() {
        std::string pattern = (fs::temp_directory_path() / "ddm2it-players-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~scratch_directory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
};

// What convert_song gave: the module, or why it refused the song.
struct convert_outcome {
    std::optional<module> result;
    std::string refusal;
};

// The in-process pipeline: readers, conversion, writer.
struct conversion {
    std::string reader_error;
    convert_outcome outcome;
    std::string console;
    std::vector<std::uint8_t> file;
    std::string writer_error;  // why the module's file was not made, when it was not
};

conversion convert_in_process(const player_song& s) {
    conversion c;
    const result<waveset> waves = read_waveset(s.waveset);
    if (!waves) {
        c.reader_error = waves.reason();
        return c;
    }
    const result<song> source = read_song(s.song);
    if (!source) {
        c.reader_error = source.reason();
        return c;
    }
    result<module> converted =
        convert_song(s.display_name, *source, *waves, {s.rows_per_pattern}, append_lines_to(c.console));
    if (converted) {
        c.outcome.result = std::move(*converted);
    } else {
        c.outcome.refusal = converted.reason();
    }
    if (c.outcome.result) {
        const auto buffer = write_module(*c.outcome.result);
        if (buffer) {
            c.file.assign(buffer->bytes().begin(), buffer->bytes().end());
        } else {
            c.writer_error = buffer.reason();
        }
    }
    return c;
}

const std::vector<player_song>& songs() {
    static const std::vector<player_song> all = player_songs();
    return all;
}

const conversion& converted(const player_song& s) {
    static std::map<std::string, conversion> cache;
    auto found = cache.find(s.name);
    if (found == cache.end()) found = cache.emplace(s.name, convert_in_process(s)).first;
    return found->second;
}

// Rows that play when the order list is followed from the start: a pattern
// break ends its pattern on its row and the next pattern starts on the row
// it names.
int rows_played(const module& m) {
    int rows = 0;
    int start = 0;
    for (const std::uint8_t order : m.orders) {
        if (order == order_end) break;
        const pattern& p = m.patterns.at(order);
        int r = start;
        start = 0;
        for (; r < p.rows; ++r) {
            ++rows;
            const auto row_begin = p.cells.begin() + static_cast<std::ptrdiff_t>(r * p.channels);
            const auto row_end = row_begin + p.channels;
            const auto brk = std::find_if(row_begin, row_end,
                                          [](const cell& c) { return c.command == command_pattern_break; });
            if (brk != row_end) {
                start = brk->command_value;
                break;
            }
        }
    }
    return rows;
}

std::string describe(const reader_cell& c) {
    std::ostringstream out;
    out << "note " << c.note << " instrument " << c.instrument << " volume " << c.volume << " command "
        << c.command << " value " << c.command_value;
    return out.str();
}

reader_cell as_reader_cell(const cell& c) {
    return {.note = c.note,
            .instrument = c.instrument,
            .volume = c.volume,
            .command = c.command,
            .command_value = c.command_value};
}

using xmp_numbering::envelope_kind;

void expect_same_envelope(const envelope_view& seen, const envelope& ours, envelope_kind kind) {
    SCOPED_TRACE(kind == envelope_kind::volume    ? "volume envelope"
                 : kind == envelope_kind::panning ? "panning envelope"
                                                  : "pitch envelope");
    const bool on = (ours.flags & envelope_flag_on) != 0;
    EXPECT_EQ(seen.on, on);
    std::vector<std::pair<int, int>> nodes;
    for (int i = 0; i < ours.node_count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        nodes.emplace_back(ours.node_tick[k], xmp_numbering::envelope_value(kind, on, ours.node_value[k]));
    }
    EXPECT_EQ(seen.nodes, nodes);
}

int channel_count_of(const module& m) {
    return m.patterns.empty() ? 0 : m.patterns.front().channels;
}

// What both players must agree on with the converter's module.
enum class reader { libopenmpt, libxmp };

void expect_same_module(const module_view& seen, const module& m, reader which) {
    SCOPED_TRACE(which == reader::libopenmpt ? "libopenmpt" : "libxmp");
    EXPECT_EQ(seen.title, std::string(text_of(m.song_name)));
    EXPECT_EQ(seen.channels, reader_channel_count(channel_count_of(m)));
    EXPECT_EQ(seen.pattern_count, m.pattern_count);
    EXPECT_EQ(seen.order_count, m.order_count);
    EXPECT_EQ(seen.instrument_count, m.instrument_count);
    EXPECT_EQ(seen.orders, std::vector<int>(m.orders.begin(), m.orders.end()));
    EXPECT_EQ(seen.speed, m.initial_speed);
    EXPECT_EQ(seen.tempo, m.initial_tempo);
    std::vector<std::string> sample_names;
    for (const auto& s : m.samples) sample_names.emplace_back(text_of(s.name));
    if (which == reader::libopenmpt) sample_names = openmpt_numbering::sample_names(sample_names);
    EXPECT_EQ(seen.sample_count, static_cast<int>(sample_names.size()));
    EXPECT_EQ(seen.sample_names, sample_names);
    std::vector<std::string> instrument_names;
    for (const auto& i : m.instruments) instrument_names.emplace_back(text_of(i.name));
    EXPECT_EQ(seen.instrument_names, instrument_names);

    ASSERT_EQ(seen.patterns.size(), m.patterns.size());
    int mismatches = 0;
    std::ostringstream report;
    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
        const pattern& ours = m.patterns[p];
        const pattern_view& theirs = seen.patterns[p];
        ASSERT_EQ(theirs.rows, ours.rows) << "pattern " << p;
        for (int r = 0; r < ours.rows; ++r) {
            for (int c = 0; c < theirs.channels; ++c) {
                const reader_cell expected =
                    c < ours.channels
                        ? as_reader_cell(ours.cells[static_cast<std::size_t>(r * ours.channels + c)])
                        : reader_cell{};
                const reader_cell& got = theirs.at(r, c);
                if (got == expected) continue;
                if (++mismatches <= 10) {
                    report << "\n  pattern " << p << " row " << r << " channel " << c << ": built "
                           << describe(expected) << ", read " << describe(got);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "cells that differ:" << report.str();
}

// Runs the program on the song's files, as a user would, in a fresh directory
// that holds the song under its display name and the waveset as waves.wst.
struct program_run {
    scratch_directory dir;
    run_result run;
    fs::path output() const { return dir.path / "out.it"; }
};

std::unique_ptr<program_run> run_on(const player_song& s) {
    auto p = std::make_unique<program_run>();
    write_file(p->dir.path / s.display_name, s.song);
    write_file(p->dir.path / "waves.wst", s.waveset);
    std::vector<std::string> arguments;
    if (s.rows_per_pattern != 0) arguments = {"-r", std::to_string(s.rows_per_pattern)};
    arguments.push_back(s.display_name);
    arguments.push_back("out.it");
    p->run = run_program(ddm2it_path(), arguments,
                         {.working_directory = p->dir.path, .timeout_seconds = 60, .address_space_limit = 0});
    return p;
}

std::vector<player_song> songs_expected(bool to_convert) {
    std::vector<player_song> chosen;
    for (const player_song& s : songs()) {
        if ((s.expected != expected_outcome::refused) == to_convert) chosen.push_back(s);
    }
    return chosen;
}

// Songs that fit a module.
class players : public ::testing::TestWithParam<player_song> {
  protected:
    const player_song& song_case() const { return GetParam(); }
    const conversion& result() const { return converted(GetParam()); }
};

TEST_P(players, converts) {
    const conversion& c = result();
    ASSERT_EQ(c.reader_error, "") << "the readers refuse the test's own files";
    ASSERT_TRUE(c.outcome.result.has_value()) << "refused: " << c.outcome.refusal;
    EXPECT_FALSE(c.file.empty()) << c.writer_error;
}

TEST_P(players, program_writes_the_same_module) {
    const conversion& c = result();
    ASSERT_TRUE(c.outcome.result.has_value());
    const auto p = run_on(song_case());
    ASSERT_EQ(p->run.signal, 0);
    EXPECT_EQ(p->run.errors, "");
    EXPECT_EQ(p->run.exit_status, 0) << p->run.output;
    EXPECT_EQ(p->run.output, c.console);
    ASSERT_TRUE(fs::exists(p->output()));
    EXPECT_TRUE(read_file(p->output()) == c.file) << "the program's file differs from the pipeline's";
}

// Songs that do not fit a module: no module, a reason, and no file.
class refusals : public ::testing::TestWithParam<player_song> {};

TEST_P(refusals, are_refused_with_a_reason) {
    const conversion c = convert_in_process(GetParam());
    ASSERT_EQ(c.reader_error, "") << "the readers refuse the test's own files";
    EXPECT_FALSE(c.outcome.result.has_value());
    EXPECT_NE(c.outcome.refusal.find(GetParam().refusal_mentions), std::string::npos)
        << "the reason \"" << c.outcome.refusal << "\" does not mention " << GetParam().refusal_mentions;
    EXPECT_EQ(c.console, "") << "a refused song prints no track lines";
}

TEST_P(refusals, program_says_why_and_writes_nothing) {
    const conversion c = convert_in_process(GetParam());
    const auto p = run_on(GetParam());
    ASSERT_EQ(p->run.signal, 0);
    EXPECT_EQ(p->run.exit_status, 2);
    EXPECT_EQ(p->run.output,
              "Could not convert " + GetParam().display_name + ": " + c.outcome.refusal + "\n");
    EXPECT_FALSE(fs::exists(p->output())) << "a refused song leaves no file";
}

TEST_P(players, libopenmpt_reads_the_module_we_built) {
    const conversion& c = result();
    ASSERT_TRUE(c.outcome.result.has_value());
    const module& m = *c.outcome.result;
    std::string error;
    const std::optional<openmpt_view> seen = view_with_libopenmpt(c.file, error);
    ASSERT_TRUE(seen.has_value()) << error;
    EXPECT_EQ(seen->log, std::vector<std::string>{}) << "libopenmpt logged while loading";
    expect_same_module(seen->common, m, reader::libopenmpt);
    EXPECT_NEAR(seen->duration_seconds, rows_played(m) * m.initial_speed / 64.0, 1e-6);
}

TEST_P(players, libxmp_reads_the_module_we_built) {
    const conversion& c = result();
    ASSERT_TRUE(c.outcome.result.has_value());
    const module& m = *c.outcome.result;
    std::string error;
    const std::optional<xmp_view> seen = view_with_libxmp(c.file, error);
    ASSERT_TRUE(seen.has_value()) << error;
    expect_same_module(seen->common, m, reader::libxmp);
    EXPECT_NEAR(seen->duration_ms, rows_played(m) * m.initial_speed * 1000.0 / 64.0, 1.0);

    ASSERT_EQ(seen->samples.size(), m.samples.size());
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        const module_sample& ours = m.samples[i];
        const xmp_sample_view& theirs = seen->samples[i];
        const bool looped = (ours.flags & sample_flag_loop) != 0;
        EXPECT_EQ(theirs.length, ours.length);
        EXPECT_EQ(theirs.looped, looped);
        EXPECT_EQ(theirs.loop_begin, ours.loop_begin);
        EXPECT_EQ(theirs.loop_end, ours.loop_end);
        // The module file holds the sample's unsigned points signed.
        std::vector<std::int8_t> signed_points;
        for (const std::uint8_t point : ours.data) signed_points.push_back(static_cast<std::int8_t>(point ^ 0x80));
        EXPECT_EQ(theirs.data, xmp_numbering::sample_data(signed_points));
    }
    ASSERT_EQ(seen->instruments.size(), m.instruments.size());
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        const module_instrument& ours = m.instruments[i];
        const xmp_instrument_view& theirs = seen->instruments[i];
        const int sample = ours.keyboard_sample[0];
        EXPECT_EQ(theirs.sub_count, 1);
        EXPECT_EQ(theirs.sample, sample - 1);
        EXPECT_TRUE(theirs.keys_play_own_note);
        EXPECT_EQ(theirs.new_note_action, ours.new_note_action);
        ASSERT_GE(sample, 1);
        ASSERT_LE(sample, m.sample_count);
        const int transpose =
            xmp_numbering::transpose_of_c5_speed(m.samples[static_cast<std::size_t>(sample - 1)].c5_speed);
        EXPECT_NEAR(theirs.transpose, transpose, 1)
            << "C-5 speed " << m.samples[static_cast<std::size_t>(sample - 1)].c5_speed;
        expect_same_envelope(theirs.volume, ours.volume_envelope, envelope_kind::volume);
        expect_same_envelope(theirs.panning, ours.panning_envelope, envelope_kind::panning);
        expect_same_envelope(theirs.pitch, ours.pitch_envelope, envelope_kind::pitch);
    }
    const int channels = channel_count_of(m);
    ASSERT_GE(static_cast<int>(seen->channels.size()), channels);
    for (int ch = 0; ch < channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_EQ(seen->channels[static_cast<std::size_t>(ch)].pan,
                  xmp_numbering::channel_pan(m.channel_pan[static_cast<std::size_t>(ch)]));
        EXPECT_EQ(seen->channels[static_cast<std::size_t>(ch)].volume,
                  m.channel_volume[static_cast<std::size_t>(ch)]);
    }
}

TEST_P(players, both_render_sound_or_silence) {
    const conversion& c = result();
    ASSERT_TRUE(c.outcome.result.has_value());
    const double openmpt_rms = rms_with_libopenmpt(c.file, 1.0);
    const double xmp_rms = rms_with_libxmp(c.file, 1.0);
    ASSERT_GE(openmpt_rms, 0.0) << "libopenmpt cannot play it";
    ASSERT_GE(xmp_rms, 0.0) << "libxmp cannot play it";
    if (song_case().expected == expected_outcome::audible) {
        EXPECT_GT(openmpt_rms, 1e-3);
        EXPECT_GT(xmp_rms, 1e-3);
    } else {
        EXPECT_EQ(openmpt_rms, 0.0);
        EXPECT_EQ(xmp_rms, 0.0);
    }
}

std::string case_name(const ::testing::TestParamInfo<player_song>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(songs, players, ::testing::ValuesIn(songs_expected(true)), case_name);
INSTANTIATE_TEST_SUITE_P(songs, refusals, ::testing::ValuesIn(songs_expected(false)), case_name);

// Debian 12's libopenmpt (0.6.9) loads only the first 240 patterns of a
// module and warns about the rest, so a song of 250 patterns (which only
// forced rows per pattern give) loses its last ten there, while libxmp plays
// it whole. Enable this once the readers agree.
TEST(pattern_limit, DISABLED_libopenmpt_loads_all_250_patterns) {
    const player_song s = song_of_250_patterns();
    const conversion c = convert_in_process(s);
    ASSERT_TRUE(c.outcome.result.has_value()) << c.outcome.refusal;
    ASSERT_EQ(c.outcome.result->pattern_count, 250);
    std::string error;
    const std::optional<openmpt_view> seen = view_with_libopenmpt(c.file, error);
    ASSERT_TRUE(seen.has_value()) << error;
    EXPECT_EQ(seen->log, std::vector<std::string>{});
    EXPECT_EQ(seen->common.pattern_count, 250);
    const std::optional<xmp_view> xmp_seen = view_with_libxmp(c.file, error);
    ASSERT_TRUE(xmp_seen.has_value()) << error;
    EXPECT_EQ(xmp_seen->common.pattern_count, 250);
}

// The difference of two renderings of equal length.
std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> result(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = a[i] - b[i];
    return result;
}

const cell& cell_at(const module& m, int row, int channel) {
    const pattern& p = m.patterns.at(static_cast<std::size_t>(row / m.patterns.at(0).rows));
    return p.cells.at(static_cast<std::size_t>((row % p.rows) * p.channels + channel));
}

constexpr double eighth_rows = 0.125;  // seconds a row lasts at speed 8

// A drum track after a track with note-offs on the same wave: the drum's
// hits ring on over each other, on their one channel.
TEST(new_note_actions, drum_hits_on_one_channel_overlap) {
    const conversion twice = convert_in_process(drum_hits_after_held_notes(true));
    const conversion once = convert_in_process(drum_hits_after_held_notes(false));
    ASSERT_TRUE(twice.outcome.result.has_value()) << twice.outcome.refusal;
    ASSERT_TRUE(once.outcome.result.has_value()) << once.outcome.refusal;
    const module& m = *twice.outcome.result;
    ASSERT_EQ(m.instrument_count, 2);
    EXPECT_EQ(m.instruments[0].new_note_action, 0);  // the held notes' instrument, made first
    EXPECT_EQ(m.instruments[1].new_note_action, 1);
    EXPECT_EQ(m.sample_count, 1);
    // Track 0 (the drum) has channel 0, track 1 channel 1.
    EXPECT_EQ(cell_at(m, 2, 0), (cell{60, 2, 0, 0, 0}));
    EXPECT_EQ(cell_at(m, 3, 0), (cell{60, 2, 0, 0, 0}));
    // After the second hit starts, the first one still sounds beside it.
    const double from = 3 * eighth_rows + 0.03;
    const double to = 3 * eighth_rows + 0.2;
    const double openmpt_overlap = rms_between(
        difference(render_with_libopenmpt(twice.file, 1.0), render_with_libopenmpt(once.file, 1.0)), from,
        to);
    const double xmp_overlap = rms_between(
        difference(render_with_libxmp(twice.file, 1.0), render_with_libxmp(once.file, 1.0)), from, to);
    EXPECT_GT(openmpt_overlap, 1e-3);
    EXPECT_GT(xmp_overlap, 1e-3);
}

// A track with note-offs after a drum track on the same looped wave: a note
// struck again and then ended stops at its note-off.
TEST(new_note_actions, held_note_stops_at_its_note_off) {
    const conversion c = convert_in_process(held_notes_after_a_drum());
    ASSERT_TRUE(c.outcome.result.has_value()) << c.outcome.refusal;
    const module& m = *c.outcome.result;
    ASSERT_EQ(m.instrument_count, 2);
    EXPECT_EQ(m.instruments[0].new_note_action, 1);  // the drum's, made first
    EXPECT_EQ(m.instruments[1].new_note_action, 0);
    EXPECT_EQ(cell_at(m, 3, 1), (cell{60, 2, 0, 0, 0}));
    EXPECT_EQ(cell_at(m, 5, 1), (cell{254, 0, 0, 0, 0}));
    for (const std::vector<float>& rendered :
         {render_with_libopenmpt(c.file, 1.5), render_with_libxmp(c.file, 1.5)}) {
        ASSERT_FALSE(rendered.empty());
        EXPECT_GT(rms_between(rendered, 1 * eighth_rows, 5 * eighth_rows), 1e-3);
        EXPECT_LT(rms_between(rendered, 6 * eighth_rows, 11 * eighth_rows), 1e-5);
    }
}

// The closing break goes on at row 0: a looping player plays the song again
// from its first row, and both players measure the song by its rows.
TEST(closing_break, goes_on_at_the_first_row) {
    const conversion c = convert_in_process(ends_on_a_fade_out());
    ASSERT_TRUE(c.outcome.result.has_value()) << c.outcome.refusal;
    const module& m = *c.outcome.result;
    ASSERT_EQ(m.pattern_count, 1);
    EXPECT_EQ(cell_at(m, 5, 0), (cell{62, 1, 0, 3, 0}));  // the fade-out's D01 gave way to C00
    std::string error;
    const std::optional<openmpt_view> openmpt = view_with_libopenmpt(c.file, error);
    ASSERT_TRUE(openmpt.has_value()) << error;
    const std::optional<xmp_view> xmp = view_with_libxmp(c.file, error);
    ASSERT_TRUE(xmp.has_value()) << error;
    EXPECT_DOUBLE_EQ(openmpt->duration_seconds, 6.0);
    EXPECT_EQ(xmp->duration_ms, 6000);
    // Half a row into the second time round.
    const play_position again = openmpt_position_after(c.file, 6.5);
    EXPECT_EQ(again.order, 0);
    EXPECT_EQ(again.row, 0);
}

// A pattern's packed cells are counted in 16 bits: 200 rows of 64 channels
// whose cells all change pass that, and the module is not written.
TEST(rows_per_pattern, a_pattern_past_64_kib_is_not_written) {
    player_song s = dense_cells_on_64_channels();
    s.rows_per_pattern = 200;
    const conversion c = convert_in_process(s);
    ASSERT_TRUE(c.outcome.result.has_value()) << c.outcome.refusal;
    EXPECT_EQ(c.outcome.result->patterns.at(0).channels, 64);
    EXPECT_EQ(c.writer_error, "pattern 0: a pattern packs to more than 65535 bytes");
    const auto p = run_on(s);
    EXPECT_EQ(p->run.exit_status, 3);
    EXPECT_NE(
        p->run.output.find("Could not write out.it: pattern 0: a pattern packs to more than 65535 bytes"),
        std::string::npos)
        << p->run.output << p->run.errors;
    EXPECT_FALSE(fs::exists(p->output()));
    // With the rows chosen (64) the same song is written.
    s.rows_per_pattern = 0;
    const conversion chosen = convert_in_process(s);
    EXPECT_FALSE(chosen.file.empty()) << chosen.writer_error;
}

// Forced rows per pattern change where the cells lie, not how the song plays.
TEST(rows_per_pattern, forced_128_plays_as_long_as_the_chosen_rows) {
    for (player_song s : {bundled_example(), song_of_250_patterns()}) {
        s.rows_per_pattern = 0;  // 64 for the example, 80 for the long song
        player_song forced = s;
        forced.rows_per_pattern = 128;
        const conversion chosen = convert_in_process(s);
        const conversion in_128 = convert_in_process(forced);
        ASSERT_TRUE(chosen.outcome.result.has_value()) << chosen.outcome.refusal;
        ASSERT_TRUE(in_128.outcome.result.has_value()) << in_128.outcome.refusal;
        const module& m = *in_128.outcome.result;
        for (const pattern& p : m.patterns) ASSERT_EQ(p.rows, 128);
        std::string error;
        const auto openmpt_chosen = view_with_libopenmpt(chosen.file, error);
        const auto openmpt_128 = view_with_libopenmpt(in_128.file, error);
        const auto xmp_chosen = view_with_libxmp(chosen.file, error);
        const auto xmp_128 = view_with_libxmp(in_128.file, error);
        ASSERT_TRUE(openmpt_chosen && openmpt_128 && xmp_chosen && xmp_128) << error;
        EXPECT_DOUBLE_EQ(openmpt_128->duration_seconds, openmpt_chosen->duration_seconds) << s.name;
        EXPECT_EQ(xmp_128->duration_ms, xmp_chosen->duration_ms) << s.name;
        // Every cell of the chosen patterns lands at row / 128, row mod 128.
        const module& base = *chosen.outcome.result;
        const int base_rows = base.patterns.at(0).rows;
        int compared = 0;
        for (int row = 0; row < base.pattern_count * base_rows && row < m.pattern_count * 128; ++row) {
            for (int ch = 0; ch < base.patterns[0].channels; ++ch) {
                ASSERT_EQ(cell_at(m, row, ch), cell_at(base, row, ch)) << s.name << " row " << row;
                ++compared;
            }
        }
        EXPECT_GT(compared, 0);
    }
}

// The committed example is what the generator writes.
TEST(bundled_example, matches_the_generator) {
    const scratch_directory dir;
    const run_result run = run_program(DDM2IT_MAKE_EXAMPLES_PATH, {dir.path.string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_TRUE(read_file(dir.path / "demo.mus") == example_song_file())
        << "examples/demo.mus is out of date";
    EXPECT_TRUE(read_file(dir.path / "waves.wst") == example_waveset_file())
        << "examples/waves.wst is out of date";
}

// What the bundled example is, worked out from its score: six tracks on eight
// channels (the pad plays three-note chords), three patterns of 64 rows at
// 8 ticks a row (24 seconds), six waves, and ten instruments (the lead and the
// bass each use no pitch envelope, the rising and the falling one).
TEST(bundled_example, plays_24_seconds_on_8_channels) {
    const conversion c = convert_in_process(bundled_example());
    ASSERT_TRUE(c.outcome.result.has_value()) << c.outcome.refusal;
    std::string error;
    const std::optional<openmpt_view> openmpt = view_with_libopenmpt(c.file, error);
    ASSERT_TRUE(openmpt.has_value()) << error;
    const std::optional<xmp_view> xmp = view_with_libxmp(c.file, error);
    ASSERT_TRUE(xmp.has_value()) << error;
    for (const module_view* seen : {&openmpt->common, &xmp->common}) {
        EXPECT_EQ(seen->title, "demo.mus");
        EXPECT_EQ(seen->channels, 8);
        EXPECT_EQ(seen->pattern_count, 3);
        EXPECT_EQ(seen->speed, 8);
        EXPECT_EQ(seen->tempo, 160);
        EXPECT_EQ(seen->sample_count, 6);
        EXPECT_EQ(seen->instrument_count, 10);
    }
    EXPECT_DOUBLE_EQ(openmpt->duration_seconds, 24.0);
    EXPECT_EQ(xmp->duration_ms, 24000);
    EXPECT_EQ(c.console,
              "0: 0+1, ti=1 (square) tm=1\n"
              "1: 1+3, ti=3 (triangle) tm=1\n"
              "2: 4+1, ti=2 (saw bass) tm=1\n"
              "3: 5+1, ti=0 (sine) tm=1\n"
              "4: 6+1, ti=5 (kick) tm=2\n"
              "5: 7+1, ti=4 (noise burst) tm=2\n");
}

// The README's command, with the waveset named by -w.
TEST(bundled_example, converts_with_the_readme_command) {
    const scratch_directory dir;
    const fs::path examples = fs::path(DDM2IT_SOURCE_DIR) / "examples";
    const run_result run = run_program(
        ddm2it_path(), {"-w", (examples / "waves.wst").string(), (examples / "demo.mus").string(), "demo.it"},
        {.working_directory = dir.path, .timeout_seconds = 60, .address_space_limit = 0});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    std::string error;
    const std::vector<std::uint8_t> file = read_file(dir.path / "demo.it");
    EXPECT_TRUE(view_with_libopenmpt(file, error).has_value()) << error;
    EXPECT_TRUE(view_with_libxmp(file, error).has_value()) << error;
}

}  // namespace
}  // namespace ddm2it::testing
