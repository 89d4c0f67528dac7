/*
 * Loads a module file from memory with libopenmpt and with libxmp, and copies what each player
 * reports into plain views that a test can compare. Notes, volumes and commands pass through the
 * helpers of reader_numbering.h on the way, so that both views count in the same terms. Other
 * functions render audio and measure its loudness, or play on and report the position reached.
 * Each function that takes a file loads it anew and drops the handle before returning, so no state
 * is shared between calls. A refused file gives an empty optional, an empty buffer, -1 or a
 * default position, depending on the function.
 */
#include "integration/player_views.h"

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "integration/reader_numbering.h"

namespace ddm2it::testing {

namespace {

// libopenmpt hands out strings that the caller frees.
std::string take_string(const char* text) {
    // libopenmpt leaves the error message null after a successful load, and a std::string must not
    // be built from null. The text is copied before it is freed, so callers own what they get.
    if (text == nullptr) return {};
    std::string copy = text;
    openmpt_free_string(text);
    return copy;
}

// Lets unique_ptr release the module through the C API on every return path. unique_ptr does not
// call it for a null pointer, so a failed load needs no special case.
struct openmpt_module_deleter {
    void operator()(openmpt_module* module) const { openmpt_module_destroy(module); }
};
using openmpt_handle = std::unique_ptr<openmpt_module, openmpt_module_deleter>;

// C callback for libopenmpt's log. The user pointer must be the string vector that
// open_with_libopenmpt passes along with it; with no vector the silent logger is installed
// instead, so the cast never sees null.
void collect_log(const char* message, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(message != nullptr ? message : "");
}

// The module keeps the log pointer and may write to it for as long as it lives, so a vector passed
// here must outlive the returned handle. The error text is set only on failure and otherwise left
// as it was.
openmpt_handle open_with_libopenmpt(std::span<const std::uint8_t> file, std::vector<std::string>* log,
                                    std::string& error) {
    int error_code = 0;
    const char* error_message = nullptr;
    openmpt_handle module(openmpt_module_create_from_memory2(
        file.data(), file.size(), log != nullptr ? collect_log : openmpt_log_func_silent, log,
        openmpt_error_func_store, nullptr, &error_code, &error_message, nullptr));
    // Taken before the check, so that the message is freed whether or not the load succeeded.
    const std::string message = take_string(error_message);
    if (!module)
        error = "libopenmpt refuses the file (error " + std::to_string(error_code) + ": " + message + ")";
    return module;
}

// Unloads the module first and then frees the context that held it. It is meant for contexts with
// a loaded module, which is why open_with_libxmp wraps the context only after a successful load.
struct xmp_context_deleter {
    void operator()(char* context) const {
        xmp_release_module(context);
        xmp_free_context(context);
    }
};
using xmp_handle = std::unique_ptr<char, xmp_context_deleter>;

// A libxmp context with the file loaded, or none.
xmp_handle open_with_libxmp(std::span<const std::uint8_t> file, std::string& error) {
    xmp_context context = xmp_create_context();
    if (context == nullptr) {
        error = "libxmp cannot create a context";
        return nullptr;
    }
    const int status = xmp_load_module_from_memory(context, file.data(), static_cast<long>(file.size()));
    if (status != 0) {
        // No handle owns the context yet, so it is freed by hand. There is no loaded module to
        // release at this point.
        xmp_free_context(context);
        error = "libxmp refuses the file (status " + std::to_string(status) + ")";
        return nullptr;
    }
    return xmp_handle(context);
}

envelope_view view_of(const xmp_envelope& e) {
    envelope_view view;
    view.on = (e.flg & XMP_ENVELOPE_ON) != 0;
    // Points lie in one flat array as position and value pairs: point 2 is data[4] and data[5].
    // The second bound keeps a large point count from reading past the array.
    for (int i = 0; i < e.npt && i < XMP_MAX_ENV_POINTS; ++i) {
        view.nodes.emplace_back(e.data[i * 2], e.data[i * 2 + 1]);
    }
    return view;
}

}  // namespace

std::optional<openmpt_view> view_with_libopenmpt(std::span<const std::uint8_t> file, std::string& error) {
    // Declared before the handle, so it is destroyed after it: the module holds a pointer to
    // view.log until it is gone.
    openmpt_view view;
    const openmpt_handle handle = open_with_libopenmpt(file, &view.log, error);
    if (!handle) return std::nullopt;
    openmpt_module* m = handle.get();
    module_view& common = view.common;

    common.title = take_string(openmpt_module_get_metadata(m, "title"));
    common.channels = openmpt_module_get_num_channels(m);
    common.pattern_count = openmpt_module_get_num_patterns(m);
    common.sample_count = openmpt_module_get_num_samples(m);
    common.instrument_count = openmpt_module_get_num_instruments(m);
    std::vector<int> orders;
    for (std::int32_t i = 0; i < openmpt_module_get_num_orders(m); ++i) {
        orders.push_back(openmpt_numbering::file_order(openmpt_module_get_order_pattern(m, i)));
    }
    // The count is taken from the converted list rather than from libopenmpt, so that it always
    // matches the entries in orders.
    common.orders = openmpt_numbering::file_order_list(std::move(orders));
    common.order_count = static_cast<int>(common.orders.size());
    // Nothing has been rendered yet, so the current speed and tempo are those the song starts
    // with.
    common.speed = openmpt_module_get_current_speed(m);
    common.tempo = openmpt_module_get_current_tempo(m);
    for (std::int32_t i = 0; i < common.sample_count; ++i) {
        common.sample_names.push_back(take_string(openmpt_module_get_sample_name(m, i)));
    }
    for (std::int32_t i = 0; i < common.instrument_count; ++i) {
        common.instrument_names.push_back(take_string(openmpt_module_get_instrument_name(m, i)));
    }
    for (std::int32_t p = 0; p < common.pattern_count; ++p) {
        pattern_view pattern;
        pattern.rows = openmpt_module_get_pattern_num_rows(m, p);
        pattern.channels = common.channels;
        // Cells are appended row by row, so row r, channel c is at r * channels + c: with 64
        // channels, row 2, channel 3 is cell 131. view_with_libxmp uses the same order.
        for (std::int32_t r = 0; r < pattern.rows; ++r) {
            for (std::int32_t c = 0; c < pattern.channels; ++c) {
                const auto field = [&](int command) {
                    return static_cast<int>(
                        openmpt_module_get_pattern_row_channel_command(m, p, r, c, command));
                };
                pattern.cells.push_back({
                    .note = openmpt_numbering::file_note(field(OPENMPT_MODULE_COMMAND_NOTE)),
                    .instrument = field(OPENMPT_MODULE_COMMAND_INSTRUMENT),
                    .volume = openmpt_numbering::file_volume(field(OPENMPT_MODULE_COMMAND_VOLUMEEFFECT),
                                                             field(OPENMPT_MODULE_COMMAND_VOLUME)),
                    .command = openmpt_numbering::file_command(field(OPENMPT_MODULE_COMMAND_EFFECT)),
                    .command_value = field(OPENMPT_MODULE_COMMAND_PARAMETER),
                });
            }
        }
        common.patterns.push_back(std::move(pattern));
    }
    view.duration_seconds = openmpt_module_get_duration_seconds(m);
    return view;
}

std::optional<xmp_view> view_with_libxmp(std::span<const std::uint8_t> file, std::string& error) {
    const xmp_handle handle = open_with_libxmp(file, error);
    if (!handle) return std::nullopt;
    // The info only points into the context, so everything needed is copied into the view while
    // the handle is alive.
    xmp_module_info info{};
    xmp_get_module_info(handle.get(), &info);
    const xmp_module& mod = *info.mod;

    xmp_view view;
    module_view& common = view.common;
    common.title = mod.name;
    common.channels = mod.chn;
    common.pattern_count = mod.pat;
    common.order_count = mod.len;
    common.sample_count = mod.smp;
    common.instrument_count = mod.ins;
    for (int i = 0; i < mod.len; ++i) common.orders.push_back(mod.xxo[i]);
    common.speed = mod.spd;
    common.tempo = mod.bpm;
    for (int i = 0; i < mod.smp; ++i) {
        const xmp_sample& s = mod.xxs[i];
        common.sample_names.emplace_back(s.name);
        xmp_sample_view sample{.length = s.len,
                               .loop_begin = s.lps,
                               .loop_end = s.lpe,
                               .looped = (s.flg & XMP_SAMPLE_LOOP) != 0,
                               .data = {}};
        // Only 8-bit data is copied, with bytes read as signed: 0xFF becomes -1. A 16-bit sample
        // keeps its length and loop but has empty data.
        if (s.data != nullptr && (s.flg & XMP_SAMPLE_16BIT) == 0) {
            for (int k = 0; k < s.len; ++k) sample.data.push_back(static_cast<std::int8_t>(s.data[k]));
        }
        view.samples.push_back(std::move(sample));
    }
    for (int i = 0; i < mod.ins; ++i) {
        const xmp_instrument& ins = mod.xxi[i];
        common.instrument_names.emplace_back(ins.name);
        xmp_instrument_view instrument;
        instrument.sub_count = ins.nsm;
        if (ins.nsm > 0 && ins.sub != nullptr) {
            instrument.sample = ins.sub[0].sid;
            instrument.new_note_action = ins.sub[0].nna;
            // Whole notes and fine tuning are joined in steps of 1/128 semitone: xpo 1 with fin
            // -64 gives 64, half a semitone up. Only the first sub-instrument is looked at.
            instrument.transpose = ins.sub[0].xpo * 128 + ins.sub[0].fin;
        }
        // One key that is mapped to another sub-instrument or transposed is enough to clear the
        // flag.
        for (int key = 0; key < 120; ++key) {
            if (ins.map[key].ins != 0 || ins.map[key].xpo != 0) instrument.keys_play_own_note = false;
        }
        instrument.volume = view_of(ins.aei);
        instrument.panning = view_of(ins.pei);
        instrument.pitch = view_of(ins.fei);
        view.instruments.push_back(std::move(instrument));
    }
    for (int c = 0; c < mod.chn && c < XMP_MAX_CHANNELS; ++c) {
        view.channels.push_back({.pan = mod.xxc[c].pan, .volume = mod.xxc[c].vol});
    }
    for (int p = 0; p < mod.pat; ++p) {
        const xmp_pattern& source = *mod.xxp[p];
        pattern_view pattern;
        pattern.rows = source.rows;
        pattern.channels = mod.chn;
        for (int r = 0; r < source.rows; ++r) {
            for (int c = 0; c < mod.chn; ++c) {
                // libxmp stores patterns by channel: the pattern's index names a track for each
                // channel, and the track holds that channel's events by row.
                const xmp_track& track = *mod.xxt[source.index[c]];
                const xmp_event& e = track.event[r];
                pattern.cells.push_back({
                    .note = xmp_numbering::file_note(e.note),
                    .instrument = e.ins,
                    .volume = xmp_numbering::file_volume(e.vol),
                    .command = xmp_numbering::file_command(e.fxt),
                    .command_value = e.fxp,
                });
            }
        }
        common.patterns.push_back(std::move(pattern));
    }
    // The length is that of the first sequence, in milliseconds, whereas the libopenmpt view holds
    // seconds. Without sequences the field keeps its initial value.
    if (info.num_sequences > 0 && info.seq_data != nullptr) view.duration_ms = info.seq_data[0].duration;
    return view;
}

std::vector<float> render_with_libopenmpt(std::span<const std::uint8_t> file, double seconds) {
    std::string error;
    const openmpt_handle handle = open_with_libopenmpt(file, nullptr, error);
    if (!handle) return {};
    const auto frames = static_cast<std::size_t>(seconds * render_rate);
    // Two floats per frame, left and right, all starting at zero. The buffer keeps its full length
    // when the song ends early, and the rest stays silent.
    std::vector<float> buffer(frames * 2);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t got = openmpt_module_read_interleaved_float_stereo(
            handle.get(), render_rate, frames - done, &buffer[done * 2]);
        // Zero frames means that the song has ended; without this exit the loop would never
        // finish.
        if (got == 0) break;
        done += got;
    }
    return buffer;
}

std::vector<float> render_with_libxmp(std::span<const std::uint8_t> file, double seconds) {
    std::string error;
    const xmp_handle handle = open_with_libxmp(file, error);
    if (!handle) return {};
    // Format 0 is signed 16-bit stereo, which the buffer below relies on.
    if (xmp_start_player(handle.get(), render_rate, 0) != 0) return {};
    const auto frames = static_cast<std::size_t>(seconds * render_rate);
    std::vector<std::int16_t> buffer(frames * 2);
    // One pass through the song; libxmp fills what is left after the end with zeros.
    xmp_play_buffer(handle.get(), buffer.data(), static_cast<int>(buffer.size() * sizeof(std::int16_t)), 1);
    xmp_end_player(handle.get());
    std::vector<float> rendered;
    rendered.reserve(buffer.size());
    // Scales to the range of the libopenmpt rendering, so that both can be measured alike: -16384
    // becomes -0.5.
    for (const std::int16_t v : buffer) rendered.push_back(static_cast<float>(v) / 32768.0f);
    return rendered;
}

// Takes the root mean square over both channels together: a steady 0.5 on the left and silence on
// the right give sqrt(0.125), about 0.354. Times are turned into whole frames before doubling, so
// a range starts on a left sample. Both ends are clamped to the buffer, and an empty range gives
// 0.
double rms_between(const std::vector<float>& rendered, double from, double to) {
    const std::size_t first = std::min(rendered.size(), static_cast<std::size_t>(from * render_rate) * 2);
    const std::size_t last = std::min(rendered.size(), static_cast<std::size_t>(to * render_rate) * 2);
    if (last <= first) return 0.0;
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i) sum += double(rendered[i]) * double(rendered[i]);
    return std::sqrt(sum / double(last - first));
}

double rms_with_libopenmpt(std::span<const std::uint8_t> file, double seconds) {
    const std::vector<float> rendered = render_with_libopenmpt(file, seconds);
    // A root mean square is never negative, so -1 tells an empty rendering from a silent one.
    return rendered.empty() ? -1.0 : rms_between(rendered, 0.0, seconds);
}

double rms_with_libxmp(std::span<const std::uint8_t> file, double seconds) {
    const std::vector<float> rendered = render_with_libxmp(file, seconds);
    return rendered.empty() ? -1.0 : rms_between(rendered, 0.0, seconds);
}

play_position openmpt_position_after(std::span<const std::uint8_t> file, double seconds) {
    std::string error;
    const openmpt_handle handle = open_with_libopenmpt(file, nullptr, error);
    if (!handle) return {};
    // A count of 1 plays the song a second time after its end, so the position can be followed
    // past the point where the song starts over.
    openmpt_module_set_repeat_count(handle.get(), 1);
    auto frames = static_cast<std::size_t>(seconds * render_rate);
    std::vector<float> buffer(4096 * 2);
    // The audio is thrown away, so each read overwrites the same small buffer: 10000 frames are
    // read as 4096, 4096 and 1808 if every read is filled. A read never returns more than was
    // asked for, so the unsigned count cannot wrap below zero.
    while (frames > 0) {
        const std::size_t got = openmpt_module_read_interleaved_float_stereo(
            handle.get(), render_rate, std::min<std::size_t>(frames, 4096), buffer.data());
        // The song, repeat included, ended before the requested time, so there is no position to
        // report.
        if (got == 0) return {};
        frames -= got;
    }
    return {openmpt_module_get_current_order(handle.get()), openmpt_module_get_current_row(handle.get())};
}

}  // namespace ddm2it::testing
