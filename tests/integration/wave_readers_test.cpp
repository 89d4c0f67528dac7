// The wave export of the bundled example read by independent programs:
// libsndfile's sndfile-info and sndfile-convert read every WAV file back, and
// FluidSynth plays the songs' MIDI files (-m) through the SoundFont bank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "fixtures/field_builders.h"
#include "input/byte_reader.h"
#include "input/waveset.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;

const std::string example_song = DDM2IT_SOURCE_DIR "/examples/demo.mus";
const std::string example_waves = DDM2IT_SOURCE_DIR "/examples/waves.wst";
constexpr int render_rate = 44100;

// Runs ddm2it on `song` with the example's waveset: the module, the song's
// MIDI file at `midi_file` and the waves exported into `directory`.
void run_exports(const std::string& song, const fs::path& directory, const fs::path& midi_file,
                 const fs::path& module) {
    const run_result run = run_program(ddm2it_path(), {"-q", "-w", example_waves, "-e", directory.string(),
                                                       "-m", midi_file.string(), song, module.string()});
    ASSERT_EQ(run.exit_status, 0) << run.output;
}

waveset example_waveset() {
    auto waves = read_waveset(read_file(example_waves));
    EXPECT_TRUE(waves.ok()) << waves.reason();
    return std::move(waves).value();
}

// The number after "LABEL :" in sndfile-info's report, or -1.
long field_of(const std::string& report, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(label + R"(\s*:\s*(\d+))"))) return -1;
    return std::stol(match[1]);
}

TEST(WaveExportReaders, LibsndfileReadsEveryWaveBack) {
    scratch_directory scratch;
    run_exports(example_song, scratch / "waves", scratch / "demo.mid", scratch / "demo.it");
    const waveset waves = example_waveset();

    // The rates by hand: (finetune + 748) x 11.042002354656024, truncated.
    // The cycles loop whole; the drums do not loop.
    struct expected_wave {
        const char* file;
        long rate;  // finetune 768, 10, -558 and 0
        long frames;
        long loop_end;  // the loop's last frame; -1: no loop
    };
    const expected_wave expected[] = {
        {"00-sine.wav", 16739, 64, 63},         {"01-square.wav", 8369, 32, 31},
        {"02-saw bass.wav", 2097, 32, 31},      {"03-triangle.wav", 16739, 64, 63},
        {"04-noise burst.wav", 8259, 4000, -1}, {"05-kick.wav", 8259, 2400, -1},
    };
    EXPECT_EQ(files_in(scratch / "waves"),
              (std::vector<std::string>{"00-sine.wav", "01-square.wav", "02-saw bass.wav", "03-triangle.wav",
                                        "04-noise burst.wav", "05-kick.wav", "waves.sf2"}));

    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const expected_wave& want = expected[i];
        SCOPED_TRACE(want.file);
        const fs::path file = scratch / "waves" / want.file;
        const run_result info = run_program(SNDFILE_INFO_PATH, {file.string()});
        ASSERT_EQ(info.exit_status, 0) << info.output << info.errors;
        const std::string& report = info.output;
        EXPECT_EQ(field_of(report, "Channels"), 1);
        EXPECT_EQ(field_of(report, "Bit Width"), 8);
        EXPECT_EQ(field_of(report, "Sample Rate"), want.rate);
        EXPECT_EQ(field_of(report, "Frames"), want.frames);
        EXPECT_EQ(field_of(report, "Midi Note"), 60);
        if (want.loop_end < 0) {
            EXPECT_EQ(field_of(report, "Loop Count"), 0);
        } else {
            EXPECT_EQ(field_of(report, "Loop Count"), 1);
            EXPECT_EQ(field_of(report, "Type"), 0);  // forward
            EXPECT_EQ(field_of(report, "Start"), 0);
            EXPECT_EQ(field_of(report, "End"), want.loop_end);
        }

        // libsndfile's unsigned 8-bit data is the wave's, byte for byte.
        const fs::path raw = scratch / "wave.raw";
        const run_result convert = run_program(SNDFILE_CONVERT_PATH, {"-pcmu8", file.string(), raw.string()});
        ASSERT_EQ(convert.exit_status, 0) << convert.output << convert.errors;
        EXPECT_EQ(read_file(raw), std::vector<std::uint8_t>(waves.waves[i].data.begin(), waves.waves[i].data.end()));
    }
}

TEST(WaveExportReaders, FluidSynthListsOnePresetPerWave) {
    scratch_directory scratch;
    // 130 waves: wave 1 empty, wave 2 named with a separator, wave 129 in the
    // second bank.
    waveset_to_write waves;
    for (int i = 0; i < 130; ++i)
        waves.waves.push_back(make_wave("w" + std::to_string(i), ramp(64, 4), 0, 64));
    waves.waves[1].data.clear();
    waves.waves[1].loop_length = 0;
    waves.waves[2].name = "a/b";
    write_file(scratch / "many.wst", build_waveset(waves));
    song_to_write song;
    song.tracks = {make_track(0, 8, 128, 128)};
    song.events = {note_on(0, 0, 25), note_off(120, 0, 25)};
    write_file(scratch / "song.mus", build_song(song));
    const run_result run =
        run_program(ddm2it_path(), {"-s", "-w", (scratch / "many.wst").string(), "-e",
                                    (scratch / "out").string(), (scratch / "song.mus").string()});
    ASSERT_EQ(run.exit_status, 0) << run.output;

    // FluidSynth's "inst" command lists the bank's presets as BANK-PROGRAM NAME.
    write_file(scratch / "commands", std::vector<std::uint8_t>{'i', 'n', 's', 't', ' ', '1', '\n'});
    const run_result listing = run_program(
        FLUIDSYNTH_PATH,
        {"-n", "-i", "-q", "-a", "file", "-o", "audio.file.name=" + (scratch / "silence.wav").string(), "-f",
         (scratch / "commands").string(), (scratch / "out" / "waves.sf2").string()});
    ASSERT_EQ(listing.exit_status, 0) << listing.errors;
    EXPECT_EQ(listing.errors.find("error"), std::string::npos) << listing.errors;
    std::string expected;
    for (int i = 0; i < 130; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%03d-%03d %s\n", i / 128, i % 128,
                      i == 2 ? "a_b" : ("w" + std::to_string(i)).c_str());
        expected += line;
    }
    EXPECT_EQ(listing.output, expected);
}

// The frames of a 16-bit PCM WAV file, its channels mixed to one.
struct rendering {
    int rate = 0;
    std::vector<double> frames;
};

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return load_u32(b.data() + at);
}

rendering read_rendering(const fs::path& path) {
    const std::vector<std::uint8_t> file = read_file(path);
    rendering out;
    int channels = 0;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string tag(file.begin() + static_cast<std::ptrdiff_t>(at),
                              file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = std::min<std::size_t>(u32_at(file, at + 4), file.size() - at - 8);
        const std::size_t body = at + 8;
        if (tag == "fmt ") {
            channels = file[body + 2];
            out.rate = static_cast<int>(u32_at(file, body + 4));
            EXPECT_EQ(file[body + 14], 16);  // bits per sample
        } else if (tag == "data" && channels > 0) {
            const std::size_t frame_bytes = 2 * static_cast<std::size_t>(channels);
            for (std::size_t f = body; f + frame_bytes <= body + size; f += frame_bytes) {
                double sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const std::size_t s = f + 2 * static_cast<std::size_t>(c);
                    sum += static_cast<std::int16_t>(file[s] | file[s + 1] << 8);
                }
                out.frames.push_back(sum / channels);
            }
        }
        at = body + size + size % 2;
    }
    return out;
}

// Renders `midi_file` through the exported bank to a WAV file, without reverb
// or chorus, and reads it back.
rendering render(const fs::path& bank, const fs::path& midi_file, const fs::path& output) {
    const run_result run =
        run_program(FLUIDSYNTH_PATH,
                    {"-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", std::to_string(render_rate),
                     "-T", "wav", "-O", "s16", "-F", output.string(), bank.string(), midi_file.string()},
                    {.timeout_seconds = 120});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors.find("error"), std::string::npos) << run.errors;
    return read_rendering(output);
}

double peak_of(std::span<const double> frames) {
    double peak = 0;
    for (const double v : frames) peak = std::max(peak, std::abs(v));
    return peak;
}

// The frequency from `low` to `high` Hz, in steps of 0.25 Hz, at which the
// frames' spectrum is strongest.
double loudest_frequency(std::span<const double> frames, int rate, double low, double high) {
    double best = low;
    double best_power = -1;
    for (double f = low; f <= high; f += 0.25) {
        const double step = 2 * std::numbers::pi * f / rate;
        double re = 0;
        double im = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            re += frames[i] * std::cos(step * static_cast<double>(i));
            im += frames[i] * std::sin(step * static_cast<double>(i));
        }
        if (re * re + im * im > best_power) {
            best_power = re * re + im * im;
            best = f;
        }
    }
    return best;
}

TEST(WaveExportReaders, FluidSynthPlaysAHeldNoteAtTheModulesPitch) {
    scratch_directory scratch;

    // The module plays song note n as module note n + 35 at C-5 rate x
    // 2^((n + 35 - 60) / 12); a wave of one cycle of L bytes then sounds
    // rate / L Hz.
    struct held_note {
        std::uint8_t wave;
        std::uint8_t note;
        double hertz;
    };
    const held_note notes[] = {
        {0, 34, 16739.0 / 64 * std::pow(2.0, 9 / 12.0)},  // sine, A-5: 439.9 Hz
        {2, 37, 2097.0 / 32 * 2},                         // saw bass, C-6: 131.1 Hz
        {1, 20, 8369.0 / 32 * std::pow(2.0, -5 / 12.0)},  // square, G-4: 195.9 Hz
    };
    for (const held_note& held : notes) {
        SCOPED_TRACE("wave " + std::to_string(held.wave) + ", note " + std::to_string(held.note));
        // One track on the wave: the note held for two seconds.
        song_to_write song;
        song.tracks = {make_track(held.wave, 8, 255, 255)};
        song.events = {note_on(0, 0, held.note), note_off(240, 0, held.note)};
        write_file(scratch / "held.mus", build_song(song));
        run_exports((scratch / "held.mus").string(), scratch / "waves", scratch / "held.mid",
                    scratch / "held.it");
        const rendering sound =
            render(scratch / "waves" / "waves.sf2", scratch / "held.mid", scratch / "held.wav");
        ASSERT_EQ(sound.rate, render_rate);
        ASSERT_GE(sound.frames.size(), static_cast<std::size_t>(2 * render_rate));
        // A second from the middle of the note: its loudest pitch, within a
        // quarter of a semitone (1.5 %).
        const std::span<const double> middle(sound.frames.data() + render_rate / 2, render_rate);
        EXPECT_GT(peak_of(middle), 1000);
        const double found = loudest_frequency(middle, render_rate, held.hertz * 0.8, held.hertz * 1.25);
        EXPECT_NEAR(found, held.hertz, held.hertz * 0.015);
    }
}

TEST(WaveExportReaders, FluidSynthRendersTheBundledExample) {
    scratch_directory scratch;
    run_exports(example_song, scratch / "waves", scratch / "demo.mid", scratch / "demo.it");
    const rendering sound =
        render(scratch / "waves" / "waves.sf2", scratch / "demo.mid", scratch / "demo.wav");
    ASSERT_EQ(sound.rate, render_rate);

    // The song lasts 24 seconds (192 rows of 1/8 s): its sound ends with the
    // note-offs of its last event, give or take the release of the notes
    // (FluidSynth renders some silence after the end).
    std::size_t last_sound = 0;
    for (std::size_t i = 0; i < sound.frames.size(); ++i) {
        if (std::abs(sound.frames[i]) > 100) last_sound = i;
    }
    EXPECT_NEAR(static_cast<double>(last_sound) / render_rate, 24.0, 0.25);
    // Sound in every second of the song: the pad plays from the first bar on.
    ASSERT_GE(sound.frames.size(), static_cast<std::size_t>(24 * render_rate));
    for (int second = 0; second < 24; ++second) {
        const std::span<const double> part(sound.frames.data() + second * render_rate, render_rate);
        EXPECT_GT(peak_of(part), 1000) << "second " << second;
    }
}

}  // namespace
}  // namespace ddm2it::testing
