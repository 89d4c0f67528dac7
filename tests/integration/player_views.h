// What libopenmpt and libxmp see in a module file, in the file's own
// numbering (reader_numbering.h does the translating).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ddm2it::testing {

// One cell as a reader decoded it. The fields are wider than a byte so that
// an untranslatable reader value can be told apart from every file value.
struct reader_cell {
    int note = 0;
    int instrument = 0;
    int volume = 0;
    int command = 0;
    int command_value = 0;

    friend bool operator==(const reader_cell&, const reader_cell&) = default;
};

struct pattern_view {
    int rows = 0;
    int channels = 0;
    std::vector<reader_cell> cells;  // row-major

    const reader_cell& at(int row, int channel) const {
        return cells[static_cast<std::size_t>(row * channels + channel)];
    }
};

// What both readers show.
struct module_view {
    std::string title;
    int channels = 0;
    int pattern_count = 0;
    int order_count = 0;
    int sample_count = 0;
    int instrument_count = 0;
    std::vector<int> orders;
    int speed = 0;
    int tempo = 0;
    std::vector<std::string> sample_names;
    std::vector<std::string> instrument_names;
    std::vector<pattern_view> patterns;
};

struct openmpt_view {
    module_view common;
    std::vector<std::string> log;  // every message the loader logged
    double duration_seconds = 0;
};

struct envelope_view {
    bool on = false;
    std::vector<std::pair<int, int>> nodes;  // (tick, value) in libxmp's scale
};

struct xmp_sample_view {
    int length = 0;
    int loop_begin = 0;
    int loop_end = 0;
    bool looped = false;
    std::vector<std::int8_t> data;
};

struct xmp_instrument_view {
    int sub_count = 0;  // samples the instrument plays
    int sample = -1;    // 0-based sample of its first (only) entry
    int new_note_action = -1;
    int transpose = 0;               // xpo * 128 + fin of that entry
    bool keys_play_own_note = true;  // every key maps to the entry, untransposed
    envelope_view volume;
    envelope_view panning;
    envelope_view pitch;
};

struct xmp_channel_view {
    int pan = 0;
    int volume = 0;
};

struct xmp_view {
    module_view common;
    std::vector<xmp_sample_view> samples;
    std::vector<xmp_instrument_view> instruments;
    std::vector<xmp_channel_view> channels;  // the first `common.channels`
    int duration_ms = 0;
};

// Loads `file` with the library; no value and a reason in `error` when it
// refuses the file.
std::optional<openmpt_view> view_with_libopenmpt(std::span<const std::uint8_t> file, std::string& error);
std::optional<xmp_view> view_with_libxmp(std::span<const std::uint8_t> file, std::string& error);

// Root mean square of the first `seconds` of the rendered stereo output,
// full scale 1.0; negative when the library cannot play the file.
double rms_with_libopenmpt(std::span<const std::uint8_t> file, double seconds);
double rms_with_libxmp(std::span<const std::uint8_t> file, double seconds);

// The first `seconds` of the rendered stereo output, interleaved left and
// right at `render_rate` frames a second, full scale 1.0; empty when the
// library cannot play the file.
inline constexpr int render_rate = 48000;
std::vector<float> render_with_libopenmpt(std::span<const std::uint8_t> file, double seconds);
std::vector<float> render_with_libxmp(std::span<const std::uint8_t> file, double seconds);

// Root mean square of a rendering from `from` to `to` seconds.
double rms_between(const std::vector<float>& rendered, double from, double to);

// Where libopenmpt's playback stands after `seconds`, with the song set to
// repeat once: the order and the row.
struct play_position {
    int order = -1;
    int row = -1;
};
play_position openmpt_position_after(std::span<const std::uint8_t> file, double seconds);

}  // namespace ddm2it::testing
